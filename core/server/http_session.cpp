/*
 * Runs one HTTP connection as a chain of asynchronous steps: read, onRead, serve, answered, write,
 * onWrite, and read again. The handler runs elsewhere, posted by serve, and its result comes back
 * to the I/O thread through a post to answered. The session starts no read or write meanwhile,
 * which lets the handler use request_ without a lock. Each pending step holds a shared pointer to
 * the session and so keeps it alive; cut ends the chain by closing the socket.
 */
#include "core/server/http_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "core/server/limits.h"
#include "core/server/registry.h"
#include "core/server/router.h"
#include "core/server/ws_session.h"

namespace beast = boost::beast;

namespace service {

// Only records the wish, which answered carries out; a later call replaces it.
void Exchange::Upgrade(WsHandlerFunction handler, int readBuffer, int writeBuffer, Blocking blocking) {
    upgrade = std::make_shared<Upgrading>(Upgrading{std::move(handler), readBuffer > 0 ? readBuffer : 1024,
                                                    writeBuffer > 0 ? writeBuffer : 1024, blocking});
}

HttpSession::HttpSession(Server& server, Socket socket) : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
    remote_ = addressText(stream_.socket().remote_endpoint(ec));
    server_.add(this);
}

HttpSession::~HttpSession() { server_.remove(this); }

void HttpSession::run() {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::read, shared_from_this()));
}

void HttpSession::read() {
    if (server_.stopping()) return cut();
    // A Beast parser serves a single message. buffer_ stays, as it may hold the start of the next
    // request.
    parser_.emplace();
    parser_->body_limit(limits::MaxMessageBytes);
    // Covers the wait and the whole request: after the first one, both must fit in the idle
    // time-out.
    stream_.expires_after(first_ ? server_.timeouts().read : server_.timeouts().idle);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::onRead, shared_from_this()));
}

void HttpSession::onRead(const beast::error_code& ec, std::size_t) {
    first_ = false;
    if (ec == http::error::header_limit) return refuse(http::status::request_header_fields_too_large);
    if (ec == http::error::body_limit) {
        log.Warnf("request body from {} over {} bytes: refused", remote_, limits::MaxMessageBytes);
        return refuse(http::status::payload_too_large);
    }
    // The client has left or was too slow, or cut has closed the socket: no answer is sent.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted || ec == net::error::bad_descriptor)
        return cut();
    if (ec) return refuse(http::status::bad_request);
    request_ = parser_->release();
    parser_.reset();
    // With port 8080, "localhost:8080" passes and "example.com" gets 403; a missing Host reads as
    // empty and is refused as well.
    if (!HostAllowed(request_[http::field::host], server_.port())) {
        log.Warnf("request for host \"{}\" from {} refused", std::string_view(request_[http::field::host]), remote_);
        return refuse(http::status::forbidden);
    }
    serve();
}

void HttpSession::serve() {
    // From here stop() leaves the connection alone until onWrite, and the handler may take as long
    // as it needs.
    busy_ = true;
    stream_.expires_never();
    server_.handlers.post([self = shared_from_this()] {
        auto exchange = std::make_shared<Exchange>(self->request_, self->remote_);
        try {
            dispatch(*exchange);
        } catch (const std::exception& e) {
            log.Errorf("http handler error {}", e.what());
            // A recorded upgrade would win over the 500 in answered.
            exchange->upgrade.reset();
            exchange->respond(http::status::internal_server_error);
        }
        // Fetched first, because the next line moves self away.
        auto executor = self->stream_.get_executor();
        net::post(executor, [self = std::move(self), exchange = std::move(exchange)] { self->answered(exchange); });
    });
}

void HttpSession::answered(std::shared_ptr<Exchange> exchange) {
    if (exchange->upgrade) return upgrade(std::move(exchange->upgrade));
    std::visit(
        [&](auto& res) {
            using T = std::decay_t<decltype(res)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                write(Response{http::status::ok, request_.version()});
            } else {
                write(std::move(res));
            }
        },
        exchange->answer);
}

void HttpSession::upgrade(std::shared_ptr<Exchange::Upgrading> upgrading) {
    Error refusal;
    auto origin = request_.find(http::field::origin);
    if (server_.stopping()) {
        refusal = Error::make("websocket: the server is stopping");
    } else if (origin != request_.end() && !OriginAllowed(origin->value())) {
        refusal = Error::make("websocket: request origin not allowed by Upgrader.CheckOrigin");
    }
    if (refusal) {
        // Told on a handler thread, as the handler may block; the client is answered separately
        // with 503 or 403.
        server_.handlers.post([upgrading, refusal] {
            if (upgrading->handler) upgrading->handler(nullptr, refusal, -1, nullptr);
        });
        return refuse(server_.stopping() ? http::status::service_unavailable : http::status::forbidden);
    }
    // A client may have sent its first frames right behind the request.
    std::string received = beast::buffers_to_string(buffer_.data());
    auto ws = std::make_shared<WsSession>(server_, stream_.release_socket(), std::move(received),
                                          std::move(upgrading), remote_);
    ws->run(std::move(request_));
}

template <class Body>
void HttpSession::write(http::response<Body> res) {
    bool head = request_.method() == http::verb::head;
    res.version(request_.version());
    res.keep_alive(request_.keep_alive() && !server_.stopping());
    // a HEAD answer carries no body but may state the length of the GET one
    if (!head || !res.has_content_length()) res.prepare_payload();
    // The serializer refers to res, so both live at one fixed address, with res declared first;
    // done keeps them until the write ends.
    struct Sending {
        http::response<Body> res;
        http::response_serializer<Body> sr{res};
        explicit Sending(http::response<Body>&& r) : res(std::move(r)) {}
    };
    auto sending = std::make_shared<Sending>(std::move(res));
    stream_.expires_after(server_.timeouts().write);
    auto done = [self = shared_from_this(), sending](beast::error_code ec, std::size_t) {
        self->onWrite(ec, !sending->res.keep_alive());
    };
    if (head) {
        http::async_write_header(stream_, sending->sr, std::move(done));
    } else {
        http::async_write(stream_, sending->sr, std::move(done));
    }
}

void HttpSession::onWrite(const beast::error_code& ec, bool close) {
    busy_ = false;
    // Otherwise a refusal of the next request would still see the old one: after a HEAD its body
    // would be left out.
    request_ = {};
    if (ec || close) return cut();
    read();
}

// Answers with the status text, "Forbidden" for 403, and closes, since write takes the keep-alive
// flag from request_.
void HttpSession::refuse(http::status status) {
    busy_ = true;
    if (request_.version() == 0) request_.version(11);
    request_.keep_alive(false);
    Response res{status, request_.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(http::obsolete_reason(status)) + "\n";
    write(std::move(res));
}

void HttpSession::stop() {
    // Posted because busy_ belongs to the I/O thread; a busy session meets the stop later, in
    // write or in read.
    net::post(stream_.get_executor(), [self = shared_from_this()] {
        if (!self->busy_) self->cut();
    });
}

// Closing makes a pending operation fail, and its callback may call this again; the repeat only
// yields ignored errors.
void HttpSession::cut() {
    beast::error_code ignored;
    stream_.socket().shutdown(Socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
}

}  // namespace service
