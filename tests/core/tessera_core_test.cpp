// tessera-core as a program: switches, service selection, start and stop.
#include <gmock/gmock.h>

#include <signal.h>

#include "jdoc/container.h"
#include "tests/support/program.h"
#include "tests/support/ws_client.h"

using namespace test;

namespace {

std::vector<std::string> runningServices(unsigned short port) {
    WsClient c;
    if (c.connect(port, "/man")) return {};
    c.send(R"({"cmd":"list","id":"1"})");
    auto reply = c.read();
    if (!reply) return {};
    return jdoc::MustParseJSON(*reply).GetStringSlice({"data"}).value;
}

TEST(TesseraCore, RunsTheChosenServicesUntilTerminated) {
    for (int sig : {SIGTERM, SIGINT}) {
        Program p({"--port=:0", "--sman=1", "--db"});
        unsigned short port = listeningPort(p);
        ASSERT_NE(port, 0);
        EXPECT_THAT(runningServices(port), testing::ElementsAre("service_manager"));
        p.signal(sig);
        EXPECT_THAT(p.rest(), testing::HasSubstr("tessera-core stopped"));
        EXPECT_EQ(p.wait(), 0);
    }
}

TEST(TesseraCore, DefaultModeRunsTheManagerAmongTheDefaults) {
    Program p({"--port=:0", "--db="});
    unsigned short port = listeningPort(p);
    ASSERT_NE(port, 0);
    EXPECT_THAT(runningServices(port), testing::Contains("service_manager"));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

TEST(TesseraCore, ExplicitModeWithoutTheManagerHasNoManager) {
    Program p({"--port=:0", "--win=1"});
    unsigned short port = listeningPort(p);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(runningServices(port).empty());
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

TEST(TesseraCore, BusyPortAndBadSwitchesEndWithAnError) {
    net::io_context ioc;
    tcp::acceptor other(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    Program busy({"--port=:" + std::to_string(other.local_endpoint().port()), "--sman=1"});
    std::string out = busy.rest();
    EXPECT_EQ(busy.wait(), 1);
    EXPECT_THAT(out, testing::HasSubstr("65530端口被占用,无法启动系统."));

    Program bad({"--prot=:1"});
    EXPECT_THAT(bad.rest(), testing::HasSubstr("unknown argument --prot=:1"));
    EXPECT_EQ(bad.wait(), 2);

    Program help({"--port=:0", "--help"});
    EXPECT_THAT(help.rest(), testing::HasSubstr("usage: tessera-core"));
    EXPECT_EQ(help.wait(), 0);
}

}  // namespace
