/*
 * Calls the functions that the core exports to the program around it and checks their effect on
 * core-wide state, the log and the server. The tests share a core that was started before them,
 * along with its log level, window handle and server, so a test that starts the server also stops
 * it. Where log lines matter, captureLog first points the shared logger at memory.
 */
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>

#include "core/api/core.h"
#include "core/api/lifecycle.h"
#include "core/services/database/db.h"
#include "core/services/files/assetfs.h"
#include "core/services/window/window_service.h"
#include "server_fixture.h"

using namespace test;
namespace fs = std::filesystem;

namespace {

// The suite's main started the core up with ./caches and ./logs.
TEST(Lifecycle, StartUpSetsTheCoreWideState) {
    core::waitInit();
    EXPECT_EQ(core::dbRoot, (fs::current_path() / "caches").string());
    EXPECT_TRUE(fs::is_directory(core::dbRoot));
    EXPECT_TRUE(fs::path(core::dbRoot).is_absolute());
    EXPECT_TRUE(fs::exists("./logs/logger.log"));
    // A default time point is the clock's epoch, so a different value shows that the timestamp was
    // set.
    EXPECT_NE(core::defaultFileTimestamp, std::chrono::system_clock::time_point{});
    EXPECT_TRUE(core::loggerCancel);
}

TEST(Exports, DebugLevelOutsideTheScaleIsTrace) {
    // The scale runs from 0 to 5. The values 6 and 7 lie above it and -1 below, and all three
    // become 0.
    const std::pair<int, int> cases[] = {{7, 0}, {-1, 0}, {5, 5}, {2, 2}, {0, 0}, {6, 0}};
    for (auto [given, level] : cases) {
        coreSetDebug(given);
        EXPECT_EQ(core::log.CurrentLevel(), level) << given;
    }
}

TEST(Exports, WindowHandleIsZeroUntilSet) {
    auto memory = captureLog();
    // Holds only in a process where no handle was set yet, so no earlier test may call
    // coreSetHwnd.
    EXPECT_EQ(coreGetHwnd(), nullptr);
    coreSetHwnd(reinterpret_cast<void*>(0x3a00007));
    EXPECT_EQ(coreGetHwnd(), reinterpret_cast<void*>(0x3a00007));
    EXPECT_EQ(core::win.load(), 0x3a00007u);
    EXPECT_EQ(memory->matching("called coreSetHwnd").size(), 1u);
    EXPECT_EQ(memory->matching("called coreGetHwnd").size(), 2u);
}

TEST(Exports, ShellLinesAreTraceLinesInTheirOwnForm) {
    auto memory = captureLog();
    coreConsoleLogger("page ready", "app.js", 42);
    coreLog("main.cc", 7, "OnStart", "value %s", "ok");
    coreEnableOfflineScanner();
    auto lines = memory->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("[TRACE] "));
    // The message begins with a newline, which puts the caller's own position on a line below the
    // logger's prefix.
    EXPECT_TRUE(lines[0].ends_with(": \n[app.js 42] page ready\n")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(": \nmain.cc:7 <OnStart>value ok\n")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("[DEBUG] "));
    EXPECT_TRUE(lines[2].ends_with(": will enable offline scan service\n"));
}

TEST(Exports, ServerStartsStopsAndReportsABusyPort) {
    auto memory = captureLog();
    EXPECT_EQ(coreIsServerStarted(), 0);
    // Port 0 lets the system choose a free port, which ServingPort then reports.
    ASSERT_EQ(coreStartServer(":0"), 0);
    EXPECT_EQ(coreIsServerStarted(), 1);
    unsigned short port = service::ServingPort();

    testing::internal::CaptureStderr();
    EXPECT_EQ(coreStartServer((":" + std::to_string(port)).c_str()), 1);
    std::string box = testing::internal::GetCapturedStderr();
    EXPECT_NE(box.find("65530端口被占用,无法启动系统.\n请检查是否已经启动本系统!"), std::string::npos) << box;
    EXPECT_NE(box.find("错误"), std::string::npos);

    coreStopServer();
    EXPECT_EQ(coreIsServerStarted(), 0);
    EXPECT_EQ(memory->matching("called coreStopServer").size(), 1u);

    // Another program holds the port.
    net::io_context ioc;
    // This acceptor knows nothing of the core, so the failure comes from the system and not from
    // the core's own started state.
    tcp::acceptor other(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    std::string busy = ":" + std::to_string(other.local_endpoint().port());
    testing::internal::CaptureStderr();
    EXPECT_EQ(coreStartServer(busy.c_str()), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(coreIsServerStarted(), 0);
    auto error = memory->matching("Can't listen on port \"" + busy + "\": ");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_TRUE(error[0].starts_with("[ERROR] "));
    // The wording of this error depends on the platform, so it is taken from the error code
    // instead of being written out.
    std::string inUse = boost::system::error_code(net::error::address_in_use).message();
    EXPECT_NE(error[0].find(inUse), std::string::npos) << error[0];
}

TEST(Exports, StartPageOriginMayConnect) {
    coreUseSMANServer();
    ASSERT_EQ(coreStartServer(":0"), 0);
    unsigned short port = service::ServingPort();
    WsClient before;
    // connect returns an error, so true means that the origin was refused.
    EXPECT_TRUE(before.connect(port, "/man", "http://kiosk.example:8080"));
    // Scheme, host and port of the start page make up the origin; the path plays no part. The
    // change reaches the server that is already running.
    coreSetStartPage("http://kiosk.example:8080/start/index.html");
    WsClient after;
    EXPECT_FALSE(after.connect(port, "/man", "http://kiosk.example:8080"));
    coreStopServer();
}

TEST(Exports, SchemeRepliesAreMallocedTextsOrNull) {
    char* reply = coreRunServiceSchemeCommand("service://list");
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, R"(["service_manager","scanner","offline_scanner","database"])");
    // The caller owns the returned text and must release it with free, not delete.
    std::free(reply);
    EXPECT_EQ(coreRunServiceSchemeCommand("service://local/list"), nullptr);
}

}  // namespace
