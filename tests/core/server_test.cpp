/*
 * Drives the real server over loopback sockets to pin down its limits and its ending: which
 * address it listens on, when slow or idle connections are dropped, what broken requests are
 * answered, and what shutdown waits for. Tests that need short timeouts set them before
 * connecting, and the fixture's TearDown puts the usual ones back. Raw clients are used where the
 * bytes or the closing of the connection matter, and httpGet where only the response does.
 */
#include <gtest/gtest.h>

#include "server_fixture.h"

using namespace test;
using namespace std::chrono_literals;

namespace {

using ServerBehaviour = ServerTest;

TEST_F(ServerBehaviour, ListensOnLoopbackOnly) {
    net::io_context ioc;
    tcp::socket s(ioc);
    beast::error_code ec;
    // Any address of this host other than 127.0.0.1 must not reach the core.
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.2"), port), ec);
    EXPECT_TRUE(ec);
    EXPECT_TRUE(service::ListenAndServe(":0")) << "a second server";
    EXPECT_TRUE(service::ListenAndServe(":99999"));
}

TEST_F(ServerBehaviour, RequestThatNeverFinishesItsHeadersIsDropped) {
    // Only the first limit is cut to 300 ms. readToEnd waits 10 s, far longer than all four, so an
    // empty optional means the connection was kept.
    service::SetServerTimeouts(300ms, 1s, 1s, 1s);
    RawClient slow(port);
    // The last header line has no line end, so the request stays incomplete.
    slow.write("GET /never HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    auto end = slow.readToEnd(10s);
    ASSERT_TRUE(end) << "the server kept the connection";
    EXPECT_EQ(*end, "");
    auto other = httpGet(port, "/still/served");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->result(), http::status::not_found);
}

TEST_F(ServerBehaviour, IdleKeptAliveConnectionsEnd) {
    service::SetServerTimeouts(1s, 1s, 300ms, 1s);
    RawClient client(port);
    // HTTP/1.1 keeps a connection open by default, so readToEnd can finish only once the server
    // ends the idle connection.
    client.write("GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto end = client.readToEnd(10s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->starts_with("HTTP/1.1 404 Not Found\r\n")) << *end;
}

TEST_F(ServerBehaviour, MalformedRequestsGetAnErrorStatus) {
    RawClient garbage(port);
    garbage.write("NOT HTTP AT ALL\r\n\r\n");
    auto end = garbage.readToEnd(10s);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->starts_with("HTTP/1.1 400 Bad Request\r\n")) << *end;

    RawClient huge(port);
    huge.write("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n");
    auto big = huge.readToEnd(10s);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->starts_with("HTTP/1.1 431 ")) << *big;
}

TEST_F(ServerBehaviour, ShutdownWaitsForARunningRequest) {
    std::string path = unique("/slow");
    // Set inside the handler, so that Shutdown is called only when the request is truly running.
    std::atomic<bool> entered{false};
    service::NewService(unique("slow"), path, [&](service::Exchange& ex) {
        entered = true;
        std::this_thread::sleep_for(300ms);
        ex.respond(service::Response{http::status::ok, 11, "finished"});
    });
    std::optional<http::response<http::string_body>> res;
    std::thread request([&] { res = httpGet(port, path); });
    while (!entered) std::this_thread::sleep_for(5ms);
    // A connection that never sends anything must not hold up the shutdown.
    RawClient idle(port);
    EXPECT_FALSE(service::Shutdown());
    request.join();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body(), "finished");
    EXPECT_EQ((*res)[http::field::connection], "close");
    EXPECT_FALSE(httpGet(port, path));
}

TEST_F(ServerBehaviour, HandlerExceptionsBecome500) {
    std::string path = unique("/throws");
    service::NewService(unique("throws"), path, [](service::Exchange&) { throw std::runtime_error("bad handler"); });
    auto res = httpGet(port, path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result(), http::status::internal_server_error);
    // A further request shows that the server outlived the exception.
    auto head = httpGet(port, "/nothing", http::verb::head);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->result(), http::status::not_found);
}

}  // namespace
