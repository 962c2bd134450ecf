#pragma once
// WebSocket and HTTP clients of the core's real server over loopback, with
// every wait bounded. Each runs its own io_context on the caller's thread
// only while an operation is pending, so tests may use the stream directly.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Runs the io_context until the operation that sets done has finished, or
// the time is up (then the socket is closed and false returned).
template <class Socket>
bool runFor(net::io_context& ioc, Socket& socket, const bool& done, std::chrono::milliseconds limit) {
    ioc.restart();
    ioc.run_for(limit);
    if (done) return true;
    beast::error_code ignored;
    socket.close(ignored);
    ioc.restart();
    ioc.run();
    return false;
}

class WsClient {
public:
    WsClient() = default;
    // Connected at once; a failure throws, which fails the test that made it.
    WsClient(unsigned short port, const std::string& path) {
        if (auto error = connect(port, path)) throw std::runtime_error("connect " + path + ": " + *error);
    }

    // Connects and upgrades; the error text when that fails. The server's
    // reply, refusals included, is left in response.
    std::optional<std::string> connect(unsigned short port, const std::string& path, const std::string& origin = {}) {
        beast::error_code ec;
        ws.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
        if (ec) return ec.message();
        ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            if (!origin.empty()) req.set(http::field::origin, origin);
        }));
        bool done = false;
        ws.async_handshake(response, "127.0.0.1:" + std::to_string(port), path, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        if (!runFor(ioc, ws.next_layer(), done, 5s)) return std::string("handshake timed out");
        if (ec) return ec.message();
        return std::nullopt;
    }

    bool send(std::string_view text, bool binary = false) {
        ws.binary(binary);
        beast::error_code ec;
        ws.write(net::buffer(text), ec);
        return !ec;
    }

    // The next message; none when the connection ended or nothing came in
    // time (a wait that runs out ends the connection).
    std::optional<std::string> read(std::chrono::milliseconds limit = 5s) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        bool done = false;
        ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        if (!runFor(ioc, ws.next_layer(), done, limit) || ec) {
            lastError = done ? ec : beast::error_code(net::error::timed_out);
            return std::nullopt;
        }
        return beast::buffers_to_string(buffer.data());
    }

    // Sends a frame and returns the reply, or a text in angle brackets
    // telling why none came.
    std::string call(std::string_view frame, std::chrono::milliseconds limit = 30s) {
        if (!send(frame)) return "<not sent>";
        auto reply = read(limit);
        return reply ? *reply : "<no message: " + lastError.message() + ">";
    }

    // A close frame, as a page that closes its socket sends; true once the
    // server answered it.
    bool close(std::chrono::milliseconds limit = 5s) {
        beast::error_code ec;
        bool done = false;
        ws.async_close(websocket::close_code::normal, [&](beast::error_code e) {
            ec = e;
            done = true;
        });
        return runFor(ioc, ws.next_layer(), done, limit) && !ec;
    }

    // The connection ends without a close frame.
    // Ends the connection with a reset, as Windows reports a page that closes.
    void reset() {
        beast::error_code ignored;
        ws.next_layer().set_option(net::socket_base::linger(true, 0), ignored);
        ws.next_layer().close(ignored);
    }

    void drop() {
        beast::error_code ignored;
        ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        ws.next_layer().close(ignored);
    }

    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    websocket::response_type response;
    beast::error_code lastError;
};

// One HTTP request on a new connection; the response, or none on failure.
inline std::optional<http::response<http::string_body>> httpGet(unsigned short port, const std::string& target,
                                                                http::verb verb = http::verb::get) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    beast::error_code ec;
    socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
    if (ec) return std::nullopt;
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.keep_alive(false);
    http::write(socket, req, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    if (verb == http::verb::head) parser.skip(true);
    bool done = false;
    http::async_read(socket, buffer, parser, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    if (!runFor(ioc, socket, done, 5s) || ec) return std::nullopt;
    return parser.release();
}

}  // namespace test
