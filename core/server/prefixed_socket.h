#pragma once
// The socket of an upgraded connection, with the bytes the HTTP session had
// already read past the upgrade request in front of it: a client may send
// its first frames in the same packet as the request. Reads take those bytes
// first, then go to the socket. Owned by the WebSocket stream; used on the
// connection's I/O thread only, like the socket itself.
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "core/server/server.h"

namespace service {

class PrefixedSocket {
public:
    using executor_type = Executor;
    using next_layer_type = Socket;
    using lowest_layer_type = Socket;

    PrefixedSocket(Socket socket, std::string prefix) : socket_(std::move(socket)), prefix_(std::move(prefix)) {}

    executor_type get_executor() { return socket_.get_executor(); }
    Socket& next_layer() { return socket_; }
    Socket& lowest_layer() { return socket_; }

    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        if (taken_ == prefix_.size()) return socket_.async_read_some(buffers, std::forward<Handler>(handler));
        std::size_t n = net::buffer_copy(buffers, net::buffer(prefix_) + taken_);
        taken_ += n;
        if (taken_ == prefix_.size()) {
            std::string().swap(prefix_);
            taken_ = 0;
        }
        net::post(socket_.get_executor(),
                  boost::beast::bind_handler(std::forward<Handler>(handler), boost::system::error_code{}, n));
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        socket_.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    Socket socket_;
    std::string prefix_;
    std::size_t taken_ = 0;
};

// The WebSocket close ends the socket beneath as it would end a bare one.
inline void teardown(boost::beast::role_type role, PrefixedSocket& s, boost::system::error_code& ec) {
    boost::beast::websocket::teardown(role, s.next_layer(), ec);
}
template <class Handler>
void async_teardown(boost::beast::role_type role, PrefixedSocket& s, Handler&& handler) {
    boost::beast::websocket::async_teardown(role, s.next_layer(), std::forward<Handler>(handler));
}

}  // namespace service
