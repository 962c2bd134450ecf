#pragma once
// The server's side of a client socket, for Beast's synchronous streams.
// The socket runs non-blocking and waits for bytes itself, so that a read
// can have a deadline and can let go of the connection's lock while it
// waits: a WebSocket connection's task reads while other tasks write, and
// every operation on the stream happens under that one lock.
#include <chrono>
#include <mutex>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket.hpp>

namespace service {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::beast::error_code;
using Clock = std::chrono::steady_clock;

class Socket {
public:
    using executor_type = tcp::socket::executor_type;
    using next_layer_type = tcp::socket;
    using lowest_layer_type = tcp::socket;

    explicit Socket(tcp::socket sock);

    executor_type get_executor() { return sock_.get_executor(); }
    tcp::socket& next_layer() { return sock_; }
    const tcp::socket& next_layer() const { return sock_; }

    // Operations still waiting at a deadline fail with a time-out; a
    // default-made time point is no deadline.
    Clock::time_point readDeadline{};
    Clock::time_point writeDeadline{};
    // Held by the reading task; released while a read waits for bytes.
    std::unique_lock<std::mutex>* heldWhileWaiting = nullptr;

    // True once bytes are ready (or the peer closed), false at the deadline.
    bool waitReadable(Clock::time_point deadline, error_code& ec);

    // Waits first: a read is mostly for bytes that have not come yet.
    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
        for (;;) {
            if (!wait(true, readDeadline, ec)) return 0;
            std::size_t n = sock_.read_some(buffers, ec);
            if (ec != net::error::would_block) return n;
        }
    }
    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers) {
        error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
        for (;;) {
            std::size_t n = sock_.write_some(buffers, ec);
            if (ec != net::error::would_block) return n;
            if (!wait(false, writeDeadline, ec)) return 0;
        }
    }
    template <class ConstBufferSequence>
    std::size_t write_some(const ConstBufferSequence& buffers) {
        error_code ec;
        std::size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

    // Wakes a task waiting on the socket: its read ends as if the peer closed.
    void shutdown();

private:
    bool wait(bool read, Clock::time_point deadline, error_code& ec);
    tcp::socket sock_;
};

// The WebSocket layer tears down by closing the socket.
void teardown(boost::beast::role_type role, Socket& socket, error_code& ec);

using WsStreamType = boost::beast::websocket::stream<Socket>;

// One upgraded connection: the WebSocket stream and the lock for every
// operation on it.
class WsStream {
public:
    explicit WsStream(Socket socket) : ws(std::move(socket)) {}
    WsStreamType ws;
    std::mutex lock;
    int readBufferSize = 1024;
    int writeBufferSize = 1024;
    std::string remote, local;
    bool closeSent = false;
};

std::string addressText(const tcp::endpoint& endpoint);

}  // namespace service
