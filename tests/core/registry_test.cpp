/*
 * Drives the service registry and its request routing through a running server, with plain HTTP
 * requests and WebSocket handshakes. A request's path is brought to its clean form, matched
 * against the registered paths, logged if it matched and then given to the handler. Services are
 * added while the server runs and are reachable at once. The last test does without the fixture,
 * because it needs a process in which no server is running.
 */
#include <gmock/gmock.h>

#include "server_fixture.h"

using namespace test;
using testing::Contains;
using testing::ElementsAre;
using testing::Pair;

namespace {

using RegistryTest = ServerTest;

TEST_F(RegistryTest, DisabledServiceAnswers404UntilEnabledAgain) {
    std::shared_ptr<HandlerCalls> calls = std::make_shared<HandlerCalls>();
    service::NewWebsocketService("offline_scanner", "/offscan", calls->recorder(), 1024, 4096);
    // The status is 1 for an enabled service, 0 for a disabled one and -1 for a name that isn't
    // registered.
    EXPECT_EQ(service::ServiceStatus("offline_scanner"), 1);

    service::DisableService("offline_scanner");
    EXPECT_EQ(service::ServiceStatus("offline_scanner"), 0);
    EXPECT_FALSE(service::HasEnableService("offline_scanner"));
    auto res = httpGet(port, "/offscan");
    ASSERT_TRUE(res);
    // A disabled service answers like a path that doesn't exist, so the client can't tell the two
    // apart.
    EXPECT_EQ(res->result(), http::status::not_found);
    EXPECT_EQ(res->body(), "");
    WsClient refused;
    // connect returns an error, so true means that the handshake failed. It gets the same 404,
    // which the client keeps in response.
    EXPECT_TRUE(refused.connect(port, "/offscan"));
    EXPECT_EQ(refused.response.result(), http::status::not_found);

    service::EnableService("offline_scanner");
    EXPECT_EQ(service::ServiceStatus("offline_scanner"), 1);
    WsClient client;
    EXPECT_FALSE(client.connect(port, "/offscan"));
    EXPECT_THAT(service::ServicesStatus(), Contains(Pair("offline_scanner", true)));
    EXPECT_THAT(service::ServicesName(), Contains("offline_scanner"));
}

TEST_F(RegistryTest, UnknownNamesAreMinusOneAndUntouched) {
    EXPECT_EQ(service::ServiceStatus("never_registered"), -1);
    // Switching an unknown name must not create an entry for it, which the status and the list of
    // names would show.
    service::EnableService("never_registered");
    service::DisableService("never_registered");
    EXPECT_EQ(service::ServiceStatus("never_registered"), -1);
    EXPECT_FALSE(service::HasEnableService("never_registered"));
    EXPECT_THAT(service::ServicesName(), testing::Not(Contains("never_registered")));
}

TEST_F(RegistryTest, UncleanPathsAreRedirectedToTheirCleanForm) {
    struct Case {
        const char* target;
        const char* location;
    };
    // Doubled slashes and dot segments go, and ".." can't climb above the root. "%2e%2e" is
    // decoded before the cleaning, so it counts as "..". The "%20" is escaped again in the
    // Location, and a closing slash and the query are kept.
    const Case cases[] = {
        {"//win", "/win"},
        {"/a/./b/../c", "/a/c"},
        {"/x//y/?q=1", "/x/y/?q=1"},
        {"/..", "/"},
        {"/%2e%2e/etc", "/etc"},
        {"/a/%20b/./", "/a/%20b/"},
    };
    for (auto& c : cases) {
        auto res = httpGet(port, c.target);
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->result(), http::status::moved_permanently) << c.target;
        EXPECT_EQ((*res)[http::field::location], c.location) << c.target;
    }
    // "zz" isn't hexadecimal, so the path can't be decoded and there is no clean form to redirect
    // to.
    auto bad = httpGet(port, "/%zz");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->result(), http::status::bad_request);
}

TEST_F(RegistryTest, OnlyMatchedRequestsAreLoggedBeforeTheirHandler) {
    memory = captureLog();  // without the server's start
    std::string path = unique("/logged");
    service::NewService(unique("logged"), path, [](service::Exchange& ex) {
        // Marks the handler's turn in the log. It has to be the second line, after the one for the
        // request.
        service::log.Infof("handler runs");
        ex.respond(service::Response{http::status::ok, 11, "hello"});
    });
    // A request that no service matches leaves no line, so the count of two further down belongs
    // to the hit alone.
    auto miss = httpGet(port, "/no/such/route");
    ASSERT_TRUE(miss);
    EXPECT_EQ(miss->result(), http::status::not_found);
    EXPECT_TRUE(memory->matching("incoming request").empty());

    auto hit = httpGet(port, path + "?x=1");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->result(), http::status::ok);
    EXPECT_EQ(hit->body(), "hello");
    auto lines = memory->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[INFO] "));
    EXPECT_NE(lines[0].find(": incoming request " + path + "?x=1 from 127.0.0.1:"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" \n"));
    EXPECT_NE(lines[1].find("handler runs"), std::string::npos);

    // A long target is cut, and the line still names the sender.
    std::string query(8000, 'q');
    ASSERT_TRUE(httpGet(port, path + "?" + query));
    auto logged = memory->matching("incoming request " + path + "?q");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_LT(logged[0].size(), 400u) << logged[0];
    EXPECT_NE(logged[0].find("more bytes) from 127.0.0.1:"), std::string::npos) << logged[0];
}

TEST_F(RegistryTest, ExactPathsAndLongerPrefixesWinWhateverTheOrderAdded) {
    std::string files = unique("/files");
    std::string early = unique("/early");
    std::string late = unique("/late");
    auto text = [](std::string body) {
        // body is copied into the handler, which runs long after the call that made it has
        // returned.
        return [body](service::Exchange& ex) { ex.respond(service::Response{http::status::ok, 11, body}); };
    };
    service::NewService(unique("early"), early, text("early"));
    // The short prefix is added before the exact path and the longer prefix that lie inside it, so
    // a search that took the first match would answer "files" for all three.
    service::NewResourceService(files, text("files"));
    service::NewService(unique("inner"), files + "/inner", text("inner"));
    service::NewResourceService(files + "/deep", text("deep"));
    service::NewService(unique("late"), late, text("late"));

    EXPECT_EQ(httpGet(port, early)->body(), "early");
    EXPECT_EQ(httpGet(port, files + "/a/b.txt")->body(), "files");
    EXPECT_EQ(httpGet(port, files + "/inner")->body(), "inner");
    // An exact path covers just itself, so "/inner/x" falls back to the prefix around it. The path
    // below early has no such prefix and gets a 404.
    EXPECT_EQ(httpGet(port, files + "/inner/x")->body(), "files");
    EXPECT_EQ(httpGet(port, files + "/deep/x")->body(), "deep");
    EXPECT_EQ(httpGet(port, late)->body(), "late");
    EXPECT_EQ(httpGet(port, early + "/sub")->result(), http::status::not_found);

    auto dump = service::DumpMux();
    // A resource service is registered without a name, so its entry in the dump has an empty one.
    EXPECT_THAT(dump, Contains("name:,path:" + files + ",subs:[]"));
}

TEST_F(RegistryTest, PlainRequestToAWebSocketPathTellsTheHandlerOnce) {
    std::shared_ptr<HandlerCalls> calls = std::make_shared<HandlerCalls>();
    std::string path = unique("/ws");
    service::NewWebsocketService(unique("ws"), path, calls->recorder(), 0, 0);
    // A GET without the upgrade fields can't become a WebSocket, so the client gets a 400.
    auto res = httpGet(port, path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result(), http::status::bad_request);
    auto got = calls->waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    // The handler learns of the failed handshake in a call that has no connection and no message,
    // just type -1 and an error. It must therefore check for a null connection before using it.
    EXPECT_FALSE(got[0].hasConn);
    EXPECT_EQ(got[0].type, -1);
    EXPECT_FALSE(got[0].err.empty());
    EXPECT_FALSE(got[0].message);
}

TEST_F(RegistryTest, BufferSizesOfZeroMean1024Bytes) {
    // Atomic, as the handler stores the sizes while this test reads them. Zero means that nothing
    // has been stored yet.
    auto readSize = std::make_shared<std::atomic<int>>(0), writeSize = std::make_shared<std::atomic<int>>(0);
    std::string path = unique("/sizes");
    auto s = service::NewWebsocketService(unique("sizes"), path,
                                          [readSize, writeSize](service::WsConnJson* conn, const Error&, int type, const std::string*) {
                                              // Type 0 is the call for the opening, so the sizes
                                              // are known without the client sending a message.
                                              if (type == 0) {
                                                  *readSize = conn->ReadBufferSize();
                                                  *writeSize = conn->WriteBufferSize();
                                              }
                                              return Error{};
                                          },
                                          0, 0);
    // Zero is replaced when the service is made, so its fields already show 1024 before a client
    // connects.
    EXPECT_EQ(s->readBufferSize, 1024);
    EXPECT_EQ(s->writeBufferSize, 1024);
    WsClient client;
    ASSERT_FALSE(client.connect(port, path));
    for (int i = 0; i < 500 && *readSize == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(*readSize, 1024);
    EXPECT_EQ(*writeSize, 1024);
    // Sizes other than zero are kept as given, each on its own: 1204 stays 1204.
    auto other = service::NewWebsocketService(unique("sizes"), unique("/sizes"), nullptr, 1024, 1204);
    EXPECT_EQ(other->writeBufferSize, 1204);
}

TEST(Registry, ShutdownWithoutServerDoesNothing) {
    EXPECT_FALSE(service::Serving());
    // Shutdown returns an error, so false means that stopping without a server counts as success.
    EXPECT_FALSE(service::Shutdown());
    EXPECT_EQ(service::ServingPort(), 0);
}

}  // namespace
