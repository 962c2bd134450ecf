#pragma once
// A WebSocket client of the core's real server, as a page would connect.
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <string>

// A page's connection to a WebSocket endpoint of the core.
class WsClient {
public:
    WsClient(unsigned short port, const std::string& path = "/db") : ws(ioc) {
        namespace net = boost::asio;
        net::ip::tcp::resolver resolver(ioc);
        net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        ws.handshake("127.0.0.1:" + std::to_string(port), path);
        ws.text(true);
    }

    void send(const std::string& frame) { ws.write(boost::asio::buffer(frame)); }

    // The next message as text, or a text in angle brackets telling why none came.
    std::string read(std::chrono::seconds limit = std::chrono::seconds(30)) {
        boost::beast::get_lowest_layer(ws).non_blocking(false);
        timeval tv{static_cast<time_t>(limit.count()), 0};
        setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        boost::beast::flat_buffer buf;
        boost::beast::error_code ec;
        ws.read(buf, ec);
        if (ec) return "<no message: " + ec.message() + ">";
        return boost::beast::buffers_to_string(buf.data());
    }

    // Sends a frame and returns the reply's text.
    std::string call(const std::string& frame) {
        send(frame);
        return read();
    }

    void close() {
        boost::beast::error_code ec;
        ws.close(boost::beast::websocket::close_code::normal, ec);
    }

private:
    boost::asio::io_context ioc;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
};
