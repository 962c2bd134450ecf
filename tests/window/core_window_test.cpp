// The core's window operations through its exports and through /win on the
// real server, on the recording window manager.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/server/registry.h"
#include "core/api/core.h"
#include "core/services/window/window_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/ws_client.h"
#include "with_cursor.h"

using namespace platform;
using namespace test;
using Calls = std::vector<std::string>;

namespace {

// The core keeps its window handle, drag and topmost state for the whole process, and the fake is
// shared too. Each test therefore has to bring both back to a known start instead of building new
// ones.
struct CoreWindow : ::testing::Test {
    FakeWindowManager& wm = fakeWindowManager();
    std::shared_ptr<LogCapture> log;

    void SetUp() override {
        log = captureLog();
        const auto s = withCursor({500, 400});
        // The order matters. The first reset and the handle let drop and restore run, which end a
        // drag or a topmost left by an earlier test. The second reset then wipes the calls and
        // changes those two commands made on the fake.
        wm.reset(s);
        coreSetHwnd(reinterpret_cast<void*>(FakeWindowManager::window));
        coreRunWindowCommand("drop");
        coreRunWindowCommand("restore");
        wm.reset(s);
    }
};

TEST_F(CoreWindow, UsesTheProcessWindowManager) {
    // the core reads the screen once, from the recording double
    EXPECT_EQ(&windowManager(), &fakeWindowManager());
    // The size matches the fake's screen, and the later rows that leave the screen depend on it.
    EXPECT_EQ(core::windowOps().mx, 1920);
    EXPECT_EQ(core::windowOps().my, 1080);
}

TEST_F(CoreWindow, RunWindowCommand) {
    struct Case {
        std::string line;
        int result;
        Calls calls;
    } cases[] = {
        {"max", 1, {"PostMessage(0x112,0xF030,0)"}},
        {"maxx", 0, {}},
        {"MAX", 0, {}},
        {"", 0, {}},
        {"max|extra", 1, {"PostMessage(0x112,0xF030,0)"}},
        {"move|130", 1, {}},
        {"move|1|2|3", 1, {}},
        {"move|a|b", 0, {}},
        {"move|12x|80", 0, {}},
        {"move| 12|80", 0, {}},
        {"move|99999999999|80", 0, {}},
        {"drag", 1, {"GetCursorPos"}},
        {"move|530|410", 1, {"GetWindowRect", "MoveWindow(130,110,800,600,false)", "SetCursorPos(530,410)"}},
        {"move|+531|-1", 1, {"GetWindowRect", "SetCursorPos(530,410)"}},
        {"drop", 1, {}},
        {"move|600|600", 1, {}},
        {std::string(100000, 'x'), 0, {}},
        {"\xe6\x9c\x80\xe5\xa4\xa7|1|2", 0, {}},
    };
    // The rows run in order on one state, so moving a row changes the results after it. Until the
    // drag row a well-formed move returns 1 yet calls nothing; the result says the line was
    // accepted, not that the window moved. After the drag from (500,400), the move to (530,410)
    // shifts the window by 30 and 10. The next one has y = -1, off the screen, so the cursor is
    // put back to (530,410).
    for (const auto& c : cases) {
        // The cut keeps the 100000 character row from flooding a failure message.
        SCOPED_TRACE(c.line.substr(0, 30));
        wm.takeCalls();
        EXPECT_EQ(coreRunWindowCommand(c.line.c_str()), c.result);
        EXPECT_EQ(wm.takeCalls(), c.calls);
    }
    // The text is matched with its blank before the line end, and shows the command split into
    // words.
    EXPECT_NE(log->text().find("window command  [move 530 410] \n"), std::string::npos);
}

TEST_F(CoreWindow, RunSchemeCommandLowerCasesAndSplitsAtSlashes) {
    struct Case {
        std::string url;
        Calls calls;
    } cases[] = {
        {"window://MAX", {"PostMessage(0x112,0xF030,0)"}},
        {"WINDOW://min", {"PostMessage(0x112,0xF020,0)"}},
        {"window://local/max", {}},  // the first piece is the command
        {"window://move/120/80", {}},  // no drag yet
        {"window://drag", {"GetCursorPos"}},
        {"window://move/530", {}},
        {"window://move/x/80", {}},
        {"window://Move/530/410", {"GetWindowRect", "MoveWindow(130,110,800,600,false)", "SetCursorPos(530,410)"}},
        {"window://window://drop", {}},
        {"window://move/600/600", {}},
        {"", {}},
        {"window://\xc3\x84max/" + std::string(50000, '/'), {}},
    };
    // These rows share one drag as well. The one with the doubled prefix makes no call of its own,
    // but it does carry out the drop: the move to (600,600) after it would otherwise shift the
    // window.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 30));
        wm.takeCalls();
        // This export returns nothing, so the recorded calls are the only sign of what was done.
        coreRunSchemeCommand(c.url.c_str());
        EXPECT_EQ(wm.takeCalls(), c.calls);
    }
    EXPECT_NE(log->text().find("window scheme command  [move 530 410] \n"), std::string::npos);
}

TEST_F(CoreWindow, NothingWithoutAWindow) {
    // Clearing the handle lasts beyond this test, which is why the fixture sets it again before
    // each one.
    coreSetHwnd(nullptr);
    // A known command gives 0 here as well, so 0 does not only mean an unknown word.
    EXPECT_EQ(coreRunWindowCommand("max"), 0);
    coreRunSchemeCommand("window://max");
    EXPECT_EQ(wm.takeCalls(), Calls{});
    const std::string text = log->text();
    EXPECT_NE(text.find("scheme command [max] not set window handler of 0x0 \n"), std::string::npos) << text;
}

// Messages of a connection are handled in order: once a binary echo is
// back, every text before it has been carried out.
void sync(WsClient& c) {
    // The second argument makes the message binary. A failed assertion below leaves only this
    // helper; the calling test runs on.
    c.send("sync", true);
    ASSERT_TRUE(c.read());
}

// Adds the running server to the core's fixture. The base set-up must come first, so that the
// window state is clean before a connection can send commands.
struct WinService : CoreWindow {
    unsigned short port = 0;
    void SetUp() override {
        CoreWindow::SetUp();
        // A negative status leads to the registration; the check keeps later tests in the same
        // process from repeating it.
        if (service::ServiceStatus("window") < 0) coreUseApiServer();
        // Port 0 lets the system choose a free port, so the real number has to be asked for
        // afterwards.
        ASSERT_FALSE(service::ListenAndServe(":0"));
        port = service::ServingPort();
    }
    void TearDown() override { service::Shutdown(); }
};

TEST_F(WinService, TextMessagesCarryCommands) {
    EXPECT_EQ(service::ServiceStatus("window"), 1);
    WsClient c;
    ASSERT_FALSE(c.connect(port, "/win"));
    struct Case {
        std::string text;
        Calls calls;
    } cases[] = {
        {"win:max", {"PostMessage(0x112,0xF030,0)"}},
        {"win:maxx", {}},
        {"WIN:max", {}},
        {"win:move|120|80", {}},  // no drag yet
        {std::string("win:min\0win:max", 15), {"PostMessage(0x112,0xF020,0)"}},
        {"win:dragging", {"GetCursorPos"}},
        {"win:move|120", {}},
        {"win:move|a|80", {}},
        {"win:move|530|410|7", {"GetWindowRect", "MoveWindow(130,110,800,600,false)", "SetCursorPos(530,410)"}},
        {"win:drop", {}},
        {"win:move|600|600", {}},
        {std::string(1024, ' ') + "win:max", {}},  // beyond the one read
        {"win:restore" + std::string(2000, '\0'), {"PostMessage(0x112,0xF120,0)"}},
        {"win:\xe6\x9c\x80\xe5\xa4\xa7", {}},
    };
    // Rows build on each other through the drag state. The row with a zero byte inside is given
    // its length, 7 + 1 + 7 = 15, so that both commands are sent; only the one before the zero is
    // carried out. Trailing zeros after restore do no harm for the same reason.
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.text.substr(0, 20));
        // The first sync lets the row before finish, so its calls are cleared and not counted
        // here; the second waits for this row's own calls.
        sync(c);
        wm.takeCalls();
        c.send(cs.text);
        sync(c);
        EXPECT_EQ(wm.takeCalls(), cs.calls);
    }
}

TEST_F(WinService, DifferencesFromTheClient) {
    WsClient c;
    ASSERT_FALSE(c.connect(port, "/win"));
    // nonetop always re-applies, topmost or not
    c.send("win:nonetop");
    sync(c);
    EXPECT_EQ(wm.takeCalls(), (Calls{"GetWindowRect", "SetWindowPos(-2,100,100,800,600,0x40)"}));
    // fullscreen and restore: the rectangle comes back, the frame stays off
    c.send("win:fullscreen");
    c.send("win:restore");
    // One sync covers both commands, since they went over the same connection in order.
    sync(c);
    EXPECT_EQ(wm.state().rect, (Rect{100, 100, 900, 700}));
    EXPECT_EQ(wm.state().style, ws::FRAMELESS);
    EXPECT_FALSE(wm.state().topmost);
}

TEST_F(WinService, BinaryMessagesComeBackUpTo1024Bytes) {
    WsClient c;
    ASSERT_FALSE(c.connect(port, "/win"));
    // The length is given because the bytes hold a zero; the echo goes by length and returns all
    // five.
    c.send(std::string("ab\0cd", 5), true);
    auto m = c.read();
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, std::string("ab\0cd", 5));
    EXPECT_TRUE(c.ws.got_binary());
    std::string big(3000, 'z');
    c.send(big, true);
    m = c.read();
    ASSERT_TRUE(m);
    // Of 3000 bytes the first 1024 come back, and the rest is not echoed in this message.
    EXPECT_EQ(*m, big.substr(0, 1024));
    EXPECT_EQ(wm.takeCalls(), Calls{});
}

TEST_F(WinService, ConnectionsEndCleanly) {
    {
        WsClient c;
        ASSERT_FALSE(c.connect(port, "/win"));
        c.ws.close(websocket::close_code::normal);
    }
    {
        WsClient c;
        ASSERT_FALSE(c.connect(port, "/win"));
        // Closing the TCP socket below the websocket layer skips the closing handshake.
        c.ws.next_layer().close();  // gone without a close frame
    }
    // a plain request is no upgrade: logged, no crash, and the service goes on
    {
        net::io_context ioc;
        tcp::socket s(ioc);
        s.connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
        std::string req = "GET /win HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        net::write(s, net::buffer(req));
        beast::error_code ec;
        std::string reply;
        // Reads until the server closes the connection, which the request asks for. The end
        // arrives as an error code, so it is taken in and the reply is checked instead.
        net::read(s, net::dynamic_buffer(reply), ec);
        EXPECT_NE(reply.find("HTTP/1.1 4"), std::string::npos) << reply;
    }
    WsClient c;
    ASSERT_FALSE(c.connect(port, "/win"));
    c.send("win:max");
    sync(c);
    EXPECT_TRUE(wm.state().maximized);
    // The log line may come later than the reply, so it is waited for, up to 100 times 10 ms,
    // about one second.
    for (int i = 0; i < 100 && log->text().find("ws connection error") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(log->text().find("ws connection error"), std::string::npos);
}

}  // namespace
