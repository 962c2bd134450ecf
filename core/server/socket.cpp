/*
 * Gives Beast's blocking calls a socket with deadlines: reads and writes go through wait(), which
 * polls until the socket is ready, the deadline passes or an error comes.
 */
#include "core/server/socket.h"

#include <boost/asio/detail/socket_ops.hpp>
#include <boost/beast/core/error.hpp>

namespace service {

Socket::Socket(tcp::socket sock) : sock_(std::move(sock)) {
    error_code ec;
    sock_.non_blocking(true, ec);
    sock_.set_option(tcp::no_delay(true), ec);
}

bool Socket::wait(bool read, Clock::time_point deadline, error_code& ec) {
    namespace ops = net::detail::socket_ops;
    for (;;) {
        int ms = -1;
        if (deadline != Clock::time_point{}) {
            // Rounded up, so that 0.4 ms left polls for 1 ms and is not taken for a time-out
            // early. The cap below keeps the value within an int; a longer wait just polls again.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                ec = boost::beast::error::timeout;
                return false;
            }
            ms = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        std::unique_lock<std::mutex>* held = read ? heldWhileWaiting : nullptr;
        // Let go only while polling, and only for reads; it is held again before any return, as
        // the caller expects.
        if (held) held->unlock();
        error_code waitError;
        int ready = read ? ops::poll_read(sock_.native_handle(), 0, ms, waitError)
                         : ops::poll_write(sock_.native_handle(), 0, ms, waitError);
        if (held) held->lock();
        if (ready > 0) {
            ec = {};
            return true;
        }
        // A signal or an elapsed poll goes round again with the time left worked out anew.
        if (ready < 0 && waitError != net::error::interrupted) {
            ec = waitError;
            return false;
        }
    }
}

bool Socket::waitReadable(Clock::time_point deadline, error_code& ec) {
    return wait(true, deadline, ec);
}

void Socket::shutdown() {
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
}

void teardown(boost::beast::role_type, Socket& socket, error_code& ec) {
    socket.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    socket.next_layer().close(ec);
}

std::string addressText(const tcp::endpoint& endpoint) {
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace service
