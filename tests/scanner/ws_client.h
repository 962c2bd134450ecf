#pragma once
// A WebSocket client for the core's endpoints: connects over loopback, reads
// on a thread of its own into a queue, and waits for messages with a limit.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace scantest {

class WsClient {
public:
    // The status of an upgrade request alone, read as plain HTTP: the
    // WebSocket handshake does not hand back the response it refused.
    static int upgradeStatus(unsigned short port, const std::string& path) {
        namespace http = boost::beast::http;
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::socket s(ioc);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        http::request<http::empty_body> req{http::verb::get, path, 11};
        req.set(http::field::host, "127.0.0.1");
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_version, "13");
        req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        http::write(s, req);
        boost::beast::flat_buffer buf;
        http::response<http::string_body> res;
        boost::beast::error_code ec;
        http::read(s, buf, res, ec);
        return ec ? -1 : static_cast<int>(res.result_int());
    }

    // The HTTP status of a refused upgrade; 101 when connected.
    int connect(unsigned short port, const std::string& path) {
        namespace beast = boost::beast;
        boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port);
        ws_.next_layer().connect(ep);
        beast::websocket::response_type res;
        beast::error_code ec;
        ws_.handshake(res, "127.0.0.1:" + std::to_string(port), path, ec);
        if (ec) return upgradeStatus(port, path);
        read();
        // Every later operation runs on this one thread: the stream is not shared.
        io_ = std::thread([this] { ioc_.run(); });
        return 101;
    }
    ~WsClient() {
        if (io_.joinable()) {
            drop();
            work_.reset();
            ioc_.stop();
            io_.join();
        }
    }

    boost::beast::error_code send(const std::string& text, bool binary = false) {
        return onIo([&](auto done) {
            ws_.binary(binary);
            ws_.async_write(boost::asio::buffer(text), [done](auto ec, std::size_t) { done(ec); });
        });
    }
    std::optional<std::string> recv(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::unique_lock l(lock_);
        if (!changed_.wait_for(l, wait, [&] { return !messages_.empty(); })) return std::nullopt;
        auto m = std::move(messages_.front());
        messages_.pop_front();
        return m;
    }
    // A close frame, as a page that closes its socket sends.
    void close() {
        onIo([&](auto done) { ws_.async_close(boost::beast::websocket::close_code::normal, done); });
    }
    // The connection ends without a close frame.
    void drop() {
        onIo([&](auto done) {
            boost::beast::error_code ec;
            ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
            ws_.next_layer().close(ec);
            done(ec);
        });
    }
    // True once the server ended the connection.
    bool waitEnded(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::unique_lock l(lock_);
        return changed_.wait_for(l, wait, [&] { return ended_; });
    }

private:
    template <class Op>
    boost::beast::error_code onIo(Op op) {
        std::promise<boost::beast::error_code> result;
        boost::asio::post(ioc_, [&] { op([&](boost::beast::error_code ec) { result.set_value(ec); }); });
        return result.get_future().get();
    }

    void read() {
        ws_.async_read(buf_, [this](boost::beast::error_code ec, std::size_t) {
            std::lock_guard l(lock_);
            if (ec) {
                ended_ = true;
                changed_.notify_all();
                return;
            }
            messages_.push_back(boost::beast::buffers_to_string(buf_.data()));
            buf_.consume(buf_.size());
            changed_.notify_all();
            read();
        });
    }

    boost::asio::io_context ioc_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{ioc_.get_executor()};
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{ioc_};
    boost::beast::flat_buffer buf_;
    std::thread io_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> messages_;
    bool ended_ = false;
};

}  // namespace scantest
