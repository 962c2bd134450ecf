#pragma once
// The running server, internal to core/server: an io_context per I/O
// thread (one per core, at most MaxIoThreads), each connection on one of
// them for its whole life so that its completions never wake another
// thread; the listener, the handler pool and the set of open sessions.
// ListenAndServe makes it, Shutdown stops and destroys it.
//
// One thread runs each context, so a session's handlers never run at once
// and need no strand of their own. Sessions register in the constructor and
// leave in the destructor, under lock; they refer to the Server by
// reference, so it outlives them: stop() ends the threads first, and the
// contexts, declared after the session sets, destroy what still waits in
// them first.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/basic_stream.hpp>

#include "core/server/handler_pool.h"

namespace service {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
// A connection's socket, bound to its context's executor by type, which
// spares every completion a polymorphic executor.
using Executor = net::io_context::executor_type;
using Socket = net::basic_stream_socket<tcp, Executor>;
using Stream = boost::beast::basic_stream<tcp, Executor>;

struct Timeouts {
    std::chrono::milliseconds read{15000}, write{15000}, idle{60000}, shutdown{15000};
};

// "127.0.0.1:54321"
inline std::string addressText(const tcp::endpoint& endpoint) {
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

class HttpSession;
class WsSession;

class Server {
public:
    Server(Timeouts timeouts, std::size_t maxConnections);
    ~Server();

    // Binds and starts the threads; the listen error, if any.
    std::optional<std::string> start(const tcp::endpoint& endpoint);
    // Stop accepting, close the sessions (WebSocket with 1001), wait for
    // them and the handlers until the shutdown time-out, then end the
    // threads. The error when the time-out came first.
    std::optional<std::string> stop();

    unsigned short port() const { return port_; }
    bool stopping() const { return stopping_.load(); }
    // Any thread; taken by each session at each wait.
    Timeouts timeouts();
    void setTimeouts(Timeouts t);
    HandlerPool handlers;

    void add(HttpSession* s);
    void remove(HttpSession* s);
    void add(WsSession* s);
    void remove(WsSession* s);
    std::size_t connections();

private:
    void accept();
    void onAccept(const boost::system::error_code& ec);
    void refuse(Socket socket);

    const std::size_t maxConnections_;
    std::mutex timeoutsLock_;
    Timeouts timeouts_;
    std::atomic<bool> stopping_{false};
    unsigned short port_ = 0;
    std::vector<std::thread> threads_;

    std::mutex lock_;
    std::condition_variable changed_;
    std::set<HttpSession*> http_;
    std::set<WsSession*> ws_;

    std::vector<std::unique_ptr<net::io_context>> contexts_;
    std::size_t next_ = 0;  // the context of the next connection; accept strand only
    std::optional<Socket> accepting_;  // accept strand only
    std::vector<net::executor_work_guard<net::io_context::executor_type>> work_;
    net::strand<net::io_context::executor_type> acceptStrand_{contexts_.front()->get_executor()};
    tcp::acceptor acceptor_{acceptStrand_};
    net::steady_timer pause_{acceptStrand_};
};

}  // namespace service
