#pragma once
// One upgraded connection, after Beast's advanced server: the session owns
// the WebSocket stream and runs on its I/O thread. It reads one message, hands
// it to the service's handler on a handler thread and reads the next only
// when the handler is done, so a connection's messages are handled one at
// a time, in order, and a slow handler holds up no other connection.
//
// Writes come through the Outbox from any thread; its lock guards the
// queue, the byte count and the flags, and the session takes from it on its
// I/O thread, one write (or ping, pong, close) in flight at a time. A handler
// that never blocks takes its messages on that thread itself. The Outbox
// outlives the session (WsConn holds it) and then refuses every write.
// A message may come in pieces, each sent as a fragment when it comes;
// messages queued meanwhile are held until its last piece.
//
// The idle time-out is the session's own timer, which ticks every half of
// it rather than being set again for every message: a client heard of in
// the last half is fine, one silent that long is pinged, and one still
// silent half a time-out later is cut. A running handler is no silence.
// All other fields are the I/O thread's alone.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "core/server/http.h"
#include "core/server/prefixed_socket.h"
#include "core/server/server.h"

namespace service {

namespace websocket = boost::beast::websocket;

class Outbox {
public:
    struct Item {
        int type;  // TextMessage, BinaryMessage, PingMessage, PongMessage, CloseMessage
        std::string data;
        websocket::close_code code = websocket::close_code::normal;
        bool fin = true;  // a data item ends its message
    };
    // Queues an item; the write error when closed or over MaxQueuedBytes.
    Error put(Item item);
    // Queues a piece of the message in pieces (one at a time); fin ends it.
    // Pieces count towards MaxQueuedBytes but are never cut for it: the
    // message's maker bounds it, as a whole message is bounded.
    Error putPiece(Item item);
    // Refuses further writes; with a code, a close frame goes after the
    // queue. False when already closed.
    bool close(std::optional<websocket::close_code> code);

private:
    friend class WsSession;
    std::mutex lock;
    std::weak_ptr<WsSession> session;
    Error add(Item item, bool piece, std::unique_lock<std::mutex>& l);
    std::deque<Item> queue;
    std::deque<Item> held;  // data items that came while a message in pieces is open
    bool inPieces = false;
    std::size_t bytes = 0;
    bool writing = false;
    bool closed = false;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    // received: what the HTTP session read past the upgrade request.
    WsSession(Server& server, Socket socket, std::string received, std::shared_ptr<Exchange::Upgrading> upgrade,
              std::string remote);
    ~WsSession();

    void run(Request request);
    // On stop: a close frame with 1001 after what is queued.
    void stop();
    // After the shutdown time-out: the socket goes.
    void cut();

private:
    friend class Outbox;
    void onAccept(const boost::beast::error_code& ec);
    void read();
    void onRead(const boost::beast::error_code& ec, std::size_t);
    void end(Error err);
    // The read loop is over: the idle timer stops.
    void quiet();
    void arm(Clock::time_point at);
    void onTick(const boost::beast::error_code& ec);
    Error invoke(const Error& err, int type, const std::string* message);
    // Runs the handler (on a handler thread unless it never blocks), then
    // then() on the I/O thread. The message stays the session's: it is not read
    // into again before then().
    void call(Error err, int type, const std::string* message, std::function<void(Error)> then);
    void write();
    void onWrite(const boost::beast::error_code& ec);

    Server& server_;
    websocket::stream<PrefixedSocket> ws_;
    std::shared_ptr<Exchange::Upgrading> upgrade_;
    std::string remote_, local_;
    Request request_;
    std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
    std::shared_ptr<WsConnJson> conn_;
    std::string message_;  // read straight into, then lent to the handler
    std::optional<net::dynamic_string_buffer<char, std::char_traits<char>, std::allocator<char>>> readBuffer_;
    net::steady_timer idle_;
    Clock::time_point heard_;  // the last sign of life, or the start of the wait for one
    bool pinged_ = false;
    bool reading_ = false;  // from the accept to the end of the read loop
    bool busy_ = false;     // a handler runs
    bool timedOut_ = false;
};

}  // namespace service
