/*
 * Accepts loopback connections on one thread and gives each a thread that reads the request
 * headers, records them and calls the handler. The first block hides the Windows and POSIX socket
 * differences behind a few helpers. mu_ guards the request log, the gates and the lists of sockets
 * and threads, and is not held while a handler runs, so handlers may call back into the server.
 * Sockets stay open until the destructor, which wakes blocked threads before joining them. makeIco
 * stands apart and builds icon bytes in memory.
 */
#include "local_server.h"

#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsrv {
namespace {

// The few socket calls that differ. A Windows socket handle is a small
// number too, so the server keeps it in an int.
#ifdef _WIN32
using socklen_t = int;
using ssize_t = int;
constexpr int MSG_NOSIGNAL = 0, SHUT_RDWR = SD_BOTH, SHUT_WR = SD_SEND;
// The function-local static runs WSAStartup once, even with several servers; if that fails, this
// and later calls return -1.
int openSocket() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0)) : -1;
}
int acceptOn(int listener) {
    SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}
void closeSocket(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
// Only closing the listener wakes a thread in accept() there.
void wakeAccept(int listener) { closeSocket(listener); }
// wakeAccept has already closed the handle here, and a second close could hit a socket that has
// since taken the same number.
void closeListener(int) {}
#else
int openSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
int acceptOn(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
void closeSocket(int fd) { ::close(fd); }
// shutdown makes accept4 fail but keeps the descriptor number reserved, so closeListener can
// release it after the accept thread has ended.
void wakeAccept(int listener) { ::shutdown(listener, SHUT_RDWR); }
void closeListener(int listener) { ::close(listener); }
#endif

}  // namespace

void Gate::open() {
    std::lock_guard g(mu_);
    open_ = true;
    cv_.notify_all();
}

// A stop outranks an open: a gate that was opened and then stopped still gives false.
bool Gate::wait() {
    std::unique_lock g(mu_);
    cv_.wait(g, [&] { return open_ || stopped_; });
    return open_ && !stopped_;
}

void Gate::stop() {
    std::lock_guard g(mu_);
    stopped_ = true;
    cv_.notify_all();
}

bool Conn::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take part of the bytes, so the loop drops what went out and tries the rest.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// extra must be whole header lines, each with its own \r\n, because the blank line that ends the
// headers follows it directly.
bool Conn::head(int status, const std::string& type, long long length, const std::string& extra) {
    std::string h = "HTTP/1.0 " + std::to_string(status) + (status == 200 ? " OK" : " Error") + "\r\n";
    h += "Content-Type: " + type + "\r\nConnection: close\r\nCache-Control: no-store\r\n";
    if (length >= 0) h += "Content-Length: " + std::to_string(length) + "\r\n";
    return send(h + extra + "\r\n");
}

bool Conn::reply(int status, const std::string& type, const std::string& body, const std::string& extra) {
    return head(status, type, static_cast<long long>(body.size()), extra) && send(body);
}

LocalServer::LocalServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = openSocket();
    sockaddr_in a{};
    // sin_port stays 0, so the system picks a free port, which getsockname reads back below.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] {
        for (;;) {
            int fd = acceptOn(listen_);
            if (fd < 0) return;
            std::lock_guard g(mu_);
            // Checked under mu_, so a socket accepted during shutdown is either in conns_ for the
            // destructor to shut down or is closed here.
            if (stopping_) {
                closeSocket(fd);
                return;
            }
            conns_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    });
}

LocalServer::~LocalServer() {
    {
        // The lock must be released before the joins, since serving threads take mu_ too.
        std::lock_guard g(mu_);
        stopping_ = true;
        for (auto& [n, gate] : gates_) gate->stop();
        for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    }
    wakeAccept(listen_);
    accept_.join();
    closeListener(listen_);
    // The accept thread alone adds to threads_ and has been joined, so the list can be walked
    // without the lock.
    for (auto& t : threads_) t.join();
    for (int fd : conns_) closeSocket(fd);
}

std::string LocalServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int LocalServer::hits(const std::string& path, const std::string& without) {
    std::lock_guard g(mu_);
    int n = 0;
    for (const auto& [p, request] : requests_)
        if (p == path && (without.empty() || request.find(without) == std::string::npos)) ++n;
    return n;
}

// Test and handler may ask for a gate in either order; the first creates it. The map holds
// pointers, and a gate made during shutdown starts stopped so that its wait cannot hang.
Gate& LocalServer::gate(int n) {
    std::lock_guard g(mu_);
    auto& gate = gates_[n];
    if (!gate) {
        gate = std::make_unique<Gate>();
        if (stopping_) gate->stop();
    }
    return *gate;
}

void LocalServer::serve(int fd) {
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<size_t>(n));
    }
    // "GET /path HTTP/1.1"
    size_t sp = request.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4.
    size_t sp2 = request.find(' ', sp + 1);
    std::string path = request.substr(sp + 1, sp2 - sp - 1);
    {
        // Logged before the handler runs, so hits counts a request that is still stalled at a
        // gate.
        std::lock_guard g(mu_);
        requests_.emplace_back(path, request);
    }
    Conn conn(fd, request.starts_with("HEAD "));
    handler_(path, conn, *this);
    ::shutdown(fd, SHUT_WR);
}

std::string makeIco(int width, int height, unsigned colour) {
    auto le16 = [](std::string& s, unsigned v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    auto le32 = [&](std::string& s, unsigned v) {
        le16(s, v & 0xFFFF);
        le16(s, v >> 16);
    };
    std::string bmp;  // BITMAPINFOHEADER, pixels bottom-up, then the AND mask
    le32(bmp, 40);
    le32(bmp, static_cast<unsigned>(width));
    // The header height covers the colour rows and the mask rows, hence twice the image height.
    le32(bmp, static_cast<unsigned>(height * 2));
    le16(bmp, 1);
    le16(bmp, 32);
    for (int i = 0; i < 6; ++i) le32(bmp, 0);
    for (int i = 0; i < width * height; ++i) le32(bmp, colour);
    // Mask rows hold one bit per pixel, padded to 4 bytes: width 16 gives 4 bytes, width 33 gives
    // 8.
    int maskRow = ((width + 31) / 32) * 4;
    bmp.append(static_cast<size_t>(maskRow * height), '\0');
    std::string ico;
    le16(ico, 0);
    le16(ico, 1);
    le16(ico, 1);
    // The size fields are one byte each, and 0 stands for 256.
    ico += static_cast<char>(width >= 256 ? 0 : width);
    ico += static_cast<char>(height >= 256 ? 0 : height);
    ico += '\0';
    ico += '\0';
    le16(ico, 1);
    le16(ico, 32);
    le32(ico, static_cast<unsigned>(bmp.size()));
    // Offset of the image: 6 bytes of file header plus one 16-byte directory entry.
    le32(ico, 22);
    return ico + bmp;
}

}  // namespace testsrv
