// Every test runs in a process of its own (ctest), as the registry is the process's.
#include <gmock/gmock.h>

#include "core/api/core.h"
#include "core/services/manager/manager_service.h"
#include "server_fixture.h"

using namespace test;

namespace {

// Puts a manager and a scanner service into a known, enabled state and opens a connection to the
// manager, so each test starts by sending frames.
class ServiceManagerTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Status -1 means the name is not registered, 0 disabled and 1 enabled. The check avoids
        // registering a name twice when tests share a process, and the enable calls undo what an
        // earlier test disabled.
        if (service::ServiceStatus("service_manager") == -1) core::RegisterServiceManagerService();
        service::EnableService("service_manager");
        // No handler is needed, as the tests only look at this service's status.
        if (service::ServiceStatus("scanner") == -1) service::NewService("scanner", "/scan", nullptr);
        service::EnableService("scanner");
        // Must come after the manager is enabled, since a disabled one answers the upgrade with
        // 404.
        ASSERT_FALSE(client.connect(port, "/man"));
    }
    // Gives none when sending fails as well as when no reply comes, so comparing with an expected
    // text fails in both cases.
    std::optional<std::string> ask(const std::string& frame) {
        if (!client.send(frame)) return std::nullopt;
        return client.read();
    }
    WsClient client;
};

TEST_F(ServiceManagerTest, ListAndStatusFrames) {
    auto list = ask(R"({"cmd":"LIST","id":"1"})");
    ASSERT_TRUE(list);
    auto frame = jdoc::MustParseJSON(*list);
    EXPECT_EQ(frame.GetString({"id"}).value, "1");
    EXPECT_THAT(frame.GetStringSlice({"data"}).value, testing::UnorderedElementsAre("scanner", "service_manager"));
    EXPECT_FALSE(frame.Exists({"status"}));

    // A request without an id is answered with an empty one, and the states stand beside it at the
    // top level of the reply.
    EXPECT_EQ(ask(R"({"cmd":"status"})"), R"({"id":"","scanner":true,"service_manager":true})");
    auto trace = memory->matching("Get man command {\"cmd\":\"status\"} from 127.0.0.1:");
    EXPECT_EQ(trace.size(), 1u);
}

TEST_F(ServiceManagerTest, EnableAndDisableByName) {
    EXPECT_EQ(ask(R"({"cmd":"disable","service":"scanner","id":"2"})"), R"({"id":"2","status":true})");
    EXPECT_EQ(service::ServiceStatus("scanner"), 0);
    // A disabled service stays in the status reply as false; it does not vanish.
    EXPECT_EQ(ask(R"({"cmd":"status","id":"3"})"), R"({"id":"3","scanner":false,"service_manager":true})");
    EXPECT_EQ(ask(R"({"cmd":"Enable","service":"scanner","id":"4"})"), R"({"id":"4","status":true})");
    EXPECT_EQ(service::ServiceStatus("scanner"), 1);
    // The reply is true even for an unknown name, and the name is not registered by it, as the -1
    // below shows.
    EXPECT_EQ(ask(R"({"cmd":"enable","service":"nosuch","id":"5"})"), R"({"id":"5","status":true})");
    EXPECT_EQ(service::ServiceStatus("nosuch"), -1);
}

TEST_F(ServiceManagerTest, BadFramesGetTheFormatErrorAndUnknownCommandsNothing) {
    // In turn: no service, an empty service, no command, and a command that is not a string. The
    // id is still echoed in the error.
    const char* bad[] = {
        R"({"cmd":"enable","id":"6"})",
        R"({"cmd":"disable","service":"","id":"6"})",
        R"({"service":"scanner","id":"6"})",
        R"({"cmd":5,"id":"6"})",
    };
    for (auto frame : bad) EXPECT_EQ(ask(frame), R"({"id":"6","message":"command format error","status":false})") << frame;
    // Nothing is read for this frame. Had the server replied, the next ask would receive the
    // answer with id 3 instead of its own with id 7.
    ASSERT_TRUE(client.send(R"({"cmd":"reboot","id":"3"})"));
    EXPECT_EQ(ask(R"({"cmd":"status","id":"7"})"), R"({"id":"7","scanner":true,"service_manager":true})");
}

TEST_F(ServiceManagerTest, DisablingTheManagerKeepsThisConnection) {
    // Disabling only stops new upgrades. The open connection still takes commands, which is how
    // the manager gets enabled again here.
    EXPECT_EQ(ask(R"({"cmd":"disable","service":"service_manager","id":"1"})"), R"({"id":"1","status":true})");
    WsClient refused;
    EXPECT_TRUE(refused.connect(port, "/man"));
    EXPECT_EQ(refused.response.result(), http::status::not_found);
    EXPECT_EQ(ask(R"({"cmd":"enable","service":"service_manager","id":"2"})"), R"({"id":"2","status":true})");
    WsClient again;
    EXPECT_FALSE(again.connect(port, "/man"));
}

TEST(ServiceManager, ErrorValuesShareTheirTextButNotTheirIdentity) {
    EXPECT_EQ(core::ErrCmdFormat().text(), "command format error");
    EXPECT_EQ(core::ErrFormat().text(), "command format error");
    // Equality of errors goes by which error it is, so comparing texts cannot replace comparing
    // values.
    EXPECT_FALSE(core::ErrCmdFormat() == core::ErrFormat());
}

TEST(ServiceManager, RegisterByName) {
    EXPECT_FALSE(core::registerService("window"));
    EXPECT_FALSE(core::registerService("nosuch"));
    // Relies on a process in which nothing has registered the manager yet.
    ASSERT_EQ(service::ServiceStatus("service_manager"), -1);
    EXPECT_TRUE(core::registerService("service_manager"));
    EXPECT_EQ(service::ServiceStatus("service_manager"), 1);
    EXPECT_FALSE(core::registerService("service_manager"));
    service::DisableService("service_manager");
    // Registering succeeds again once the service is disabled, but it does not enable it: the
    // status stays 0.
    EXPECT_TRUE(core::registerService("service_manager"));
    EXPECT_EQ(service::ServiceStatus("service_manager"), 0);
}

// The caller owns the reply and must release it with free. A null reply becomes the text "null",
// so that all outcomes can be compared as strings.
std::string scheme(const char* url) {
    char* reply = coreRunServiceSchemeCommand(url);
    if (!reply) return "null";
    std::string text = reply;
    std::free(reply);
    return text;
}

// The lines form one sequence: each expectation depends on the state that the earlier commands
// left behind.
TEST(ServiceScheme, CommandsAndReplies) {
    EXPECT_EQ(scheme("service://running"), "[]");
    EXPECT_EQ(scheme("service://status/service_manager"), R"({"status":-1})");
    // Unlike the enable frame sent over the socket, this command reports false for a name that is
    // not registered.
    EXPECT_EQ(scheme("service://enable/service_manager"), R"({"status":false})");
    // Command and service name are both matched without regard to case.
    EXPECT_EQ(scheme("service://REGISTER/Service_Manager"), R"({"status":true})");
    EXPECT_EQ(scheme("service://register/service_manager"), R"({"status":false})");
    EXPECT_EQ(scheme("service://status/service_manager"), R"({"status":1})");
    EXPECT_EQ(scheme("service://running"), R"(["service_manager"])");
    EXPECT_EQ(scheme("service://disable/service_manager"), R"({"status":true})");
    EXPECT_EQ(scheme("service://STATUS/ALL"), R"({"service_manager":false})");
    EXPECT_EQ(scheme("service://status/all"), R"({"service_manager":false})");
    EXPECT_EQ(scheme("service://register/service_manager"), R"({"status":true})");
    EXPECT_EQ(scheme("service://status/service_manager"), R"({"status":0})");
    EXPECT_EQ(scheme("service://enable/service_manager/ignored"), R"({"status":true})");

    // Commands that lack a name, unknown commands and an empty command give no reply at all,
    // whereas a well-formed command that fails gives a status of false.
    const char* failing[] = {"service://enable", "service://status", "service://register", "service://disable",
                             "service://local/list", "service://reboot/now", "service://"};
    for (auto url : failing) EXPECT_EQ(scheme(url), "null") << url;
    EXPECT_EQ(scheme("service://register/window"), R"({"status":false})");
    EXPECT_EQ(scheme("service://enable/nosuch"), R"({"status":false})");
    // Lists names whether or not they are registered; only the manager is at this point.
    EXPECT_EQ(scheme("service://LIST"), R"(["service_manager","scanner","offline_scanner","database"])");
}

TEST(ServiceScheme, LargeStatusObjectsComeWhole) {
    for (int i = 0; i < 300; ++i) service::NewService("bulk_service_" + std::to_string(i), "/bulk" + std::to_string(i), nullptr);
    std::string all = scheme("service://status/all");
    auto parsed = jdoc::ParseJSON(all);
    ASSERT_FALSE(parsed.err) << all;
    // Exactly 300 holds only if nothing else was registered in this process.
    EXPECT_EQ(parsed.value.ChildrenMap().value.size(), 300u);
    EXPECT_NE(all.find(R"("bulk_service_299":true)"), std::string::npos);
}

}  // namespace
