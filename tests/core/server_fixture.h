#pragma once
// The core's real server on an ephemeral loopback port, for one test.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/server/registry.h"
#include "tests/support/log_capture.h"
#include "tests/support/ws_client.h"

namespace test {

class ServerTest : public testing::Test {
protected:
    void SetUp() override {
        memory = captureLog();
        ASSERT_FALSE(service::ListenAndServe(":0"));
        port = service::ServingPort();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        service::SetServerTimeouts(std::chrono::seconds(15), std::chrono::seconds(15), std::chrono::seconds(60),
                                   std::chrono::seconds(15));
        service::Shutdown();
    }
    // A path no other test of this process uses.
    static std::string unique(const std::string& base) {
        static std::atomic<int> n{0};
        return base + std::to_string(++n);
    }

    std::shared_ptr<LogCapture> memory;
    unsigned short port = 0;
};

// A raw connection that writes what it is given and reports when the server
// closes it.
struct RawClient {
    explicit RawClient(unsigned short port) { socket.connect(tcp::endpoint(net::ip::address_v4::loopback(), port)); }
    void write(const std::string& bytes) { net::write(socket, net::buffer(bytes)); }
    // Everything until the server closes, or none when it stays open.
    std::optional<std::string> readToEnd(std::chrono::milliseconds limit) {
        std::string data;
        bool done = false;
        std::function<void()> next;
        char chunk[4096];
        next = [&] {
            socket.async_read_some(net::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
                data.append(chunk, n);
                if (ec) done = true;
                else next();
            });
        };
        next();
        if (!runFor(ioc, socket, done, limit)) return std::nullopt;
        return data;
    }
    net::io_context ioc;
    tcp::socket socket{ioc};
};

// The calls a WebSocket handler received, for tests to wait on.
struct HandlerCalls : std::enable_shared_from_this<HandlerCalls> {
    struct Call {
        bool hasConn;
        std::string err;
        int type;
        std::optional<std::string> message;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Call> calls;

    void add(Call c) {
        std::lock_guard g(lock);
        calls.push_back(std::move(c));
        changed.notify_all();
    }
    // Waits until n calls came (at most 5 s); a copy of them.
    std::vector<Call> waitFor(std::size_t n) {
        std::unique_lock lk(lock);
        changed.wait_for(lk, std::chrono::seconds(5), [&] { return calls.size() >= n; });
        return calls;
    }
    // Records every call; answers text messages with an echo, and "fail" with
    // an error. Connections may outlive a test, so the handler keeps this alive.
    service::WsHandlerFunction recorder() {
        return [self = shared_from_this()](service::WsConnJson* conn, const Error& err, int type, const std::string* message) -> Error {
            self->add({conn != nullptr, err.text(), type,
                 message ? std::optional<std::string>(*message) : std::nullopt});
            if (message && *message == "fail") return Error::make("handler failed");
            if (message) return conn->WriteMessage(type, "echo:" + *message);
            return {};
        };
    }
};

}  // namespace test
