/*
 * Sends WebSocket messages by queuing them in the connection's Outbox, and matches incoming frames
 * to callbacks by id. In WsConnJson the reply methods build a payload, WriteFrame() sees that it
 * has an id and turns it into text, and WriteRaw() logs it and hands it to WriteMessage().
 * SendRaw() skips the id step. WriteFrameCallback() files a callback under the id it sent with,
 * and HandleCallback() looks it up; callbackLock_ guards that table.
 */
#include "core/server/ws_conn.h"

#include <boost/stacktrace.hpp>
#include <sstream>

#include "core/server/registry.h"
#include "core/server/ws_session.h"

namespace websocket = boost::beast::websocket;

namespace service {

namespace {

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
                // Blanks as wide as a byte keep the bars aligned on a short last line: 17 bytes
                // give a second line with one byte and 15 blanks.
                out += "   ";
            }
            if (i == 7) out += ' ';
        }
        out += " |" + chars + "|\n";
    }
    return out;
}

}  // namespace

WsConn::WsConn(std::shared_ptr<Outbox> outbox, std::string remote, std::string local, int readBuffer,
               int writeBuffer)
    : outbox_(std::move(outbox)),
      remote_(std::move(remote)),
      local_(std::move(local)),
      readBuffer_(readBuffer),
      writeBuffer_(writeBuffer) {}
WsConn::~WsConn() = default;

Error WsConn::WriteMessage(int type, std::string data) {
    // Data frames only; ping, pong and close go through WriteControl(), which limits their length.
    if (type != TextMessage && type != BinaryMessage) return Error::make("websocket: bad write message type");
    return outbox_->put({type, std::move(data)});
}

Error WsConn::WriteMessagePiece(int type, std::string piece, bool fin) {
    if (type != TextMessage && type != BinaryMessage) return Error::make("websocket: bad write message type");
    // The close code only fills its place in the entry here; fin marks the last piece of the
    // message.
    return outbox_->putPiece({type, std::move(piece), websocket::close_code::normal, fin});
}

Error WsConn::WriteControl(int type, std::string_view data) {
    if (type != PingMessage && type != PongMessage && type != CloseMessage)
        return Error::make("websocket: bad write message type");
    // control frames carry at most 125 bytes, a close reason two fewer
    std::size_t most = type == CloseMessage ? 123 : 125;
    // Longer data is cut without an error: a ping of 200 bytes goes out with its first 125.
    return outbox_->put({type, std::string(data.substr(0, std::min(data.size(), most)))});
}

Error WsConn::Close() {
    outbox_->close(websocket::close_code::normal);
    return {};
}

// The errors are never destroyed: a first use on a connection's thread while
// the process exits would register a destructor, and the Windows C runtime
// holds its exit lock then, so that thread and the exit would wait on each other.
const Error& ErrNoCallback() {
    static const Error& err = *new Error(Error::make("No Callback "));
    return err;
}

const Error& ErrWouldBlock() {
    static const Error& err = *new Error(Error::make("handler would block"));
    return err;
}

const Error& ErrClosedByPeer() {
    static const Error& err = *new Error(Error::make("websocket: closed by the peer"));
    return err;
}

// The id is the system clock's time in nanoseconds since its epoch, as decimal text.
std::string NewFrameId() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return std::to_string(ns);
}

Error WsConnJson::WriteRaw(std::string bytes, int type) {
    // The level is checked first because the hex dump would otherwise be built for every message,
    // logged or not.
    if (log.Enabled(logger::LogLevel::Trace)) log.Tracef("ws send raw type {} \n{}", type, hexDump(bytes));
    return WriteMessage(type, std::move(bytes));
}

// Arrays cannot hold an id, so they are wrapped: [1,2] with id "7" goes out as
// {"data":[1,2],"id":"7"}. A map gets the id set in place unless it already has a text id. If
// setting fails, the error is logged with a stack trace and the payload is still sent.
Error WsConnJson::WriteFrame(const std::string& id, jdoc::Container payload) {
    if (payload.IsArray()) {
        // Made as a map outright, its two keys in order: a Set per key
        // costs more than writing the reply.
        jdoc::Map::Members members;
        members.reserve(2);
        members.emplace_back("data", payload.Data());
        members.emplace_back("id", id);
        payload = jdoc::Consume(jdoc::Value(std::make_shared<jdoc::Map>(jdoc::Map::Sorted{}, std::move(members))));
    } else if (!payload.GetString({"id"}).err) {
        // a text id of the payload's own wins
    } else if (auto r = payload.Set(id, {"id"}); r.err) {
        std::ostringstream stack;
        stack << boost::stacktrace::stacktrace();
        log.Errorf("send frame error {} \n{}", r.err, stack.str());
    }
    std::string text = payload.Bytes();
    log.Tracef("ws send frame {} {}", id, text);
    return WriteRaw(std::move(text), TextMessage);
}

Error WsConnJson::Send(jdoc::Container payload) { return WriteFrame(NewFrameId(), std::move(payload)); }

Error WsConnJson::SendResponse(const std::string& id, jdoc::Container payload) {
    return WriteFrame(id, std::move(payload));
}

Error WsConnJson::SendResponseDone(const std::string& id, jdoc::Container payload) {
    jdoc::Container reply = payload;
    // An array has no place for a status, so it moves under "data" first. WriteFrame() then sees a
    // map and only adds the id.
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

// The reply to a failed request: status false and the error's text as message, under the id of
// that request.
Error WsConnJson::SendErrorResponse(const std::string& id, const Error& err) {
    jdoc::Container reply = jdoc::New();
    reply.Set(false, {"status"});
    reply.Set(err.text(), {"message"});
    return WriteFrame(id, reply);
}

// No request to answer here, so the frame gets an id of its own.
Error WsConnJson::SendError(const Error& err) { return SendErrorResponse(NewFrameId(), err); }

Error WsConnJson::SendRaw(jdoc::Container payload) { return WriteRaw(payload.Bytes(), TextMessage); }

Error WsConnJson::WriteFrameCallback(const std::string& id, jdoc::Container payload, WsCallback callback) {
    // A frame that could not be queued leaves no callback behind.
    if (Error err = WriteFrame(id, std::move(payload))) return err;
    std::lock_guard g(callbackLock_);
    callback_[id] = std::move(callback);
    return {};
}

Error WsConnJson::SendCallback(jdoc::Container payload, WsCallback callback) {
    return WriteFrameCallback(NewFrameId(), std::move(payload), std::move(callback));
}

// A frame without a text id gets ErrNoCallback, the same answer as an id nobody waits for, so the
// caller can treat it as an ordinary message.
Error WsConnJson::HandleCallback(jdoc::Container frame) {
    auto [id, err] = frame.GetString({"id"});
    if (err) return ErrNoCallback();
    return HandleCallback(id, frame);
}

Error WsConnJson::HandleCallback(const std::string& id, const jdoc::Container& frame) {
    if (id.empty()) return ErrNoCallback();
    WsCallback callback;
    {
        std::lock_guard g(callbackLock_);
        auto it = callback_.find(id);
        if (it == callback_.end()) return ErrNoCallback();
        // Copied so that it runs after the lock is released: a callback may itself call
        // SendCallback(), which takes callbackLock_. The entry stays in the table, so a further
        // frame with this id reaches the same callback.
        callback = it->second;
    }
    return callback(*this, frame);
}

}  // namespace service
