/*
 * Sends each WebSocket message back unchanged using blocking calls; the first request for the port
 * starts one accepting thread, which gives every connection a detached thread of its own.
 */
#include "echo_server.h"

#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace bench {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

void echo(tcp::socket socket) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    beast::flat_buffer buffer;
    while (!ec) {
        ws.read(buffer, ec);
        if (ec) break;
        ws.text(ws.got_text());
        ws.write(buffer.data(), ec);
        // A read appends to the buffer, so without this the next echo would begin with the
        // previous message.
        buffer.consume(buffer.size());
    }
}

}  // namespace

unsigned short echoServerPort() {
    // Never destroyed: the echo threads run on until the process ends.
    static net::io_context& ioc = *new net::io_context;
    // Port 0 lets the system choose. The acceptor already listens once constructed, so clients may
    // connect before the thread accepts.
    static tcp::acceptor& acceptor = *new tcp::acceptor(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    static const bool started = [] {
        std::thread([] {
            for (;;) {
                tcp::socket socket(ioc);
                beast::error_code ec;
                acceptor.accept(socket, ec);
                if (!ec) std::thread(echo, std::move(socket)).detach();
            }
        }).detach();
        return true;
    }();
    (void)started;
    return acceptor.local_endpoint().port();
}

}  // namespace bench
