/*
 * Follows WebSocket connections from the upgrade to their end, from both sides: what the client
 * reads, and which calls the service's handler received. The handler gets type 0 on connecting, 1
 * or 2 for a text or binary message, and -1 at the end or on refusal, and HandlerCalls records
 * them from the server's threads. Tests therefore wait for a total number of calls before looking
 * at single entries. The call counts are cumulative over all connections a test makes to the same
 * service.
 */
#include <gmock/gmock.h>

#include <thread>

#include "core/server/limits.h"
#include "tests/support/portable.h"
#include "server_fixture.h"

using namespace test;

namespace {

class WebSocketTest : public ServerTest {
protected:
    void SetUp() override {
        // The base class starts the server and sets the port, so it has to run first. The path is
        // new for each test because registered services outlast it.
        ServerTest::SetUp();
        path = unique("/echo");
        service::NewWebsocketService(unique("echo"), path, calls->recorder(), 1024, 4096);
    }
    // Must be owned by a shared_ptr, as recorder() calls shared_from_this().
    std::shared_ptr<HandlerCalls> calls = std::make_shared<HandlerCalls>();
    std::string path;
};

TEST_F(WebSocketTest, HandlerSeesConnectedMessagesAndTheEnd) {
    {
        WsClient client;
        ASSERT_FALSE(client.connect(port, path));
        ASSERT_TRUE(client.send("hello"));
        EXPECT_EQ(client.read(), "echo:hello");
        ASSERT_TRUE(client.send("bin", true));
        EXPECT_EQ(client.read(), "echo:bin");
        // The echo goes back with the type it came in, so the last message read was binary.
        EXPECT_FALSE(client.ws.got_text());
        EXPECT_TRUE(client.close());
    }
    // Four calls: connected, "hello", "bin" and the end.
    auto got = calls->waitFor(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].type, 0);
    EXPECT_TRUE(got[0].hasConn);
    EXPECT_EQ(got[1].type, 1);
    EXPECT_EQ(got[1].message, "hello");
    EXPECT_EQ(got[2].type, 2);
    EXPECT_EQ(got[3].type, -1);
    EXPECT_TRUE(got[3].hasConn);
    EXPECT_EQ(got[3].err, service::ErrClosedByPeer().text());
    EXPECT_FALSE(memory->matching("Get Ws Connection ").empty());
    // a page that closes its socket is no error
    EXPECT_TRUE(memory->matching("[ERROR]").empty()) << memory->matching("[ERROR]")[0];

    WsClient dropped;
    ASSERT_FALSE(dropped.connect(port, path));
    // The connection goes away without a close frame, which the handler sees as a read error and
    // not as a normal end.
    dropped.drop();
    // The four earlier calls plus connected and the end make six, so the end is at index 5.
    got = calls->waitFor(6);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[5].type, -1);
    EXPECT_NE(got[5].err, service::ErrClosedByPeer().text());
    auto readError = memory->matching("read data error " + got[5].err);
    ASSERT_FALSE(readError.empty());
    EXPECT_TRUE(readError[0].starts_with("[ERROR] "));

#ifndef _WIN32  // wine turns a reset into an end of file, as for a dropped connection
    // A reset by the peer counts as the page closing its socket. Connected, "hello" and the end
    // bring the total from six to nine, and the single read error in the log is still the one from
    // the dropped connection.
    WsClient reset;
    ASSERT_FALSE(reset.connect(port, path));
    ASSERT_TRUE(reset.send("hello"));
    EXPECT_EQ(reset.read(), "echo:hello");
    reset.reset();
    got = calls->waitFor(9);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[8].type, -1);
    EXPECT_EQ(got[8].err, service::ErrClosedByPeer().text());
    EXPECT_EQ(memory->matching("read data error ").size(), 1u) << "a reset is logged as an error";
#endif
}

TEST_F(WebSocketTest, HandlerErrorClosesTheConnection) {
    WsClient client;
    ASSERT_FALSE(client.connect(port, path));
    ASSERT_TRUE(client.send("fail"));
    // The handler returned an error for "fail", so no echo comes, only a close frame with the
    // normal code.
    EXPECT_FALSE(client.read());
    EXPECT_EQ(client.lastError, websocket::error::closed);
    EXPECT_EQ(client.ws.reason().code, websocket::close_code::normal);
    // The error ends only its own connection; the service goes on serving others.
    WsClient next;
    ASSERT_FALSE(next.connect(port, path));
    ASSERT_TRUE(next.send("again"));
    EXPECT_EQ(next.read(), "echo:again");
}

TEST_F(WebSocketTest, OriginsOutsideTheCoreAndTheStartPageAreRefused) {
    std::string own = "http://127.0.0.1:" + std::to_string(port);
    // Both loopback names are accepted with the server's port, and scheme and host are compared
    // without regard to case.
    for (auto origin : {own, "http://localhost:" + std::to_string(port), std::string("HTTP://LOCALHOST:") + std::to_string(port)}) {
        WsClient client;
        EXPECT_FALSE(client.connect(port, path, origin)) << origin;
    }
    WsClient evil;
    EXPECT_TRUE(evil.connect(port, path, "http://evil.example"));
    EXPECT_EQ(evil.response.result(), http::status::forbidden);
    // Three accepted clients give two calls each, connected and the end, and the refusal gives
    // one: seven. The connections end independently, so the refusal is searched for by its missing
    // connection, not by its position.
    auto got = calls->waitFor(7);
    auto refused = std::find_if(got.begin(), got.end(), [](auto& c) { return !c.hasConn; });
    ASSERT_NE(refused, got.end());
    EXPECT_EQ(refused->type, -1);
    EXPECT_NE(refused->err.find("origin not allowed"), std::string::npos);

    service::SetStartPageOrigin(service::OriginOf("http://Pages.Example:8080/app/index.html?x#y"));
    WsClient page;
    EXPECT_FALSE(page.connect(port, path, "http://pages.example:8080"));
    // The port is part of an origin, so 8081 on the same host is refused.
    WsClient otherPort;
    EXPECT_TRUE(otherPort.connect(port, path, "http://pages.example:8081"));
    service::SetStartPageOrigin("");
}

TEST(Origin, OfUrls) {
    struct Case {
        const char* url;
        const char* origin;
    };
    // Default ports are dropped (80 for http, 443 for https) and others kept. User and password
    // are removed, the host is put in lower case, and an IPv6 address keeps its brackets. URLs
    // without a web host give an empty origin.
    const Case cases[] = {
        {"http://127.0.0.1:65530/offline", "http://127.0.0.1:65530"},
        {"https://Example.COM/a", "https://example.com"},
        {"http://example.com:80/", "http://example.com"},
        {"https://example.com:443", "https://example.com"},
        {"http://user:pw@host:81/p", "http://host:81"},
        {"http://[::1]:8080/x", "http://[::1]:8080"},
        {"file:///home/page.html", ""},
        {"about:blank", ""},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(service::OriginOf(c.url), c.origin) << c.url;
}

TEST_F(WebSocketTest, WritesFromOtherTasksNeverInterleaveWithReading) {
    std::string pushPath = unique("/push");
    // Shared because the detached thread may still use the flag after the handler has returned.
    auto pushed = std::make_shared<std::atomic<bool>>(false);
    service::NewWebsocketService(unique("push"), pushPath,
                                 [pushed](service::WsConnJson* conn, const Error&, int type, const std::string* message) {
                                     if (type == 0) {
                                         // The handler gets a raw pointer, so the thread needs a
                                         // share of the connection to keep it alive while pushing.
                                         auto keep = conn->shared_from_this();
                                         std::thread([keep, pushed] {
                                             for (int i = 0; i < 300; ++i) keep->WriteMessage(1, "push " + std::to_string(i));
                                             *pushed = true;
                                         }).detach();
                                     }
                                     // Runs while the other thread is pushing, so two threads
                                     // write to the same connection.
                                     if (message) return conn->WriteMessage(1, "reply " + *message);
                                     return Error{};
                                 },
                                 1024, 1024);
    WsClient client;
    ASSERT_FALSE(client.connect(port, pushPath));
    int pushes = 0, replies = 0;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(client.send(std::to_string(i)));
        // Pings make the server send pongs as well, so control frames join the pushes and replies.
        client.ws.ping({});
    }
    while (pushes < 300 || replies < 100) {
        auto m = client.read();
        ASSERT_TRUE(m) << pushes << " " << replies;
        // The two streams may mix in any order, but each must arrive complete and in its own
        // sequence. A torn or reordered frame would break the comparison with the running number.
        if (m->starts_with("push ")) EXPECT_EQ(*m, "push " + std::to_string(pushes++));
        else EXPECT_EQ(*m, "reply " + std::to_string(replies++));
    }
    EXPECT_TRUE(*pushed);
}

TEST_F(WebSocketTest, AnotherTaskMayCloseAConnectionWhileItReads) {
#ifdef _WIN32
    GTEST_SKIP() << "under wine the pending read never ends when another task closes the connection";
#endif
    // Hides the fixture's member, so that only the calls of this service are counted.
    auto calls = std::make_shared<HandlerCalls>();
    auto record = calls->recorder();
    std::string closePath = unique("/closing");
    service::NewWebsocketService(unique("closing"), closePath,
                                 [record](service::WsConnJson* conn, const Error& err, int type, const std::string* m) {
                                     if (type == 0) {
                                         std::thread([keep = conn->shared_from_this()] {
                                             // The pause lets the handler return and the
                                             // connection settle into its read, which is the state
                                             // this test is about.
                                             std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                             keep->WriteControl(service::CloseMessage, "bye");
                                             keep->Close();
                                         }).detach();
                                     }
                                     return record(conn, err, type, m);
                                 },
                                 1024, 1024);
    WsClient client;
    ASSERT_FALSE(client.connect(port, closePath));
    EXPECT_FALSE(client.read());
    // Connected and the end: closing from another thread must still bring the handler its last
    // call.
    auto got = calls->waitFor(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].type, -1);
}

TEST_F(WebSocketTest, AFrameOfTheLargestSizeIsServed) {
    if (test_support::underWine())
        GTEST_SKIP() << "wine carries 64 MiB over loopback through its server a piece at a time: minutes, "
                        "and every other program under the same server waits";
    WsClient big;
    ASSERT_FALSE(big.connect(port, path));
    // 0 lifts the client's own message limit, whose default in Beast is below the size of this
    // reply.
    big.ws.read_message_max(0);
    // Sixteen bytes under the maximum leave room for the five of "echo:", so the reply ends 11
    // bytes below it.
    std::string frame(service::limits::MaxMessageBytes - 16, 'a');
    ASSERT_TRUE(big.send(frame));
    auto reply = big.read(std::chrono::seconds(30));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), frame.size() + 5);
}

TEST_F(WebSocketTest, InvalidFramesStayWithinTheirConnection) {
    WsClient bad;
    ASSERT_FALSE(bad.connect(port, path));
    // 0xff never occurs in valid UTF-8, so this text frame breaks the protocol. The explicit
    // length covers the two bytes and the nine characters after them.
    ASSERT_TRUE(bad.send(std::string("\xff\xfe not text", 11)));
    EXPECT_FALSE(bad.read());
    EXPECT_EQ(bad.ws.reason().code, websocket::close_code::bad_payload);

    WsClient after;
    ASSERT_FALSE(after.connect(port, path));
    ASSERT_TRUE(after.send("still here"));
    EXPECT_EQ(after.read(), "echo:still here");
}

// A client frame: masked, as clients must send them.
std::string clientFrame(unsigned char opcode, const std::string& payload) {
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    // The first byte holds the final-fragment bit and the opcode, the second the mask bit and the
    // length: "first" as text gives 0x81 0x85. Payloads must stay at 125 bytes or less, as larger
    // length values announce an extended length field.
    std::string frame = {char(0x80 | opcode), char(0x80 | payload.size())};
    frame.append(mask, 4);
    // Each byte is XORed with the mask byte at its position modulo 4; the server undoes it the
    // same way.
    for (std::size_t i = 0; i < payload.size(); ++i) frame += char(payload[i] ^ mask[i % 4]);
    return frame;
}

TEST_F(WebSocketTest, FramesSentWithTheUpgradeRequestAreRead) {
    RawClient raw(port);
    // This frame has 12 bytes: two of header, four of mask, six of payload. Cutting it after five
    // splits the mask itself, so the server must join what came with the request to what it reads
    // later.
    std::string second = clientFrame(1, "second");
    // The first frame and part of the second come in the request's packet.
    raw.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
              clientFrame(1, "first") + second.substr(0, 5));
    // The close frame carries status 1000 (0x03e8) in network byte order, the normal closure.
    raw.write(second.substr(5) + clientFrame(8, "\x03\xe8"));
    auto got = raw.readToEnd(std::chrono::seconds(5));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->starts_with("HTTP/1.1 101 ")) << *got;
    auto first = got->find("echo:first"), then = got->find("echo:second");
    EXPECT_NE(first, std::string::npos) << *got;
    EXPECT_NE(then, std::string::npos) << *got;
    EXPECT_LT(first, then);
    raw.socket.close();  // the server's side of the close waits for it
    // Connected, the two messages and the end. The local name hides the member, hence the this->
    // on the right.
    auto calls = this->calls->waitFor(4);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].message, "first");
    EXPECT_EQ(calls[2].message, "second");
    EXPECT_EQ(calls[3].err, service::ErrClosedByPeer().text());
}

TEST_F(WebSocketTest, ShutdownClosesConnectionsGoingAway) {
    WsClient client;
    ASSERT_FALSE(client.connect(port, path));
    ASSERT_TRUE(client.send("before"));
    EXPECT_EQ(client.read(), "echo:before");
    // The client must be reading during the shutdown, because Beast answers a close frame only
    // from within a read.
    std::thread reader([&] { EXPECT_FALSE(client.read()); });
    ASSERT_FALSE(service::Shutdown());
    reader.join();
    EXPECT_EQ(client.lastError, websocket::error::closed);
    EXPECT_EQ(client.ws.reason().code, websocket::close_code::going_away);
    EXPECT_FALSE(service::Serving());
    WsClient late;
    EXPECT_TRUE(late.connect(port, path));
    // Connected, "before" and the end: a shutdown also brings the handler its final call.
    auto got = calls->waitFor(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].type, -1);
}

}  // namespace
