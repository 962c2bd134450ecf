// The server's limits and its Host check, against the real server with
// inputs that well-behaved clients never send.
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "core/server/limits.h"
#include "server_fixture.h"

using namespace test;
using namespace std::chrono_literals;

namespace {

// Registers a recorder that answers a text with "echo:" and that text. A reply thus shows that a
// connection works, and calls shows what the handler was told.
class Limits : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        path = unique("/echo");
        service::NewWebsocketService(unique("echo"), path, calls->recorder(), 1024, 4096);
    }
    // The server started again with its connection limit lowered.
    void restartWithConnectionLimit(std::size_t most) {
        // The lowered limit is in force just while the server starts and is then put back, so the
        // tests rely on a running server keeping the limit it started with. The restart may bring
        // another port, so port is read again.
        service::Shutdown();
        service::SetConnectionLimit(most);
        ASSERT_FALSE(service::ListenAndServe(":0"));
        service::SetConnectionLimit(service::limits::MaxConnections);
        port = service::ServingPort();
    }
    // Uses a new connection, so it shows that the server still accepts clients and not just that
    // an old socket lives on.
    void expectStillServed() {
        WsClient other;
        ASSERT_FALSE(other.connect(port, path));
        ASSERT_TRUE(other.send("still"));
        EXPECT_EQ(other.read(), "echo:still");
    }
    std::shared_ptr<HandlerCalls> calls = std::make_shared<HandlerCalls>();
    std::string path;
};

// A masked text frame header that claims length bytes, with no payload.
std::string lyingHeader(std::uint64_t length) {
    // 0x81 is a final text frame. 0x80 | 127 sets the mask bit and announces a length of 8 bytes.
    std::string h = {char(0x81), char(0x80 | 127)};
    // The length goes out high byte first, from shift 56 down to shift 0.
    for (int shift = 56; shift >= 0; shift -= 8) h += char((length >> shift) & 0xFF);
    // These four bytes are the masking key that a client's frame must carry.
    return h + std::string("\x01\x02\x03\x04", 4);
}

TEST_F(Limits, MessagesOverTheLimitAreClosedWith1009FromTheirHeader) {
    std::vector<std::unique_ptr<WsClient>> liars;
    for (int i = 0; i < 6; ++i) {
        auto c = std::make_unique<WsClient>();
        ASSERT_FALSE(c->connect(port, path));
        // Written below the WebSocket layer, which would not send a header without its payload.
        // The header claims 1 << 30 bytes, so the server has to decide from it alone; waiting for
        // the payload would leave the read below without a close frame.
        net::write(c->ws.next_layer(), net::buffer(lyingHeader(1ull << 30)));
        liars.push_back(std::move(c));
    }
    for (auto& c : liars) {
        EXPECT_FALSE(c->read());
        EXPECT_EQ(c->ws.reason().code, websocket::close_code::too_big);
    }
    // one byte over, in fragments: the sum counts
    WsClient fragments;
    ASSERT_FALSE(fragments.connect(port, path));
    fragments.ws.auto_fragment(true);
    // With auto_fragment on, the write buffer's size decides where the message is cut into frames.
    fragments.ws.write_buffer_bytes(1 << 20);
    std::string over(service::limits::MaxMessageBytes + 1, 'x');
    // The result is ignored, as the server may close the connection while the message is still
    // being written.
    fragments.send(over);
    EXPECT_FALSE(fragments.read(30s));
    EXPECT_EQ(fragments.ws.reason().code, websocket::close_code::too_big);
    // the close frame may reach the client before the line is written
    for (int i = 0; i < 200 && memory->matching("closed with 1009").size() < 7; ++i) std::this_thread::sleep_for(10ms);
    // Six false headers and one fragmented message make seven.
    EXPECT_EQ(memory->matching("closed with 1009").size(), 7u);
    expectStillServed();
}

TEST_F(Limits, TheConnectionOverTheLimitGets503AndTheOthersStayServed) {
    restartWithConnectionLimit(3);
    WsClient open;
    ASSERT_FALSE(open.connect(port, path));
    // Together with open these reach the limit of three. They send nothing, so a connection counts
    // from its arrival and not from its first request.
    RawClient idle1(port), idle2(port);
    std::this_thread::sleep_for(100ms);  // the server has taken them in
    RawClient refused(port);
    // The refusal comes although this client has sent no request.
    auto answer = refused.readToEnd(5s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << *answer;
    EXPECT_FALSE(memory->matching("connections open, the most there may be").empty());

    ASSERT_TRUE(open.send("kept"));
    EXPECT_EQ(open.read(), "echo:kept");
    // "Connection: close" makes the server end the connection after its answer, which lets
    // readToEnd finish and frees one of the three places.
    idle1.write("GET /none HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    auto served = idle1.readToEnd(5s);
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->starts_with("HTTP/1.1 404 ")) << *served;
    // the place that went is taken again, once the server has let it go
    auto again = httpGet(port, "/none");
    // The client can see the end before the server has freed the place, so a 503 is tried again up
    // to 100 times, 10 ms apart.
    for (int i = 0; i < 100 && again && again->result() == http::status::service_unavailable; ++i) {
        std::this_thread::sleep_for(10ms);
        again = httpGet(port, "/none");
    }
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result(), http::status::not_found);
}

TEST_F(Limits, AClientThatDoesNotReadIsCutAndNoOtherIs) {
    std::string floodPath = unique("/flood");
    // Shared with the handler, which reports through it how many blocks were taken and why the
    // next one failed.
    auto result = std::make_shared<std::promise<std::pair<int, std::string>>>();
    service::NewWebsocketService(unique("flood"), floodPath,
                                 [result](service::WsConnJson* conn, const Error&, int, const std::string* m) {
                                     // A null message marks a call for the opening or the end of a
                                     // connection, so the flood starts with the client's "go".
                                     if (!m) return Error{};
                                     std::string block(1 << 20, 'f');
                                     int n = 0;
                                     Error err;
                                     while (n < 1000 && !(err = conn->WriteMessage(service::BinaryMessage, block))) ++n;
                                     result->set_value({n, err.text()});
                                     return Error{};
                                 },
                                 1024, 4096);
    WsClient sleeper;
    ASSERT_FALSE(sleeper.connect(port, floodPath));
    ASSERT_TRUE(sleeper.send("go"));
    // A future taken after set_value still yields the value, so it doesn't matter if the handler
    // has finished by now.
    auto future = result->get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto [written, err] = future.get();
    // The sleeper reads nothing, so blocks are taken just until the buffers on the way are full.
    // 64 blocks of 1 MiB are 64 MiB, far fewer than the 1000 tried.
    EXPECT_LT(written, 64);
    EXPECT_THAT(err, testing::HasSubstr("does not read"));
    EXPECT_EQ(memory->matching("does not read").size(), 1u);
    expectStillServed();
}

TEST_F(Limits, AClientThatStopsAnsweringPingsIsCut) {
    service::SetServerTimeouts(1s, 1s, 400ms, 1s);
    WsClient silent;  // never reads, so never answers a ping
    ASSERT_FALSE(silent.connect(port, path));
    // The first call is the opening. The second is the end that the cut brings, with type -1 and
    // an error.
    auto got = calls->waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].type, -1);
    EXPECT_FALSE(got[1].err.empty());

    // A client that reads answers the pings and is kept beyond the idle time.
    std::string latePath = unique("/late");
    service::NewWebsocketService(unique("late"), latePath,
                                 [](service::WsConnJson* conn, const Error&, int type, const std::string*) {
                                     if (type == 0) {
                                         // 1200 ms is longer than each of the timeouts set above,
                                         // so the connection lasts only because the client,
                                         // waiting in read, answers the pings.
                                         std::this_thread::sleep_for(1200ms);
                                         return conn->WriteMessage(service::TextMessage, "late");
                                     }
                                     return Error{};
                                 },
                                 1024, 4096);
    WsClient live;
    ASSERT_FALSE(live.connect(port, latePath));
    EXPECT_EQ(live.read(5s), "late");
}

TEST_F(Limits, AClientThatKeepsSendingIsNeverIdle) {
    service::SetServerTimeouts(1s, 1s, 400ms, 1s);
    // Messages closer than the idle time keep a client that reads nothing,
    // so answers no ping, connected.
    WsClient talker;
    ASSERT_FALSE(talker.connect(port, path));
    // Twelve messages 100 ms apart take 1.2 s, longer than each timeout set above, while the gaps
    // stay well below 400 ms.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(talker.send(std::to_string(i)));
        std::this_thread::sleep_for(100ms);
    }
    for (int i = 0; i < 12; ++i) EXPECT_EQ(talker.read(), "echo:" + std::to_string(i));

    // So do the pieces of one long message that arrives slowly.
    WsClient slow;
    ASSERT_FALSE(slow.connect(port, path));
    std::string payload(2000, 'p');
    // 126 announces a 16-bit length: 2000 is 0x07D0, sent as 0x07 and 0xD0. The four zero bytes
    // are the masking key; XOR with zero changes nothing, so the payload can be written as it is.
    std::string header = {char(0x81), char(0x80 | 126), char(payload.size() >> 8), char(payload.size() & 0xFF), 0, 0, 0, 0};
    net::write(slow.ws.next_layer(), net::buffer(header));
    // Twenty pieces of 100 bytes, 100 ms apart, keep one frame under way for 2 s.
    for (std::size_t at = 0; at < payload.size(); at += 100) {
        net::write(slow.ws.next_layer(), net::buffer(payload.substr(at, 100)));
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(slow.read(), "echo:" + payload);
}

TEST_F(Limits, HostMustNameTheCoreItself) {
    struct Case {
        std::string host;
        bool allowed;
    };
    std::string p = std::to_string(port);
    const Case cases[] = {
        {"127.0.0.1", true},     {"127.0.0.1:" + p, true}, {"localhost", true},      {"LocalHost:" + p, true},
        {"[::1]:" + p, true},    {"evil.example", false},  {"evil.example:" + p, false},
        {"127.0.0.1:1", false},  {"localhost.evil.example", false}, {"127.0.0.1.nip.io:" + p, false},
    };
    for (auto& c : cases) {
        RawClient client(port);
        client.write("GET /none HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
        auto answer = client.readToEnd(5s);
        ASSERT_TRUE(answer) << c.host;
        // 404 shows that the request passed the Host check and reached the routing, which has no
        // /none. 403 shows that it stopped before.
        EXPECT_TRUE(answer->starts_with(c.allowed ? "HTTP/1.1 404 " : "HTTP/1.1 403 ")) << c.host << ": " << *answer;
    }
    RawClient none(port);
    // HTTP/1.0 doesn't require a Host field, so this request is well formed and is still refused
    // for naming no host.
    none.write("GET /none HTTP/1.0\r\n\r\n");
    auto answer = none.readToEnd(5s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.0 403 ")) << *answer;

    RawClient upgrade(port);
    upgrade.write("GET " + path + " HTTP/1.1\r\nHost: evil.example:" + p +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    answer = upgrade.readToEnd(5s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 403 ")) << *answer;
    std::lock_guard l(calls->lock);
    EXPECT_TRUE(calls->calls.empty()) << "the handler heard of a refused host";
}

TEST_F(Limits, ManyConnectionsComeAndGoCleanly) {
    for (int i = 0; i < 1000; ++i) {
        WsClient c;
        ASSERT_FALSE(c.connect(port, path)) << i;
        // Odd rounds end with a closing handshake and even ones just drop the socket. Either way
        // the handler must get one call with type -1, which with the openings makes 2000 calls.
        if (i % 2) c.close();
        else c.drop();
    }
    auto got = calls->waitFor(2000);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](auto& c) { return c.type == -1; }), 1000);
    expectStillServed();
}

}  // namespace
