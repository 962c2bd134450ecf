#include "core/server/ws_conn.h"

#include <boost/asio/buffer.hpp>
#include <boost/stacktrace.hpp>
#include <sstream>

#include "core/server/registry.h"
#include "core/server/socket.h"

namespace websocket = boost::beast::websocket;

namespace service {

namespace {

Error errorOf(const error_code& ec) { return Error::make(ec.message()); }

const Error& errClosed() {
    static const Error& err = *new Error(Error::make("websocket: close sent"));
    return err;
}

// The canonical hex dump: offset, 16 bytes in two groups of eight, and the
// printable characters between bars.
std::string hexDump(std::string_view bytes) {
    std::string out;
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        out += fmt::format("{:08x}  ", line);
        std::string chars;
        for (std::size_t i = 0; i < 16; ++i) {
            if (line + i < bytes.size()) {
                auto c = static_cast<unsigned char>(bytes[line + i]);
                out += fmt::format("{:02x} ", c);
                chars += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
            } else {
                out += "   ";
            }
            if (i == 7) out += ' ';
        }
        out += " |" + chars + "|\n";
    }
    return out;
}

}  // namespace

WsConn::WsConn(std::unique_ptr<WsStream> stream) : stream_(std::move(stream)) {}
WsConn::~WsConn() = default;

Result<Message> WsConn::ReadMessage() {
    std::unique_lock lk(stream_->lock);
    auto& ws = stream_->ws;
    Message m;
    m.data.reserve(stream_->readBufferSize);
    auto buffer = boost::asio::dynamic_buffer(m.data);
    error_code ec;
    ws.next_layer().heldWhileWaiting = &lk;
    ws.read(buffer, ec);
    ws.next_layer().heldWhileWaiting = nullptr;
    if (ec) return {{}, errorOf(ec)};
    m.type = ws.got_text() ? TextMessage : BinaryMessage;
    return {std::move(m), {}};
}

Error WsConn::WriteMessage(int type, std::string_view data) {
    if (type != TextMessage && type != BinaryMessage) return Error::make("websocket: bad write message type");
    std::lock_guard g(stream_->lock);
    auto& ws = stream_->ws;
    if (stream_->closeSent) return errClosed();
    ws.text(type == TextMessage);
    error_code ec;
    ws.write(boost::asio::buffer(data.data(), data.size()), ec);
    return ec ? errorOf(ec) : Error{};
}

Error WsConn::WriteControl(int type, std::string_view data) {
    std::lock_guard g(stream_->lock);
    auto& ws = stream_->ws;
    if (stream_->closeSent) return errClosed();
    error_code ec;
    websocket::ping_data payload(data.substr(0, std::min<std::size_t>(data.size(), websocket::ping_data::max_size_n)));
    switch (type) {
    case PingMessage: ws.ping(payload, ec); break;
    case PongMessage: ws.pong(payload, ec); break;
    case CloseMessage:
        stream_->closeSent = true;
        if (ws.next_layer().heldWhileWaiting) {
            // The reading task waits on the socket; it must not share the
            // stream with the close handshake, so it is woken instead.
            ws.next_layer().shutdown();
            return {};
        }
        // Sends the close frame and waits briefly for the peer's answer.
        ws.next_layer().readDeadline = Clock::now() + std::chrono::seconds(1);
        ws.close(websocket::close_reason(websocket::close_code::normal, std::string(payload.data(), payload.size())), ec);
        break;
    default: return Error::make("websocket: bad write message type");
    }
    return ec ? errorOf(ec) : Error{};
}

Error WsConn::Close() {
    std::lock_guard g(stream_->lock);
    auto& sock = stream_->ws.next_layer();
    sock.shutdown();
    if (!sock.heldWhileWaiting) {
        error_code ec;
        sock.next_layer().close(ec);
        if (ec) return errorOf(ec);
    }
    return {};
}

void WsConn::SetControlHandler(std::function<void(int type, std::string_view payload)> handler) {
    std::lock_guard g(stream_->lock);
    if (!handler) {
        stream_->ws.control_callback();
        return;
    }
    stream_->ws.control_callback([handler = std::move(handler)](websocket::frame_type kind, boost::beast::string_view payload) {
        int type = kind == websocket::frame_type::ping ? PingMessage
                   : kind == websocket::frame_type::pong ? PongMessage
                                                         : CloseMessage;
        handler(type, std::string_view(payload.data(), payload.size()));
    });
}

void WsConn::SetReadLimit(std::uint64_t bytes) {
    std::lock_guard g(stream_->lock);
    stream_->ws.read_message_max(bytes);
}

void WsConn::SetReadDeadline(std::chrono::steady_clock::time_point when) {
    std::lock_guard g(stream_->lock);
    stream_->ws.next_layer().readDeadline = when;
}

void WsConn::SetWriteDeadline(std::chrono::steady_clock::time_point when) {
    std::lock_guard g(stream_->lock);
    stream_->ws.next_layer().writeDeadline = when;
}

std::string WsConn::RemoteAddr() const { return stream_->remote; }
std::string WsConn::LocalAddr() const { return stream_->local; }
int WsConn::ReadBufferSize() const { return stream_->readBufferSize; }
int WsConn::WriteBufferSize() const { return stream_->writeBufferSize; }

const Error& ErrNoCallback() {
    static const Error& err = *new Error(Error::make("No Callback "));
    return err;
}

std::string NewFrameId() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return std::to_string(ns);
}

Error WsConnJson::WriteRaw(std::string_view bytes, int type) {
    if (log.Enabled(logger::LogLevel::TRACE)) log.Tracef("ws send raw type {} \n{}", type, hexDump(bytes));
    return WriteMessage(type, bytes);
}

Error WsConnJson::WriteFrame(const std::string& id, jdoc::Container payload) {
    if (payload.IsArray()) {
        jdoc::Container wrapped = jdoc::New();
        wrapped.Set(payload.Data(), {"data"});
        wrapped.Set(id, {"id"});
        payload = wrapped;
    } else if (!payload.GetString({"id"}).err) {
        // a text id of the payload's own wins
    } else if (auto r = payload.Set(id, {"id"}); r.err) {
        std::ostringstream stack;
        stack << boost::stacktrace::stacktrace();
        log.Errorf("send frame error {} \n{}", r.err, stack.str());
    }
    std::string text = payload.Bytes();
    log.Tracef("ws send frame {} {}", id, text);
    return WriteRaw(text, TextMessage);
}

Error WsConnJson::Send(jdoc::Container payload) { return WriteFrame(NewFrameId(), std::move(payload)); }

Error WsConnJson::SendResponse(const std::string& id, jdoc::Container payload) {
    return WriteFrame(id, std::move(payload));
}

Error WsConnJson::SendResponseDone(const std::string& id, jdoc::Container payload) {
    jdoc::Container reply = payload;
    if (payload.IsArray()) {
        reply = jdoc::New();
        reply.Set(payload.Data(), {"data"});
    }
    reply.Set(true, {"status"});
    return WriteFrame(id, reply);
}

Error WsConnJson::SendResponseSuccess(const std::string& id) {
    jdoc::Container reply = jdoc::New();
    reply.Set(true, {"status"});
    return WriteFrame(id, reply);
}

Error WsConnJson::SendErrorResponse(const std::string& id, const Error& err) {
    jdoc::Container reply = jdoc::New();
    reply.Set(false, {"status"});
    reply.Set(err.text(), {"message"});
    return WriteFrame(id, reply);
}

Error WsConnJson::SendError(const Error& err) { return SendErrorResponse(NewFrameId(), err); }

Error WsConnJson::SendRaw(jdoc::Container payload) { return WriteRaw(payload.Bytes(), TextMessage); }

Error WsConnJson::WriteFrameCallback(const std::string& id, jdoc::Container payload, WsCallback callback) {
    if (Error err = WriteFrame(id, std::move(payload))) return err;
    std::lock_guard g(callbackLock_);
    callback_[id] = std::move(callback);
    return {};
}

Error WsConnJson::SendCallback(jdoc::Container payload, WsCallback callback) {
    return WriteFrameCallback(NewFrameId(), std::move(payload), std::move(callback));
}

Error WsConnJson::HandleCallback(jdoc::Container frame) {
    auto [id, err] = frame.GetString({"id"});
    if (err || id.empty()) return ErrNoCallback();
    WsCallback callback;
    {
        std::lock_guard g(callbackLock_);
        auto it = callback_.find(id);
        if (it == callback_.end()) return ErrNoCallback();
        callback = it->second;
    }
    return callback(*this, frame);
}

}  // namespace service
