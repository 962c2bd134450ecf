/*
 * Serves HTTP on the loopback address with blocking I/O: one thread accepts, and each client gets
 * a detached thread of its own. ListenAndServe starts acceptLoop, which passes accepted sockets to
 * serveConnection; there a Connection repeats serveOne, which reads a request, runs dispatch and
 * writes the answer, until the connection ends or becomes a WebSocket. Server::lock guards the
 * stop flag, the set of connections and their idle flags. Shutdown sets the flag, then waits for
 * the set to empty, so connections must enter and leave it under the lock.
 */
#include <condition_variable>
#include <set>
#include <thread>
#include <variant>

#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/io_context.hpp>

#include "core/server/registry.h"
#include "core/server/router.h"
#include "core/server/socket.h"

namespace websocket = boost::beast::websocket;

namespace service {

namespace {

// serveOne takes a copy for each request, so a change reaches an open connection with its next
// request.
struct Timeouts {
    std::chrono::milliseconds read{15000}, write{15000}, idle{60000}, shutdown{15000};
};
struct Settings {
    std::mutex lock;
    Timeouts timeouts;
};

Timeouts currentTimeouts();

// The running server: its listener and the HTTP connections it still owns.
struct Server {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    unsigned short port = 0;
    std::thread acceptTask;

    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
    // Plain pointers to objects on the connection threads' stacks: each is erased under the lock
    // before its Connection is destroyed.
    std::set<Connection*> connections;
};

// The module's state, never destroyed: connection tasks may outlive main.
struct State {
    std::mutex serverLock;
    std::shared_ptr<Server> server;
    Settings settings;
};

State& state() {
    static State* s = new State();
    return *s;
}

Timeouts currentTimeouts() {
    std::lock_guard g(state().settings.lock);
    return state().settings.timeouts;
}

}  // namespace

// One client connection while it speaks HTTP, on a task of its own.
class Connection {
public:
    // The addresses are kept as text because an upgrade moves the socket away; the error_code
    // overloads do not throw for a client that has already gone.
    Connection(std::shared_ptr<Server> owner, tcp::socket sock) : owner_(std::move(owner)), socket_(std::move(sock)) {
        error_code ec;
        remote_ = addressText(socket_.next_layer().remote_endpoint(ec));
        local_ = addressText(socket_.next_layer().local_endpoint(ec));
    }

    void run();
    Result<std::shared_ptr<WsConnJson>> upgrade(Exchange& ex, int readBuffer, int writeBuffer);
    // Called by Shutdown with the server's lock held, so the connection cannot leave the set and
    // be destroyed meanwhile.
    void wake() { socket_.shutdown(); }
    bool idle = true;  // guarded by the server's lock

private:
    bool serveOne(bool first);
    void setIdle(bool value) {
        std::lock_guard g(owner_->lock);
        idle = value;
    }
    bool stopping() {
        std::lock_guard g(owner_->lock);
        return owner_->stopping;
    }
    template <class Body>
    bool write(http::response<Body>& res, const Request& req, bool keepAlive);
    void answerPlain(http::status status);

    std::shared_ptr<Server> owner_;
    Socket socket_;
    // Open: serving HTTP; Closing: ends after this request; Given: the
    // socket belongs to a WebSocket connection now.
    enum class State { Open, Closing, Given } state_ = State::Open;
    // Bytes read past the end of one request stay here for the next.
    boost::beast::flat_buffer buffer_;
    std::string remote_, local_;
};

struct Exchange::Answer {
    std::variant<Response, FileResponse> response;
};

Exchange::Exchange(Connection& conn, Request& request, std::string remote)
    : conn_(conn), request_(request), remote_(std::move(remote)) {}
// Defined here because destroying answer_ needs the complete Answer type.
Exchange::~Exchange() = default;

// Only stores the answer: a later call replaces an earlier one, and serveOne sends it after the
// handler returns.
void Exchange::respond(Response res) { answer_ = std::make_unique<Answer>(Answer{std::move(res)}); }
void Exchange::respond(FileResponse res) { answer_ = std::make_unique<Answer>(Answer{std::move(res)}); }
void Exchange::respond(http::status status) { respond(Response{status, request_.version()}); }

// The handshake runs at once on the calling thread, so it is tried only while nothing has been
// answered and no upgrade attempted.
Result<std::shared_ptr<WsConnJson>> Exchange::Upgrade(int readBuffer, int writeBuffer) {
    if (upgraded_ || answer_) return {nullptr, Error::make("websocket: the request has been answered")};
    return conn_.upgrade(*this, readBuffer, writeBuffer);
}

template <class Body>
bool Connection::write(http::response<Body>& res, const Request& req, bool keepAlive) {
    res.version(req.version());
    res.keep_alive(keepAlive);
    // a HEAD answer carries no body but may state the length of the GET one
    if (req.method() != http::verb::head || !res.has_content_length()) res.prepare_payload();
    socket_.writeDeadline = Clock::now() + currentTimeouts().write;
    error_code ec;
    http::response_serializer<Body> sr{res};
    if (req.method() == http::verb::head) {
        http::write_header(socket_, sr, ec);
    } else {
        http::write(socket_, sr, ec);
    }
    socket_.writeDeadline = {};
    return !ec;
}

// Works without a parsed request: write needs a method and version, so a GET of HTTP/1.1 is made
// up. Status 400 sends "Bad Request" and closes.
void Connection::answerPlain(http::status status) {
    Response res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(http::obsolete_reason(status)) + "\n";
    Request req{http::verb::get, "/", 11};
    write(res, req, false);
}

// A refused origin gets its 403 here; upgraded_ is set all the same, so that serveOne does not
// send a second answer.
Result<std::shared_ptr<WsConnJson>> Connection::upgrade(Exchange& ex, int readBuffer, int writeBuffer) {
    const Request& req = ex.request();
    auto origin = req.find(http::field::origin);
    if (origin != req.end() && !OriginAllowed(origin->value())) {
        answerPlain(http::status::forbidden);
        state_ = State::Closing;
        ex.upgraded_ = true;
        return {nullptr, Error::make("websocket: request origin not allowed by Upgrader.CheckOrigin")};
    }
    // From here run() must leave socket_ alone, as it is moved into the stream below.
    state_ = State::Given;
    ex.upgraded_ = true;
    {
        std::lock_guard g(owner_->lock);
        // Shutdown would otherwise wait for the WebSocket too. The later erase in serveConnection
        // finds nothing, which is harmless.
        owner_->connections.erase(this);
        owner_->changed.notify_all();
    }
    auto stream = std::make_unique<WsStream>(std::move(socket_));
    stream->readBufferSize = readBuffer > 0 ? readBuffer : 1024;
    stream->writeBufferSize = writeBuffer > 0 ? writeBuffer : 1024;
    stream->remote = remote_;
    stream->local = local_;
    auto& ws = stream->ws;
    ws.read_message_max(0);
    // Beast throws for a write buffer below 8 bytes: a wish for 4 gives 8 here, while 0 has
    // already become 1024.
    ws.write_buffer_bytes(std::max(8, stream->writeBufferSize));
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tessera-core"); }));
    ws.next_layer().writeDeadline = Clock::now() + currentTimeouts().write;
    error_code ec;
    ws.accept(req, ec);
    ws.next_layer().writeDeadline = {};
    if (ec) {
        error_code ignored;
        ws.next_layer().next_layer().close(ignored);
        return {nullptr, Error::make("websocket: " + ec.message())};
    }
    return {std::make_shared<WsConnJson>(std::move(stream)), {}};
}

bool Connection::serveOne(bool first) {
    Timeouts t = currentTimeouts();
    // Bytes left over may already hold the next request, so waiting for the socket could stall.
    // Otherwise the default wait is 15 s for the first request and 60 s for later ones.
    if (buffer_.size() == 0) {
        error_code ec;
        if (!socket_.waitReadable(Clock::now() + (first ? t.read : t.idle), ec)) return false;
    }
    // Shutdown may be what ended the wait, so look before taking on a request.
    if (stopping()) return false;
    setIdle(false);

    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    socket_.readDeadline = Clock::now() + t.read;
    error_code ec;
    http::read(socket_, buffer_, parser, ec);
    socket_.readDeadline = {};
    if (ec) {
        if (ec == http::error::header_limit) answerPlain(http::status::request_header_fields_too_large);
        else if (ec == http::error::body_limit) answerPlain(http::status::payload_too_large);
        else if (ec != http::error::end_of_stream && ec != boost::beast::error::timeout &&
                 ec != net::error::eof && ec != net::error::connection_reset && ec != net::error::not_connected)
            answerPlain(http::status::bad_request);
        return false;
    }
    Request req = parser.release();
    Exchange ex(*this, req, remote_);
    try {
        dispatch(ex);
    } catch (const std::exception& e) {
        log.Errorf("http handler error {}", e.what());
        // Replaces any answer the handler had stored; after an upgrade attempt nothing more may be
        // sent as HTTP.
        if (!ex.upgraded_) ex.respond(http::status::internal_server_error);
    }
    if (ex.upgraded_) return false;

    // Checked after the handler, so a stop during it makes this answer the last one.
    bool keepAlive = req.keep_alive() && !stopping();
    bool written;
    if (!ex.answer_) {
        Response res{http::status::ok, req.version()};
        written = write(res, req, keepAlive);
    } else {
        written = std::visit([&](auto& res) { return write(res, req, keepAlive); }, ex.answer_->response);
    }
    setIdle(true);
    return written && keepAlive;
}

void Connection::run() {
    bool first = true;
    while (serveOne(first)) first = false;
    if (state_ != State::Given) {
        socket_.shutdown();
        error_code ec;
        socket_.next_layer().close(ec);
    }
}

namespace {

void serveConnection(std::shared_ptr<Server> s, tcp::socket sock) {
    Connection conn(s, std::move(sock));
    {
        // The stop check and the insert share one lock, so Shutdown either finds the connection in
        // the set or it never serves a request.
        std::lock_guard g(s->lock);
        if (s->stopping) return;
        s->connections.insert(&conn);
    }
    conn.run();
    // Declared after conn, so the pointer has left the set and the lock is free before conn is
    // destroyed.
    std::lock_guard g(s->lock);
    s->connections.erase(&conn);
    s->changed.notify_all();
}

void acceptLoop(std::shared_ptr<Server> s) {
    namespace ops = net::detail::socket_ops;
    for (;;) {
        {
            std::lock_guard g(s->lock);
            if (s->stopping) return;
        }
        // Wakes now and then to see whether the server is stopping.
        error_code ec;
        // Waits up to 200 ms; zero or less means no client or an error, and the stop flag is read
        // again.
        if (ops::poll_read(s->acceptor.native_handle(), 0, 200, ec) <= 0) continue;
        tcp::socket sock(s->ioc);
        s->acceptor.accept(sock, ec);
        // The client may be gone between the poll and the accept; the non-blocking listener then
        // returns at once, and the loop can still see a stop.
        if (ec == net::error::would_block || ec == net::error::try_again) continue;
        if (ec) {
            // Out of descriptors, say: the listener stays readable, so pause.
            log.Errorf("accept error {}", ec.message());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        try {
            // Detached, since Shutdown waits for the set and not for threads. If no thread can be
            // made, the socket is destroyed and so closed.
            std::thread(serveConnection, s, std::move(sock)).detach();
        } catch (const std::system_error& e) {
            log.Errorf("no task for a connection: {}", e.what());
        }
    }
}

}  // namespace

Error ListenAndServe(const std::string& address) {
    auto colon = address.rfind(':');
    std::string portText = colon == std::string::npos ? address : address.substr(colon + 1);
    int port = -1;
    try {
        std::size_t used = 0;
        port = std::stoi(portText, &used);
        // stoi stops at the first non-digit: "80a" gives 80 with 2 of 3 characters used, and is
        // refused.
        if (used != portText.size()) port = -1;
    } catch (const std::exception&) {
    }
    if (port < 0 || port > 65535) return Error::make("listen tcp " + address + ": address " + portText + ": invalid port");

    std::lock_guard g(state().serverLock);
    if (state().server) return Error::make("listen tcp " + address + ": server already started");
    auto s = std::make_shared<Server>();
    tcp::endpoint endpoint(net::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    error_code ec;
    s->acceptor.open(endpoint.protocol(), ec);
    if (!ec) s->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) s->acceptor.bind(endpoint, ec);
    if (!ec) s->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) s->acceptor.non_blocking(true, ec);
    if (ec) return Error::make("listen tcp " + addressText(endpoint) + ": " + ec.message());
    s->port = s->acceptor.local_endpoint(ec).port();
    s->acceptTask = std::thread(acceptLoop, s);
    state().server = s;
    return {};
}

// Gives an empty Error once no connection is left, or an error if the time-out passes first.
Error Shutdown() {
    std::shared_ptr<Server> s;
    {
        std::lock_guard g(state().serverLock);
        s = state().server;
    }
    if (!s) return {};
    {
        std::lock_guard g(s->lock);
        s->stopping = true;
    }
    // The loop polls the listener's handle, so it must have ended before the listener is closed.
    s->acceptTask.join();
    error_code ec;
    s->acceptor.close(ec);

    Error result;
    // Fixed once, so connections that leave one by one do not extend the wait.
    auto deadline = Clock::now() + currentTimeouts().shutdown;
    std::unique_lock lk(s->lock);
    for (;;) {
        // Idle connections end at once, busy ones after their request.
        for (Connection* c : s->connections) {
            if (c->idle) c->wake();
        }
        if (s->connections.empty()) break;
        if (s->changed.wait_until(lk, deadline) == std::cv_status::timeout) {
            result = Error::make("context deadline exceeded");
            break;
        }
    }
    lk.unlock();
    // Cleared last, so ListenAndServe refuses a new server until the wait is over.
    std::lock_guard g(state().serverLock);
    if (state().server == s) state().server = nullptr;
    return result;
}

bool Serving() {
    std::lock_guard g(state().serverLock);
    return state().server != nullptr;
}

// Zero without a server, which OriginAllowed takes as having no local origin.
unsigned short ServingPort() {
    std::lock_guard g(state().serverLock);
    return state().server ? state().server->port : 0;
}

void SetServerTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write,
                       std::chrono::milliseconds idle, std::chrono::milliseconds shutdown) {
    // The four values change under one lock, so no reader gets a mix.
    std::lock_guard g(state().settings.lock);
    state().settings.timeouts = {read, write, idle, shutdown};
}

}  // namespace service
