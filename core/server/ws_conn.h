#pragma once
// The core's WebSocket connections. WsConn is the raw connection; WsConnJson
// adds the JSON command frames and the table of callbacks by frame id.
//
// The server's WebSocket session owns the stream; a WsConn only queues
// what it writes, so any thread may write at any time and never waits for
// the client: messages go out whole and in the order queued (a message in
// pieces in the order of its first piece). Writes fail
// once the connection closes, and a client whose queue passes
// MaxQueuedBytes is cut. The callback table has its own lock.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "jdoc/container.h"
#include "base/error.h"

namespace service {

enum MessageType : int {
    TextMessage = 1,
    BinaryMessage = 2,
    CloseMessage = 8,
    PingMessage = 9,
    PongMessage = 10,
};

class Outbox;  // the write queue the session drains

class WsConn {
public:
    WsConn(std::shared_ptr<Outbox> outbox, std::string remote, std::string local, int readBuffer, int writeBuffer);
    virtual ~WsConn();
    WsConn(const WsConn&) = delete;
    WsConn& operator=(const WsConn&) = delete;

    // One data message of type TextMessage or BinaryMessage.
    Error WriteMessage(int type, std::string data);
    // The next piece of a data message written as it is made, sent when it
    // comes; fin ends the message. Messages written meanwhile go after it.
    // One such message at a time on a connection, and its maker must end it.
    Error WriteMessagePiece(int type, std::string piece, bool fin);
    // A ping or pong with that payload, or a close frame (data = reason)
    // after which nothing more is written.
    Error WriteControl(int type, std::string_view data);
    // A normal close frame after what is queued; the session then ends.
    Error Close();

    std::string RemoteAddr() const { return remote_; }
    std::string LocalAddr() const { return local_; }
    int ReadBufferSize() const { return readBuffer_; }
    int WriteBufferSize() const { return writeBuffer_; }

    WsConn& GetConn() { return *this; }

private:
    std::shared_ptr<Outbox> outbox_;
    const std::string remote_, local_;
    const int readBuffer_, writeBuffer_;
};

class WsConnJson;

// Waits for a page's answer to a frame the core sent.
using WsCallback = std::function<Error(WsConnJson& conn, jdoc::Container frame)>;

// "No Callback ": no callback took the frame.
const Error& ErrNoCallback();
// The error of the last handler call when the page closed the connection
// with a close frame: a normal end, not a failure.
const Error& ErrClosedByPeer();

class WsConnJson : public WsConn, public std::enable_shared_from_this<WsConnJson> {
public:
    using WsConn::WsConn;

    // The payload with "id" (an array becomes {"data": it, "id": id}); a
    // payload that already holds a text "id" keeps it.
    Error WriteFrame(const std::string& id, jdoc::Container payload);
    Error WriteRaw(std::string bytes, int type);
    Error Send(jdoc::Container payload);
    Error SendResponse(const std::string& id, jdoc::Container payload);
    // "status": true added; an array is wrapped as {"data": it} first.
    Error SendResponseDone(const std::string& id, jdoc::Container payload);
    Error SendResponseSuccess(const std::string& id);
    Error SendErrorResponse(const std::string& id, const Error& err);
    Error WriteErrorFrame(const std::string& id, const Error& err) { return SendErrorResponse(id, err); }
    Error SendError(const Error& err);
    Error WriteError(const Error& err) { return SendError(err); }
    // The payload's JSON text alone, no id added.
    Error SendRaw(jdoc::Container payload);
    // On a successful write, the callback waits under id for the answer.
    Error WriteFrameCallback(const std::string& id, jdoc::Container payload, WsCallback callback);
    Error SendCallback(jdoc::Container payload, WsCallback callback);
    // The callback's result, or ErrNoCallback.
    Error HandleCallback(jdoc::Container frame);
    // The same for a frame whose text "id" was read already.
    Error HandleCallback(const std::string& id, const jdoc::Container& frame);

private:
    std::mutex callbackLock_;
    std::map<std::string, WsCallback> callback_;
};

// A WebSocket service's handler, called with (connection or null, error or
// none, message type, message or null):
//   -1 the upgrade or a later read failed (with the error; connection null
//      when the upgrade failed; ErrClosedByPeer after the page's close
//      frame), 0 connected, 1 text, 2 binary.
// Calls for one connection come one at a time, in order, on a handler
// thread, so a handler may block; one that never blocks on a message (no
// SQL, no device, no sleep) may ask to take messages on the I/O thread and
// save the hand-over (the connected and the last call still come on a handler
// thread). When it would have to wait after all, it returns ErrWouldBlock
// having done nothing, and is called again with the message on a handler thread.
// A returned error on a message closes the connection.
using WsHandlerFunction =
    std::function<Error(WsConnJson* conn, const Error& err, int messageType, const std::string* message)>;
enum class Blocking { yes, no };
const Error& ErrWouldBlock();

// The current time in nanoseconds since 1970 as decimal text.
std::string NewFrameId();

}  // namespace service
