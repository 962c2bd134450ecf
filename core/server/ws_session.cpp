/*
 * Carries one WebSocket connection from upgrade to end through two chains of asynchronous calls on
 * the stream's executor. The reading chain goes from run() to onAccept(), then loops through
 * read(), onRead() and call(), whose continuation starts the next read. The writing chain starts
 * in Outbox::add() when no write is under way and alternates between write() and onWrite() until
 * the queue is empty. Pending operations hold a shared pointer to the session and so keep it
 * alive. The outbox must be linked to the session before its first write, since a write that finds
 * no session closes it for good.
 */
#include "core/server/ws_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include "core/server/limits.h"
#include "core/server/registry.h"

namespace beast = boost::beast;

namespace service {

namespace {

// A read buffer up to this size is kept from one message to the next.
constexpr std::size_t KeptMessageBytes = 64 * 1024;

const Error errClosed = Error::make("websocket: close sent");
const Error errQueueFull = Error::make("websocket: client does not read; too much waits to be sent");

}  // namespace

Error Outbox::put(Item item) {
    std::unique_lock l(lock);
    return add(std::move(item), false, l);
}

Error Outbox::putPiece(Item item) {
    std::unique_lock l(lock);
    return add(std::move(item), true, l);
}

Error Outbox::add(Item item, bool piece, std::unique_lock<std::mutex>& l) {
    std::shared_ptr<WsSession> s;  // released after the lock
    if (closed) return errClosed;
    s = session.lock();
    if (!s) {
        closed = true;
        return errClosed;
    }
    // The item being sent stays at the front of queue until onWrite(), so both deques are empty
    // only when nothing is under way. A single message above the limit is then still accepted;
    // with anything ahead of it, the same message cuts the client.
    if (!piece && bytes + item.data.size() > limits::MaxQueuedBytes && !(queue.empty() && held.empty())) {
        closed = true;
        l.unlock();
        log.Warnf("ws client {} does not read: over {} bytes wait for it; cut", s->remote_, limits::MaxQueuedBytes);
        // The caller may be on any thread, so the socket is closed by a task on the stream's
        // executor, which holds s until it has run.
        net::post(s->ws_.get_executor(), [s] { s->cut(); });
        return errQueueFull;
    }
    if (item.type == CloseMessage) closed = true;
    bytes += item.data.size();
    const bool data = item.type == TextMessage || item.type == BinaryMessage;
    // Fragments of two data messages may not mix, so a whole message waits in held, its bytes
    // already counted. Pings and pongs pass, as the protocol allows control frames between
    // fragments.
    if (data && inPieces && !piece) {
        held.push_back(std::move(item));
        return {};
    }
    // For example, a piece without fin opens the message, a text put next goes to held, and the
    // piece with fin is queued with that text moved in right behind it.
    if (piece) inPieces = !item.fin;
    queue.push_back(std::move(item));
    if (!inPieces)
        while (!held.empty()) {
            queue.push_back(std::move(held.front()));
            held.pop_front();
        }
    // A running write chain will find the new item by itself; starting a second would put two
    // writes on the stream at once.
    if (writing) return {};
    writing = true;
    l.unlock();
    // at once when written from its I/O thread, as a handler's reply is
    net::dispatch(s->ws_.get_executor(), [s] { s->write(); });
    return {};
}

// With a code, put() sets closed as it queues the close frame. Without one only the flag changes,
// and items already queued still go out.
bool Outbox::close(std::optional<websocket::close_code> code) {
    if (code) return !put({CloseMessage, "", *code});
    std::lock_guard l(lock);
    bool was = closed;
    closed = true;
    return !was;
}

WsSession::WsSession(Server& server, Socket socket, std::string received,
                     std::shared_ptr<Exchange::Upgrading> upgrade, std::string remote)
    : server_(server),
      ws_(std::move(socket), std::move(received)),
      upgrade_(std::move(upgrade)),
      remote_(std::move(remote)),
      idle_(ws_.get_executor()) {
    server_.add(this);
}

WsSession::~WsSession() { server_.remove(this); }

void WsSession::run(Request request) {
    request_ = std::move(request);
    websocket::stream_base::timeout t;
    t.handshake_timeout = server_.timeouts().read;  // also bounds the close handshake
    // Beast's own idle timer and pings are off because onTick() does both jobs and must also allow
    // for a running handler.
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tessera-core"); }));
    // Runs during a read, so the pong that answers onTick()'s ping counts as a sign of life even
    // when no message comes.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard_ = Clock::now(); });
    ws_.read_message_max(limits::MaxMessageBytes);
    // Beast accepts no write buffer smaller than 8 bytes.
    ws_.write_buffer_bytes(std::max(8, upgrade_->writeBuffer));
    // A message goes out as one frame: one of the write buffer's size each
    // would cost a write per 4 KiB of a large reply.
    ws_.auto_fragment(false);
    ws_.async_accept(request_, beast::bind_front_handler(&WsSession::onAccept, shared_from_this()));
}

void WsSession::onAccept(const beast::error_code& ec) {
    request_ = {};
    if (ec) {
        call(Error::make("websocket: " + ec.message()), -1, nullptr, nullptr);
        return;
    }
    beast::error_code ignored;
    local_ = addressText(ws_.next_layer().next_layer().local_endpoint(ignored));
    conn_ = std::make_shared<WsConnJson>(outbox_, remote_, local_, upgrade_->readBuffer, upgrade_->writeBuffer);
    {
        std::lock_guard l(outbox_->lock);
        outbox_->session = weak_from_this();
    }
    // A stop() that ran after the handshake but before conn_ was set did nothing, so the close
    // frame is queued here.
    if (server_.stopping()) outbox_->close(websocket::close_code::going_away);
    heard_ = Clock::now();
    reading_ = true;
    arm(heard_ + server_.timeouts().idle / 2);
    // The first read starts only after the connect call has returned, so no message can overtake
    // it. That call's result is not looked at.
    call({}, 0, nullptr, [this](Error) { read(); });
}

void WsSession::read() {
    heard_ = Clock::now();
    // A new buffer object each time, because it takes its starting size from message_, which was
    // emptied after the last message.
    readBuffer_.emplace(message_);
    // Piece by piece, so that a long message still arriving is a sign of
    // life; a short one comes in one piece all the same.
    ws_.async_read_some(*readBuffer_, 0, beast::bind_front_handler(&WsSession::onRead, shared_from_this()));
}

void WsSession::onRead(const beast::error_code& ec, std::size_t) {
    // Windows reports a page that goes away as a reset or aborted connection
    // where Linux sees its close frame: the same close.
    if (ec == websocket::error::closed || ec == net::error::connection_reset ||
        ec == net::error::connection_aborted) {
        log.Debugf("ws closed by the peer {}: {}", remote_, ws_.reason().code);
        end(ErrClosedByPeer());
        return;
    }
    if (ec == websocket::error::message_too_big) {
        log.Warnf("ws message from {} over {} bytes: closed with 1009", remote_, limits::MaxMessageBytes);
        end(Error::make("websocket: message too big"));
        return;
    }
    if (ec) {
        // After a cut by onTick() the read fails merely because the socket was closed; the flag
        // lets the handler hear of a time-out instead.
        Error err = Error::make(timedOut_ ? beast::error_code(beast::error::timeout).message() : ec.message());
        log.Errorf("read data error {}", err);
        end(err);
        return;
    }
    heard_ = Clock::now();
    if (!ws_.is_message_done()) {
        ws_.async_read_some(*readBuffer_, 0, beast::bind_front_handler(&WsSession::onRead, shared_from_this()));
        return;
    }
    readBuffer_.reset();
    call({}, ws_.got_text() ? TextMessage : BinaryMessage, &message_, [this](Error result) {
        // A short buffer is kept for the next message, a long one goes.
        if (message_.capacity() > KeptMessageBytes) {
            std::string().swap(message_);
        } else {
            message_.clear();
        }
        if (result) {
            quiet();
            outbox_->close(websocket::close_code::normal);
        } else {
            read();
        }
    });
}

void WsSession::end(Error err) {
    quiet();
    // The handler still gets the connection in this last call, so conn_ is released only
    // afterwards.
    call(std::move(err), -1, nullptr, [this](Error) {
        outbox_->close(std::nullopt);
        conn_.reset();
    });
}

void WsSession::quiet() {
    reading_ = false;
    idle_.cancel();
}

void WsSession::arm(Clock::time_point at) {
    idle_.expires_at(at);
    idle_.async_wait(beast::bind_front_handler(&WsSession::onTick, shared_from_this()));
}

void WsSession::onTick(const beast::error_code& ec) {
    // A tick already due when quiet() cancels the timer can still arrive without an error;
    // reading_ stops it from arming again.
    if (ec || !reading_) return;
    auto half = server_.timeouts().idle / 2;
    auto now = Clock::now();
    // No read is pending while a handler runs on a handler thread, so a pong would go unseen and
    // the client would look silent.
    if (busy_) heard_ = now;
    // With an idle time of 60 s and a client last heard at 0 s, the tick at 30 s pings and the one
    // at 60 s cuts. A pong at 31 s makes the silence 29 s at the second tick, which then sets the
    // next for 61 s.
    if (now - heard_ < half) {
        pinged_ = false;
        return arm(heard_ + half);
    }
    if (!pinged_) {
        pinged_ = true;
        outbox_->put({PingMessage, ""});
        return arm(now + half);
    }
    log.Debugf("ws client {} silent for {} ms: cut", remote_, server_.timeouts().idle.count());
    timedOut_ = true;
    cut();
}

Error WsSession::invoke(const Error& err, int type, const std::string* message) {
    if (!upgrade_->handler) return {};
    // A standard exception becomes an ordinary error, which on a message closes this connection
    // just as a returned error does.
    try {
        return upgrade_->handler(conn_.get(), err, type, message);
    } catch (const std::exception& e) {
        log.Errorf("ws handler error {}", e.what());
        return Error::make(e.what());
    }
}

void WsSession::call(Error err, int type, const std::string* message, std::function<void(Error)> then) {
    // Connect and final calls always go to a handler thread: ending a page
    // may wait for work of its own. A message whose queue is full comes back
    // as ErrWouldBlock and waits for room there, so reading stops meanwhile.
    if (upgrade_->blocking == Blocking::no && type > 0) {
        Error result = invoke(err, type, message);
        if (!(result == ErrWouldBlock())) {
            if (then) then(result);
            return;
        }
    }
    // Set and cleared on the I/O thread, around the whole stay on the handler thread, so onTick()
    // can read it without a lock.
    busy_ = true;
    server_.handlers.post([self = shared_from_this(), err = std::move(err), type, message,
                           then = std::move(then)]() mutable {
        Error result = self->invoke(err, type, message);
        // Taken beforehand because self is moved into the task in the same call that needs the
        // executor.
        auto executor = self->ws_.get_executor();
        net::post(executor, [self = std::move(self), then = std::move(then), result] {
            self->busy_ = false;
            if (then) then(result);
        });
    });
}

void WsSession::stop() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
        if (self->conn_) {
            self->outbox_->close(websocket::close_code::going_away);
        } else if (!self->ws_.is_open()) {
            self->cut();
        }
    });
}

void WsSession::cut() {
    beast::error_code ignored;
    // Closes the socket beneath the stream without a close frame; pending reads and writes then
    // complete with an error.
    ws_.next_layer().next_layer().close(ignored);
}

void WsSession::write() {
    std::unique_lock l(outbox_->lock);
    if (outbox_->queue.empty()) {
        // Cleared under the same lock as the check for an empty queue, so an item put just
        // afterwards starts a new chain and none is left lying.
        outbox_->writing = false;
        return;
    }
    // Only onWrite() removes the front item, so its data stays valid without the lock for as long
    // as the asynchronous write needs it.
    Outbox::Item& item = outbox_->queue.front();  // a deque keeps it in place
    l.unlock();
    auto done = beast::bind_front_handler(&WsSession::onWrite, shared_from_this());
    switch (item.type) {
    case PingMessage: ws_.async_ping(websocket::ping_data(item.data), std::move(done)); break;
    case PongMessage: ws_.async_pong(websocket::ping_data(item.data), std::move(done)); break;
    case CloseMessage: ws_.async_close(websocket::close_reason(item.code, item.data), std::move(done)); break;
    default:
        ws_.text(item.type == TextMessage);
        ws_.async_write_some(item.fin, net::buffer(item.data),
                             [done = std::move(done)](beast::error_code ec, std::size_t) mutable { done(ec); });
    }
}

void WsSession::onWrite(const beast::error_code& ec) {
    std::unique_lock l(outbox_->lock);
    auto& box = *outbox_;
    bool closing = box.queue.front().type == CloseMessage;
    box.bytes -= box.queue.front().data.size();
    box.queue.pop_front();
    // After a failed write or a sent close frame nothing more can go out, so the rest is dropped
    // and later writes are refused. The handler is not told here; it learns of the end through the
    // read loop.
    if (ec || closing) {
        box.closed = true;
        box.queue.clear();
        box.held.clear();
        box.bytes = 0;
        box.writing = false;
        return;
    }
    l.unlock();
    write();
}

}  // namespace service
