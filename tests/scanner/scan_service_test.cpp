/*
 * Tests the scanner service from the client's end: a WebSocket client sends text commands to a
 * real server, and the effects are read from replies, device outputs, the log and the current
 * scanner set. Scans travel the other way, from a pushed report or a pipe line to a DATA message
 * carrying the scanner's index. The server and the current set are shared by the whole process, so
 * each test drops the set when it ends. Since many commands have no success reply, tests send a
 * malformed command afterwards and take its error reply as proof that the earlier ones were
 * handled.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/server/registry.h"
#include "core/api/lifecycle.h"
#include "core/services/scanner/scanner_service.h"
#include "core/services/manager/manager_service.h"
#include "platform/hid_fake.h"
#include "sim_pipe.h"
#include "support.h"
#include "tests/support/log_capture.h"
#include "tests/support/portable.h"
#include "tests/support/ws_client.h"

using namespace std::chrono_literals;
using platform::hid::FakeHid;
using scantest::report;
using test::WsClient;
namespace fs = std::filesystem;

namespace {

struct Server {
    bool registeredByName = false;
    unsigned short port = 0;
};

// The real server on an ephemeral port, once per process, with "scanner"
// registered by name as the service manager does it.
const Server& server() {
    // A function-local static, so the setup runs on the first call only. The port is read after
    // listening starts, because with ":0" the system picks it then. The offline station is
    // registered but disabled, since /scan answers 404 while it is enabled.
    static Server s = [] {
        core::waitInit();
        Server s;
        s.registeredByName = core::registerService("scanner");
        service::NewService("offline_scanner", "/offscan", [](service::Exchange&) {});
        service::DisableService("offline_scanner");
        EXPECT_FALSE(service::ListenAndServe(":0"));
        s.port = service::ServingPort();
        return s;
    }();
    return s;
}

std::vector<uint8_t> outputOf(const core::Command& c) {
    auto [r, err] = core::GetCommand(c);
    return {r.begin(), r.end()};
}

struct ScanService : ::testing::Test {
    FakeHid fake;
    std::shared_ptr<test::LogCapture> log = test::captureLog();

    // Runs before the members are destroyed, so the scanners are dropped while the fake they came
    // from still exists. Disabling the station here restores /scan even if a test stopped halfway.
    void TearDown() override {
        service::DisableService("offline_scanner");
        core::DropScanners();
    }
    std::unique_ptr<WsClient> connect() {
        auto ws = std::make_unique<WsClient>();
        EXPECT_EQ(ws->connect(server().port, "/scan"), std::nullopt);
        return ws;
    }
    // Answered at once, so every command sent before it was answered by nothing.
    static void expectNothingMore(WsClient& ws) {
        // "?" is not a number, so this gets an error reply whether or not scanners are running,
        // and no device is told anything.
        ws.send("TIMEOUT:?");
        EXPECT_EQ(ws.read(), "ERROR COMMAND ERROR OF ID");
    }
};

TEST_F(ScanService, RegisteredByNameThroughTheServiceManager) {
    EXPECT_TRUE(server().registeredByName);
    EXPECT_EQ(service::ServiceStatus("scanner"), 1);
    // A name can be registered once; the second attempt reports false.
    EXPECT_FALSE(core::registerService("scanner"));
}

TEST_F(ScanService, StartStreamsScansAndPromptsReachTheScanners) {
    auto a = fake.addScanner();
    auto b = fake.addScanner();
    auto ws = connect();
    ws->send("START");
    ASSERT_TRUE(a->waitOutputs(2));
    EXPECT_EQ(a->outputs()[0], outputOf(core::C_VOICE_0));
    EXPECT_EQ(a->outputs()[1], outputOf(core::S_OPEN_LIGHT_WHITE));
    // Bytes 5 and 6 hold the text length, low byte first: 0x03 0x00 is 3, so the text is the next
    // three bytes, "123". The resize pads the report with zeros to its full 1025 bytes.
    std::vector<uint8_t> example = {0x00, 0x55, 0xAA, 0x30, 0x00, 0x03, 0x00, 0x31, 0x32, 0x33};
    example.resize(1025);
    a->push(example);
    EXPECT_EQ(ws->read(), "DATA:0:123");
    b->push(report("二维码"));
    EXPECT_EQ(ws->read(), "DATA:1:二维码");

    struct Case {
        const char* cmd;
        core::Command voice;
        // Whether each scanner should get the prompt. An index picks one scanner; no index, or -1,
        // means both.
        bool toA, toB;
    } cases[] = {
        {"SUCCESS:0", core::C_VOICE_1, true, false},
        {"FAIL", core::C_VOICE_2, true, true},
        {"TIMEOUT:+1", core::C_VOICE_3, false, true},
        {"SUCCESS:-1", core::C_VOICE_1, true, true},
        {"SUCCESSFUL", core::C_VOICE_1, true, true},  // a prefix is enough
    };
    for (auto& c : cases) {
        // Counts are taken before sending, and the flags add 1 or 0 to them, so a prompt sent to
        // the wrong scanner fails the test just as a missing one does.
        size_t na = a->outputs().size(), nb = b->outputs().size();
        ws->send(c.cmd);
        expectNothingMore(*ws);
        ASSERT_EQ(a->outputs().size(), na + c.toA) << c.cmd;
        ASSERT_EQ(b->outputs().size(), nb + c.toB) << c.cmd;
        if (c.toA) {
            EXPECT_EQ(a->outputs().back(), outputOf(c.voice)) << c.cmd;
        }
        if (c.toB) {
            EXPECT_EQ(b->outputs().back(), outputOf(c.voice)) << c.cmd;
        }
    }

    ws->send("STOP");
    expectNothingMore(*ws);
    EXPECT_EQ(core::CurrentScanners(), nullptr);
    EXPECT_EQ(a->outputs().back(), outputOf(core::S_CLOSE_LIGHT));
}

TEST_F(ScanService, MalformedCommandsGetTheirReplies) {
    auto ws = connect();
    struct Case {
        const char* cmd;
        const char* reply;  // null: no reply
    } cases[] = {
        {"FAIL", "ERROR NOT START"},
        {"SUCCESS:3", "ERROR NOT START"},
        {"SUCCESS:x", "ERROR COMMAND ERROR OF ID"},
        {"SUCCESS:", "ERROR COMMAND ERROR OF ID"},
        {"FAIL:1.5", "ERROR COMMAND ERROR OF ID"},
        {"FAIL:+-1", "ERROR COMMAND ERROR OF ID"},
        {"TIMEOUT:99999999999", "ERROR COMMAND ERROR OF ID"},
        {"SUCCESS:1:2", "ERROR COMMAND ERROR"},
        {"start", nullptr},
        {"START ", nullptr},
        {"HELLO", nullptr},
    };
    for (auto& c : cases) {
        ws->send(c.cmd);
        if (c.reply) {
            EXPECT_EQ(ws->read(), c.reply) << c.cmd;
        }
    }
    expectNothingMore(*ws);
    ws->send("START", true);  // binary messages are ignored
    expectNothingMore(*ws);
    EXPECT_EQ(core::CurrentScanners(), nullptr);
}

TEST_F(ScanService, StartWithoutScannersThenAfterPlugging) {
    auto ws = connect();
    ws->send("START");
    EXPECT_EQ(ws->read(), "ERROR Get No devices find ");
    EXPECT_TRUE(log->waitFor("Open Scanner failed Get No devices find "));
    // The failed start left an empty set behind, so this one finds a set without devices and gets
    // a different error.
    ws->send("START");
    EXPECT_EQ(ws->read(), "ERROR Not Found Device");
    auto a = fake.addScanner();
    ws->send("START");  // the empty set is kept until STOP
    EXPECT_EQ(ws->read(), "ERROR Not Found Device");
    ws->send("STOP");
    ws->send("START");
    ASSERT_TRUE(a->waitOutputs(2));
    a->push(report("found"));
    EXPECT_EQ(ws->read(), "DATA:0:found");
}

TEST_F(ScanService, SecondStartKeepsDevicesAndIndexes) {
    fake.addScanner();
    auto b = fake.addScanner();
    auto ws = connect();
    ws->send("START");
    ASSERT_TRUE(b->waitOutputs(2));
    // Plugged in while a set exists. The second START restarts that set instead of building a new
    // one, so this scanner stays untouched and b keeps index 1.
    auto c = fake.addScanner();
    ws->send("START");
    ASSERT_TRUE(b->waitOutputs(6));  // light off (stop, then watcher), voice 0 and light on again
    EXPECT_EQ(b->outputs()[2], outputOf(core::S_CLOSE_LIGHT));
    b->push(report("same"));
    EXPECT_EQ(ws->read(), "DATA:1:same");
    EXPECT_TRUE(c->outputs().empty());  // plugged in later: not searched again
    EXPECT_EQ(core::CurrentScanners()->Indexes(), (std::vector<int>{0, 1}));
}

TEST_F(ScanService, UnplugDuringReadStopsReadingUntilTheNextStart) {
    auto a = fake.addScanner();
    auto b = fake.addScanner();
    auto ws = connect();
    ws->send("START");
    ASSERT_TRUE(b->waitOutputs(2));
    a->unplug();
    // Waiting for this line first ensures that the removal has been handled before b gets its
    // report.
    ASSERT_TRUE(log->waitFor("Error removed /dev/fake-scanner0 The device is not connected.\n"));
    b->push(report("waiting"));
    expectNothingMore(*ws);
    ws->send("START");
    // The report was not lost while reading was stopped: it stayed with the device, and the
    // restarted set delivers it under b's old index.
    EXPECT_EQ(ws->read(), "DATA:1:waiting");
    ws->send("SUCCESS:0");  // the removed index is unknown now; no reply
    expectNothingMore(*ws);
}

TEST_F(ScanService, CloseFrameClosesTheSetAndDroppedConnectionLeavesItRunning) {
    auto a = fake.addScanner();
    {
        auto ws = connect();
        ws->send("START");
        ASSERT_TRUE(a->waitOutputs(2));
        // Ends the connection without a close frame, unlike close() further down. The set survives
        // this, so a later client can prompt the same scanners without a START.
        ws->drop();
    }
    a->push(report("into the void"));
    auto ws = connect();
    ws->send("FAIL");
    ASSERT_TRUE(a->waitOutputs(3));
    EXPECT_EQ(a->outputs()[2], outputOf(core::C_VOICE_2));
    EXPECT_NE(core::CurrentScanners(), nullptr);

    ws->close();
    ASSERT_TRUE(a->waitOutputs(4));
    EXPECT_EQ(a->outputs()[3], outputOf(core::S_CLOSE_LIGHT));
    // The light-off write may be seen before the set is cleared, so this polls for about a second.
    for (int i = 0; i < 100 && core::CurrentScanners(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(core::CurrentScanners(), nullptr);
}

TEST_F(ScanService, CommandEndsAtTheFirstZeroByte) {
    auto a = fake.addScanner();
    auto ws = connect();
    // The explicit length of 10 (5 + 1 + 4) keeps the zero byte and what follows; built from the
    // literal alone, the string would end at "START".
    ws->send(std::string("START\0junk", 10));
    ASSERT_TRUE(a->waitOutputs(2));
    ws->send("STOP" + std::string(2000, '\0'));
    expectNothingMore(*ws);
    EXPECT_EQ(core::CurrentScanners(), nullptr);
}

TEST_F(ScanService, ClosedWhileTheStationIsEnabled) {
    auto a = fake.addScanner();
    auto ws = connect();
    ws->send("START");
    ASSERT_TRUE(a->waitOutputs(2));
    service::EnableService("offline_scanner");
    WsClient refused;
    // connect() returns a reason on failure, so a true value here means the connection was
    // refused.
    EXPECT_TRUE(refused.connect(server().port, "/scan"));
    EXPECT_EQ(refused.response.result_int(), 404);
    EXPECT_EQ(core::CurrentScanners(), nullptr);
    EXPECT_EQ(a->outputs().back(), outputOf(core::S_CLOSE_LIGHT));
    service::DisableService("offline_scanner");
    WsClient again;
    EXPECT_EQ(again.connect(server().port, "/scan"), std::nullopt);
}

// End to end with simulated scanners on named pipes.
struct SimScan : ::testing::Test {
    std::string dir = test_support::makeTempDir("scan-e2e-");
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string s0 = scantest::simPipe(dir, "s0"), s1 = scantest::simPipe(dir, "s1");
    std::shared_ptr<test::LogCapture> log = test::captureLog();

    void SetUp() override { test_support::setEnv("TESSERA_SIM_SCANNER", s0 + ":" + s1); }
    void TearDown() override {
        // The scanners go first, so that their pipes are no longer in use when the folder is
        // removed.
        core::DropScanners();
        test_support::unsetEnv("TESSERA_SIM_SCANNER");
        fs::remove_all(base::fsPath(dir));
    }
    void scan(const std::string& pipe, const std::string& line) {
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on and is
        // marked as failed.
        ASSERT_EQ(scantest::feed(pipe, line + "\n"), std::nullopt);
    }
};

TEST_F(SimScan, StartDataPromptsAndStop) {
    WsClient ws;
    ASSERT_EQ(ws.connect(server().port, "/scan"), std::nullopt);
    ws.send("START");
    std::string told0 = "simulated scanner " + s0, told1 = "simulated scanner " + s1;
    // Once the second scanner's light is logged, the first one's voice must be there already, so
    // that is checked without waiting. Feeding starts only after this, when the devices are open.
    ASSERT_TRUE(log->waitFor(told1 + ": light white on"));
    EXPECT_TRUE(log->has(told0 + ": voice 0"));
    scan(s1, "https://example.test/sign?c=42");
    EXPECT_EQ(ws.read(), "DATA:1:https://example.test/sign?c=42");
    scan(s0, "first");
    scan(s0, "second");
    EXPECT_EQ(ws.read(), "DATA:0:first");
    EXPECT_EQ(ws.read(), "DATA:0:second");

    // TIMEOUT has no index and goes to both scanners; only the second one's log line is awaited.
    for (auto [cmd, told] : {std::pair{"SUCCESS:0", told0 + ": voice 1"}, {"FAIL:1", told1 + ": voice 2"},
                             {"TIMEOUT", told1 + ": voice 3"}}) {
        ws.send(cmd);
        EXPECT_TRUE(log->waitFor(told)) << cmd;
    }
    ws.send("STOP");
    EXPECT_TRUE(log->waitFor(told0 + ": light off"));
    for (int i = 0; i < 100 && core::CurrentScanners(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(core::CurrentScanners(), nullptr);
}

}  // namespace
