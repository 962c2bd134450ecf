#pragma once
// Test helpers: a temporary database folder, and a WebSocket client of the
// core's real server on an ephemeral loopback port.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/srv/lifecycle.h"
#include "jdoc/container.h"

// Points dbRoot at a fresh folder for the test and removes it afterwards.
class TempRoot : public ::testing::Test {
protected:
    void SetUp() override {
        core::waitInit();
        char tmpl[] = "/tmp/db-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = std::string(tmpl) + "/";
        saved = core::dbRoot;
        core::dbRoot = root;
    }
    void TearDown() override {
        core::dbRoot = saved;
        std::filesystem::remove_all(root);
    }
    std::string root, saved;
};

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

    // The next message as text; fails the test when none comes in time.
    std::string read(std::chrono::seconds limit = std::chrono::seconds(30)) {
        boost::beast::get_lowest_layer(ws).non_blocking(false);
        timeval tv{static_cast<time_t>(limit.count()), 0};
        setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        boost::beast::flat_buffer buf;
        boost::beast::error_code ec;
        ws.read(buf, ec);
        if (ec) {
            ADD_FAILURE() << "no message: " << ec.message();
            return "";
        }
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
