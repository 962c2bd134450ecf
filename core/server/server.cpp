/*
 * Accepts connections on the loopback address and spreads them over I/O contexts, one thread to
 * each; the free functions at the end keep the process's one running Server in a locked State. A
 * connection goes from accept() to onAccept(), which makes an HttpSession for it or refuses it,
 * then accepts the next. The session sets, guarded by lock_, tell the connection limit and stop()
 * what is open. stop() asks sessions to close and waits for handlers and sessions before it ends
 * the threads, so that answers can still be written.
 */
#include "core/server/server.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>

#include "base/spin.h"
#include "core/server/http_session.h"
#include "core/server/limits.h"
#include "core/server/registry.h"
#include "core/server/ws_session.h"
#include "platform/descriptors.h"
#include "platform/listen_socket.h"

namespace beast = boost::beast;

namespace service {

namespace {

std::vector<std::unique_ptr<net::io_context>> ioContexts() {
    std::vector<std::unique_ptr<net::io_context>> contexts;
    // hardware_concurrency() may return 0 when the number is unknown. The clamp makes that 1, as
    // acceptStrand_ needs a first context.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, limits::MaxIoThreads);
    for (unsigned i = 0; i < n; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
    return contexts;
}

// Runs a context until it stops, looking for more work for IoSpin after
// the last before it sleeps.
void run(net::io_context& c) {
    base::Spinner spinner(limits::IoSpin);
    while (!c.stopped()) {
        // poll() runs what is ready without blocking and returns how many handlers ran. Only when
        // it and the spinner's looks find none does run_one() put the thread to sleep, until a
        // handler has run or the context stops.
        if (c.poll() > 0 || spinner.look([&] { return c.poll() > 0; })) continue;
        auto from = Clock::now();
        c.run_one();
        spinner.woke(from);
    }
}

}  // namespace

Server::Server(Timeouts t, std::size_t maxConnections)
    : maxConnections_(maxConnections), timeouts_(t), contexts_(ioContexts()) {}

// Returns a copy made under the lock, so the four values belong together even while another thread
// sets new ones.
Timeouts Server::timeouts() {
    std::lock_guard l(timeoutsLock_);
    return timeouts_;
}

void Server::setTimeouts(Timeouts t) {
    std::lock_guard l(timeoutsLock_);
    timeouts_ = t;
}

Server::~Server() { stop(); }

// Each step runs only if ec is still clear, so the first failure is the one reported. Threads
// start last, and a failed start leaves none to join.
std::optional<std::string> Server::start(const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) {
        std::string refused = platform::setListenAddressOption(acceptor_.native_handle());
        if (!refused.empty()) return "listen tcp " + addressText(endpoint) + ": " + refused;
    }
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return "listen tcp " + addressText(endpoint) + ": " + ec.message();
    // When port 0 was asked for, the system has picked a free one by now, and this reads it back.
    port_ = acceptor_.local_endpoint(ec).port();
    // A context that runs out of work stops, and its run() loop would end; the guards keep idle
    // contexts going until stop() clears them.
    for (auto& c : contexts_) work_.push_back(net::make_work_guard(*c));
    // Called before any thread runs, so nothing else touches next_ and accepting_ yet; later calls
    // come on the accept strand.
    accept();
    for (auto& c : contexts_) threads_.emplace_back([&c] { run(*c); });
    return std::nullopt;
}

void Server::accept() {
    // Contexts take turns: with four, connections go to 0, 1, 2, 3, then 0 again. The socket
    // belongs to that context from the start, while the completion runs on the acceptor's strand.
    accepting_.emplace(contexts_[next_++ % contexts_.size()]->get_executor());
    acceptor_.async_accept(*accepting_, [this](const boost::system::error_code& ec) { onAccept(ec); });
}

void Server::onAccept(const boost::system::error_code& ec) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
        // Out of descriptors, say: the listener stays readable, so pause.
        log.Errorf("accept error {}", ec.message());
        pause_.expires_after(std::chrono::milliseconds(100));
        pause_.async_wait([this](const boost::system::error_code& e) {
            if (!e && acceptor_.is_open()) accept();
        });
        return;
    }
    if (stopping_) return;
    Socket socket = std::move(*accepting_);
    // HTTP and WebSocket sessions count alike: with a limit of 2 and one of each open, the third
    // connection is refused. Refused sockets join neither set and so do not count.
    if (std::size_t open = connections(); open >= maxConnections_) {
        boost::system::error_code gone;  // the peer may have left already
        log.Warnf("connection from {} refused: {} connections open, the most there may be",
                  addressText(socket.remote_endpoint(gone)), open);
        refuse(std::move(socket));
    } else {
        std::make_shared<HttpSession>(*this, std::move(socket))->run();
    }
    accept();
}

void Server::refuse(Socket socket) {
    namespace http = beast::http;
    struct Refusal {
        Stream stream;
        http::response<http::string_body> res{http::status::service_unavailable, 11};
        explicit Refusal(Socket s) : stream(std::move(s)) {
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.keep_alive(false);
            res.body() = "Service Unavailable\n";
            res.prepare_payload();
        }
    };
    // The completion handler holds this pointer, so the stream and the response outlive refuse()
    // until the write ends or times out; dropping it then closes the socket.
    auto r = std::make_shared<Refusal>(std::move(socket));
    r->stream.expires_after(limits::RefusalTimeout);
    http::async_write(r->stream, r->res, [r](beast::error_code, std::size_t) {
        beast::error_code ignored;
        r->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
}

void Server::add(HttpSession* s) {
    std::lock_guard l(lock_);
    http_.insert(s);
}
void Server::remove(HttpSession* s) {
    std::lock_guard l(lock_);
    http_.erase(s);
    // Wakes stop(), which waits for both sets to become empty.
    changed_.notify_all();
}
void Server::add(WsSession* s) {
    std::lock_guard l(lock_);
    ws_.insert(s);
}
void Server::remove(WsSession* s) {
    std::lock_guard l(lock_);
    ws_.erase(s);
    changed_.notify_all();
}
std::size_t Server::connections() {
    std::lock_guard l(lock_);
    return http_.size() + ws_.size();
}

std::optional<std::string> Server::stop() {
    // A repeated call, such as the destructor's after Shutdown(), returns here, and so does one on
    // a Server whose start() failed. Do not call this on an I/O thread: it would join itself
    // below.
    if (stopping_.exchange(true) || threads_.empty()) return std::nullopt;
    // The listener and the timer belong to the accept strand, so they are closed there and not
    // from the calling thread.
    net::post(acceptStrand_, [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        pause_.cancel();
    });
    // Sessions leave their set in their destructors, so a session that is
    // going is skipped here, and the shared pointers go after the lock.
    auto each = [this](auto act) {
        // These outlive the locked block on purpose: if one is the last reference, the session's
        // destructor calls remove(), which would deadlock on lock_.
        std::vector<std::shared_ptr<HttpSession>> http;
        std::vector<std::shared_ptr<WsSession>> ws;
        {
            std::lock_guard l(lock_);
            for (auto* s : http_)
                if (auto p = s->weak_from_this().lock()) http.push_back(std::move(p));
            for (auto* s : ws_)
                if (auto p = s->weak_from_this().lock()) ws.push_back(std::move(p));
        }
        for (auto& s : http) act(*s);
        for (auto& s : ws) act(*s);
    };
    each([](auto& s) { s.stop(); });

    std::optional<std::string> result;
    // This deadline bounds the handlers only. Sessions get CloseGrace on top, and running out of
    // that is logged but does not change the result.
    auto deadline = Clock::now() + timeouts().shutdown;
    if (!handlers.waitIdle(deadline)) {
        log.Warnf("server stop: handlers still run after {} ms", timeouts().shutdown.count());
        result = "context deadline exceeded";
    }
    // Answers still being written, close handshakes with pages that answer.
    std::unique_lock l(lock_);
    if (!changed_.wait_for(l, limits::CloseGrace, [&] { return http_.empty() && ws_.empty(); }))
        log.Infof("server stop: {} connections did not close in time; cut", http_.size() + ws_.size());
    // Ending sessions take lock_ in remove(), so holding it across the joins could block a thread
    // for good; cutting the rest takes it again too.
    l.unlock();
    work_.clear();
    for (auto& c : contexts_) c->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    handlers.join();
    // No thread runs the sockets any more; what waits in the contexts goes
    // with them.
    each([](auto& s) { s.cut(); });
    return result;
}

}  // namespace service

namespace service {

namespace {

struct State {
    std::mutex lock;
    std::shared_ptr<Server> server;
    Timeouts timeouts;
    std::size_t maxConnections = limits::MaxConnections;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

Error ListenAndServe(const std::string& address) {
    // Only the text after the last colon counts, and a host before it is ignored: ":65530" and
    // "65530" both give port 65530.
    auto colon = address.rfind(':');
    std::string portText = colon == std::string::npos ? address : address.substr(colon + 1);
    int port = -1;
    try {
        std::size_t used = 0;
        port = std::stoi(portText, &used);
        // stoi stops at the first character that is no digit: for "80x" it uses 2 of 3, so the
        // port is rejected. Empty or huge numbers throw and leave -1.
        if (used != portText.size()) port = -1;
    } catch (const std::exception&) {
    }
    if (port < 0 || port > 65535) return Error::make("listen tcp " + address + ": address " + portText + ": invalid port");

    std::lock_guard g(state().lock);
    if (state().server) return Error::make("listen tcp " + address + ": server already started");
    long descriptors = platform::raiseDescriptorLimit();
    long room = descriptors - static_cast<long>(limits::ReservedDescriptors);
    // When the reserve uses up the descriptor limit, room is zero or negative; raising it to 1
    // keeps the cast to an unsigned type from wrapping to a huge limit.
    std::size_t most = std::min(state().maxConnections, static_cast<std::size_t>(std::max(room, 1L)));
    auto s = std::make_shared<Server>(state().timeouts, most);
    if (auto err = s->start(tcp::endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port))))
        return Error::make(*err);
    log.Debugf("server on 127.0.0.1:{}: at most {} connections ({} descriptors)", s->port(), most, descriptors);
    state().server = std::move(s);
    return {};
}

Error Shutdown() {
    std::shared_ptr<Server> s;
    {
        // The pointer is taken out under the lock but stopped outside it, so Serving() and the
        // others need not wait out the time-out. A second Shutdown() finds nothing and returns no
        // error.
        std::lock_guard g(state().lock);
        s = std::move(state().server);
    }
    if (!s) return {};
    auto err = s->stop();
    return err ? Error::make(*err) : Error{};
}

bool Serving() {
    std::lock_guard g(state().lock);
    return state().server != nullptr;
}

unsigned short ServingPort() {
    std::lock_guard g(state().lock);
    return state().server ? state().server->port() : 0;
}

void SetServerTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write,
                       std::chrono::milliseconds idle, std::chrono::milliseconds shutdown) {
    std::lock_guard g(state().lock);
    state().timeouts = {read, write, idle, shutdown};
    // A running server gets the values at once; otherwise they wait in the State for the next
    // ListenAndServe().
    if (state().server) state().server->setTimeouts(state().timeouts);
}

void SetConnectionLimit(std::size_t most) {
    std::lock_guard g(state().lock);
    state().maxConnections = std::min(most, limits::MaxConnections);
}

}  // namespace service
