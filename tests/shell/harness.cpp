/*
 * Drives the real shell from outside: it runs the program in a throwaway directory, talks to its
 * pages over the DevTools WebSocket, inspects its windows through X11 and serves it content from a
 * small HTTP server. A test makes a ProgramDir, starts a Shell on it and then attaches a Page
 * through the shell's debug port. The shell starts and acts in its own time, so its exit and its
 * pages are awaited by polling with waitUntil. The window functions open a display connection per
 * call and keep nothing between calls.
 */
#include "harness.h"

#include <fcntl.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace shelltest {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// Polls every 50 ms. The last check after the deadline means that a timeout of 0 still tests pred
// once, which Shell::wait(0ms) relies on. A slow pred can overrun the timeout, as it is not
// interrupted.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

// A file that does not exist reads as empty, so a test can poll a log before the shell has created
// it.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ProgramDir::ProgramDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/tessera-shell-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::copy_file(TESSERA_BIN, dir_ / "tessera");
    fs::permissions(dir_ / "tessera", fs::perms::owner_all, fs::perm_options::add);
}

ProgramDir::~ProgramDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

Shell::Shell(const ProgramDir& dir, std::vector<std::string> args, std::vector<std::string> extraEnv)
    : debugPort_(freePort()) {
    std::string exe = (dir.path() / "tessera").string();
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    // Holds pointers into the strings of argv, which must not change until the spawn is done. The
    // same goes for cenv and env below.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    extraEnv.push_back("TESSERA_DEBUG_PORT=" + std::to_string(debugPort_));
    // Compares up to and including the '=': "HOME=/x" replaces an inherited "HOME=/root" but
    // leaves "HOMEPAGE=y" alone. Each extra entry needs an '=', since without one the compared
    // length is 0 and every inherited variable would count as replaced.
    auto replaced = [&](const std::string& entry) {
        return std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& e) {
            return entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0;
        });
    };
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = (dir.path() / "stderr.txt").string();
    // Output and errors are opened separately on one file; appending keeps them from overwriting
    // each other.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
    // posix_spawn returns its error instead of setting errno, and -1 marks the failure until the
    // file actions are destroyed and the constructor can throw.
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid_ < 0) throw std::runtime_error("cannot start " + exe);
}

Shell::~Shell() {
    // An exited child has already been reaped, and its pid may belong to another process by now,
    // so it must not be signalled.
    if (wait(0ms) >= 0) return;
    ::kill(pid_, SIGTERM);
    if (wait(5s) < 0) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child, which would otherwise remain as a zombie.
        wait(5s);
    }
}

// Returns the exit code, or a negative value if the shell still runs at the timeout. A death by
// signal gives 128 plus its number, so SIGTERM (15) reads as 143. The result is kept in status_
// because waitpid hands out a child's status only once.
int Shell::wait(std::chrono::milliseconds timeout) {
    if (status_ >= 0) return status_;
    waitUntil(
        [&] {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_ >= 0;
        },
        timeout);
    return status_;
}

bool Shell::running() { return wait(0ms) < 0; }

namespace {

std::string httpGet(int port, const std::string& target) {
    boost::asio::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(sock, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return res.body();
}

}  // namespace

// While the shell is still starting, the connection is refused and httpGet throws. That becomes an
// empty list, so attach simply polls again.
Json targets(int port) {
    try {
        return Json::parse(httpGet(port, "/json"));
    } catch (const std::exception&) {
        return Json::array();
    }
}

struct Page::Impl {
    boost::asio::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    // Starts at 1 because call reads a message without an id as 0.
    int nextId = 1;
};

// Waits for a page whose address satisfies match and returns null when none appears in time. A
// page without a debugger address does not count yet. Failures to connect afterwards are thrown.
std::unique_ptr<Page> Page::attach(int port, const std::function<bool(const std::string&)>& match,
                                   std::chrono::milliseconds timeout) {
    std::string wsUrl;
    waitUntil(
        [&] {
            for (auto& t : targets(port))
                if (t.value("type", "") == "page" && match(t.value("url", ""))) {
                    wsUrl = t.value("webSocketDebuggerUrl", "");
                    return !wsUrl.empty();
                }
            return false;
        },
        timeout);
    if (wsUrl.empty()) return nullptr;
    auto impl = std::make_unique<Impl>();
    std::string hostPort = wsUrl.substr(5, wsUrl.find('/', 5) - 5);
    std::string path = wsUrl.substr(wsUrl.find('/', 5));
    impl->ws.next_layer().connect(
        tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    impl->ws.handshake(hostPort, path);
    return std::unique_ptr<Page>(new Page(std::move(impl)));
}

Page::Page(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Page::~Page() {
    // With an error code, closing does not throw when the shell has gone first.
    beast::error_code ec;
    impl_->ws.close(websocket::close_code::normal, ec);
}

// Sends one command and reads until the reply with its id arrives; events and other messages in
// between are dropped. There is no time limit, so it blocks as long as the shell stays silent. A
// reply without "result", such as a protocol error, is returned whole.
Json Page::call(const std::string& method, const Json& params) {
    int id = impl_->nextId++;
    impl_->ws.write(boost::asio::buffer(Json{{"id", id}, {"method", method}, {"params", params}}.dump()));
    for (;;) {
        beast::flat_buffer buf;
        impl_->ws.read(buf);
        Json msg = Json::parse(beast::buffers_to_string(buf.data()));
        if (msg.value("id", 0) == id) return msg.contains("result") ? msg["result"] : msg;
    }
}

// Waits for a promise to settle and runs the expression as if a user had acted, for pages that
// demand a gesture. A thrown error comes back as {"exception": text} instead of a C++ exception;
// undefined gives a null Json.
Json Page::eval(const std::string& expr) {
    Json r = call("Runtime.evaluate",
                  {{"expression", expr}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}});
    if (r.contains("exceptionDetails")) {
        auto& d = r["exceptionDetails"];
        std::string text = d.contains("exception") ? d["exception"].value("description", "") : d.value("text", "");
        return Json{{"exception", text}};
    }
    return r["result"].contains("value") ? r["result"]["value"] : Json();
}

bool XWindow::has(const std::string& atom) const {
    return std::find(state.begin(), state.end(), atom) != state.end();
}

namespace {

// Windows come and go while the tests read them: a vanished one reads as empty.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// Xlib's default error handler ends the process, so ours is installed before the first request; it
// applies to the whole process. d is null without an X server, which the functions below check.
struct Display_ {
    Display* d = [] {
        XSetErrorHandler(ignoreXErrors);
        return XOpenDisplay(nullptr);
    }();
    ~Display_() {
        if (d) XCloseDisplay(d);
    }
};

// Reads a property of 32-bit items. Xlib delivers these as an array of long, even where long has
// 64 bits, hence the cast. A missing property, another type or another format gives an empty
// vector.
std::vector<unsigned long> longs(Display* d, Window w, const char* prop, Atom type) {
    Atom actual;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, prop, False), 0, 1 << 22, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data && format == 32) {
        auto* v = reinterpret_cast<unsigned long*>(data);
        out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
}

std::string utf8(Display* d, Window w, const char* prop) {
    Atom actual;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length limit counts 32-bit units, so 1 << 16 allows 256 KiB. Any type is accepted, and n
    // is the number of bytes for text, whose items are 8 bits wide.
    if (XGetWindowProperty(d, w, XInternAtom(d, prop, False), 0, 1 << 16, False, AnyPropertyType, &actual, &format,
                           &n, &after, &data) == Success &&
        data)
        out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
}

}  // namespace

std::vector<XWindow> windowsOf(int pid) {
    Display_ x;
    std::vector<XWindow> out;
    if (!x.d) return out;
    Window root = DefaultRootWindow(x.d);
    // The window manager maintains this list, so without one that does the result is empty.
    // Windows that do not state their process are skipped below.
    for (unsigned long id : longs(x.d, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        auto p = longs(x.d, id, "_NET_WM_PID", XA_CARDINAL);
        if (p.empty() || static_cast<int>(p[0]) != pid) continue;
        XWindow w;
        w.id = id;
        w.title = utf8(x.d, id, "_NET_WM_NAME");
        XWindowAttributes a;
        if (XGetWindowAttributes(x.d, id, &a)) {
            Window child;
            // The attributes give a position relative to the parent, which is often the window
            // manager's frame. Translating the window's own origin gives its place on the screen.
            XTranslateCoordinates(x.d, id, root, 0, 0, &w.x, &w.y, &child);
            w.width = a.width;
            w.height = a.height;
            // IsViewable also requires every ancestor to be mapped, so a window inside a hidden
            // frame counts as not mapped.
            w.mapped = a.map_state == IsViewable;
        }
        for (unsigned long atom : longs(x.d, id, "_NET_WM_STATE", XA_ATOM)) {
            char* name = XGetAtomName(x.d, atom);
            w.state.emplace_back(name);
            XFree(name);
        }
        out.push_back(std::move(w));
    }
    return out;
}

// Takes the first window with exactly this title. Without a match out stays as it was.
bool findWindow(int pid, const std::string& title, XWindow& out) {
    for (auto& w : windowsOf(pid))
        if (w.title == title) {
            out = w;
            return true;
        }
    return false;
}

// The property holds one icon after another, each as width, height and then width times height
// pixels. With 16x16 and 32x32 icons the second starts at 2 + 256 = 258, and the walk ends at 258
// + 2 + 1024 = 1284.
std::vector<std::pair<int, int>> iconSizes(unsigned long id) {
    Display_ x;
    std::vector<std::pair<int, int>> out;
    if (!x.d) return out;
    auto v = longs(x.d, id, "_NET_WM_ICON", XA_CARDINAL);
    for (std::size_t i = 0; i + 1 < v.size();) {
        int w = static_cast<int>(v[i]), h = static_cast<int>(v[i + 1]);
        out.emplace_back(w, h);
        i += 2 + static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    }
    return out;
}

long decorations(unsigned long id) {
    Display_ x;
    if (!x.d) return -1;
    Atom hints = XInternAtom(x.d, "_MOTIF_WM_HINTS", False);
    auto v = longs(x.d, id, "_MOTIF_WM_HINTS", hints);
    // The fields are flags, functions and decorations, and bit 2 of the flags says that the third
    // one is set. Otherwise -1 tells "not stated" apart from 0, which asks for no decorations.
    if (v.size() < 3 || !(v[0] & 2)) return -1;
    return static_cast<long>(v[2]);
}

// Asks the window to close as a window manager does, so the program's own close handling runs. It
// returns without waiting for the window to go.
void closeWindow(unsigned long id) {
    Display_ x;
    if (!x.d) return;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = id;
    ev.xclient.message_type = XInternAtom(x.d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x.d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.d, id, False, NoEventMask, &ev);
    XFlush(x.d);
}

// The arguments pass through a command shell, so the caller must quote what it would interpret.
void xdo(const std::string& args) {
    std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("xdotool failed: " + args);
}

void screenshot(const std::string& name) {
    const char* folder = std::getenv("TESSERA_SCREENSHOTS");
    // Without the variable this does nothing, so tests can call it unconditionally.
    if (!folder) return;
    std::this_thread::sleep_for(300ms);  // the last paint
    std::string cmd = "import -window root '" + std::string(folder) + "/" + name + ".png'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("no screenshot: " + cmd);
}

struct HttpServer::Impl {
    int fd = -1;
    std::atomic<bool> stop{false};
    std::mutex lock;  // conns, released
    std::condition_variable changed;
    // The descriptors stay open until the destructor has joined the threads. serve only shuts its
    // own down, so no number is reused while it is still listed here.
    std::vector<int> conns;
    bool released = false;
    std::vector<std::thread> threads;
    std::thread accept;

    void serve(int c, const std::function<Reply(const Request&)>& handler);
};

// Matches names without regard to case and returns the first hit without surrounding spaces or the
// \r. An absent header and an empty one both give "".
std::string HttpServer::Request::header(const std::string& name) const {
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        // Equal length is checked first, so the comparison below cannot run past the end of the
        // line.
        if (colon == std::string::npos || colon != name.size()) continue;
        if (!std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        return value;
    }
    return {};
}

void HttpServer::Impl::serve(int c, const std::function<Reply(const Request&)>& handler) {
    Request req;
    char buf[4096];
    while (req.head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.head.append(buf, static_cast<std::size_t>(n));
    }
    // Skips the 4 characters of "GET ", so only GET requests are understood: "GET /held.bin
    // HTTP/1.1" gives "/held.bin".
    req.path = req.head.size() > 4 ? req.head.substr(4, req.head.find(' ', 4) - 4) : "";
    Reply r = handler(req);
    // A length above the body's size promises more than is sent. The client then sees the transfer
    // break, as with 3 of 8 MiB.
    long long length = r.length < 0 ? static_cast<long long>(r.body.size()) : r.length;
    // The extra headers are inserted as they are, so each must end in \r\n.
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Type: " + r.type +
                       "\r\nContent-Length: " + std::to_string(length) + "\r\n" + r.headers +
                       "Connection: close\r\n\r\n";
    auto send = [c](std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client
            // that left into an error instead of a SIGPIPE that would end the test process.
            ssize_t n = ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    };
    std::string_view body(r.body);
    std::size_t at = std::min(r.holdAt, body.size());
    if (send(head) && send(body.substr(0, at))) {
        if (at < body.size()) {
            std::unique_lock l(lock);
            // released stays set, so a release before the request means no pause at all. stop is
            // checked too, or the destructor would wait forever for a held reply.
            changed.wait(l, [&] { return released || stop; });
        }
        send(body.substr(at));
    }
    ::shutdown(c, SHUT_RDWR);
}

HttpServer::HttpServer(std::function<Reply(const Request&)> handler) : impl_(std::make_unique<Impl>()) {
    impl_->fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(impl_->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The port was left at 0, so the system chose a free one, which is read back here for url().
    socklen_t len = sizeof a;
    ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(impl_->fd, 16);
    // The handler runs on the connection threads, possibly several at once, so any state it
    // changes is shared between them.
    impl_->accept = std::thread([impl = impl_.get(), handler] {
        for (;;) {
            int c = ::accept(impl->fd, nullptr, nullptr);
            // Once stop is set, the connection may be the destructor's own wake-up call and is
            // closed unserved.
            if (c < 0 || impl->stop) {
                if (c >= 0) ::close(c);
                return;
            }
            std::lock_guard l(impl->lock);
            impl->conns.push_back(c);
            impl->threads.emplace_back([impl, c, handler] { impl->serve(c, handler); });
        }
    });
}

void HttpServer::release() {
    std::lock_guard l(impl_->lock);
    impl_->released = true;
    impl_->changed.notify_all();
}

// The order matters: the accept thread is joined first, so conns and threads can no longer grow.
// Then held and blocked connections are woken, their threads joined, and only after that the
// descriptors closed.
HttpServer::~HttpServer() {
    impl_->stop = true;
    ::shutdown(impl_->fd, SHUT_RDWR);
    // wake the accept with a connection of our own
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(port_));
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(c);
    impl_->accept.join();
    {
        // stop was set without the lock. Taking it before notifying ensures that a thread which
        // has just checked stop is already waiting and gets the wake-up.
        std::lock_guard l(impl_->lock);
        impl_->changed.notify_all();
        for (int conn : impl_->conns) ::shutdown(conn, SHUT_RDWR);
    }
    // Joined without the lock, which a held serve needs to return from its wait.
    for (auto& t : impl_->threads) t.join();
    for (int conn : impl_->conns) ::close(conn);
    ::close(impl_->fd);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace shelltest
