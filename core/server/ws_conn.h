#pragma once
// The core's WebSocket connections. WsConn is the raw connection; WsConnJson
// adds the JSON command frames and the table of callbacks by frame id.
// Reads happen on the connection's own task; writes may come from any task
// and are serialised, one message at a time.
#include <chrono>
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

struct Message {
    int type = TextMessage;
    std::string data;
};

class WsStream;  // the WebSocket stream over the client's socket

class WsConn {
public:
    explicit WsConn(std::unique_ptr<WsStream> stream);
    virtual ~WsConn();
    WsConn(const WsConn&) = delete;
    WsConn& operator=(const WsConn&) = delete;

    // The next data message; control frames are answered on the way (a ping
    // gets its pong, a close frame ends reading with an error).
    Result<Message> ReadMessage();
    // One data message of type TextMessage or BinaryMessage.
    Error WriteMessage(int type, std::string_view data);
    // A ping or pong with that payload, or a close frame (data = reason).
    Error WriteControl(int type, std::string_view data);
    // Sends a normal close frame (when still open) and closes the socket.
    Error Close();

    // Called for each ping, pong and close frame that a read meets.
    void SetControlHandler(std::function<void(int type, std::string_view payload)> handler);
    // Largest incoming message; 0, the start value, means no limit.
    void SetReadLimit(std::uint64_t bytes);
    // Reads or writes still waiting at the deadline fail; a default-made
    // time point clears it.
    void SetReadDeadline(std::chrono::steady_clock::time_point when);
    void SetWriteDeadline(std::chrono::steady_clock::time_point when);

    std::string RemoteAddr() const;
    std::string LocalAddr() const;
    int ReadBufferSize() const;
    int WriteBufferSize() const;

    WsConn& GetConn() { return *this; }

private:
    std::unique_ptr<WsStream> stream_;
    std::mutex writeLock_;
};

class WsConnJson;

// Waits for a page's answer to a frame the core sent.
using WsCallback = std::function<Error(WsConnJson& conn, jdoc::Container frame)>;

// "No Callback ": no callback took the frame.
const Error& ErrNoCallback();

class WsConnJson : public WsConn, public std::enable_shared_from_this<WsConnJson> {
public:
    using WsConn::WsConn;

    // The payload with "id" (an array becomes {"data": it, "id": id}); a
    // payload that already holds a text "id" keeps it.
    Error WriteFrame(const std::string& id, jdoc::Container payload);
    Error WriteRaw(std::string_view bytes, int type);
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

private:
    std::mutex callbackLock_;
    std::map<std::string, WsCallback> callback_;
};

// The current time in nanoseconds since 1970 as decimal text.
std::string NewFrameId();

}  // namespace service
