// The window: scheme's grammar and its refusals.
#include <gtest/gtest.h>

#include "bridges/window_scheme.h"
#include "log_lines.h"
#include "with_cursor.h"

using namespace bridges;
using namespace platform;
using Calls = std::vector<std::string>;

namespace {

struct SchemeFixture : ::testing::Test {
    FakeWindowManager wm;
    // Built from the fake, so it has to be declared after it.
    WindowScheme ws{wm, FakeWindowManager::window};
    void SetUp() override { wm.setState(withCursor({100, 100})); }
    // Starts a drag at the fake's present cursor and forgets the call that made. A test must
    // therefore place the cursor first.
    void dragging() {
        ws.handle("window://local/drag");
        wm.takeCalls();
    }
};

TEST_F(SchemeFixture, CommandIsTheLastSegment) {
    struct Case {
        std::string url;
        Calls calls;
    } cases[] = {
        {"window://max", {"PostMessage(0x112,0xF030,0)"}},
        {"window://local/max", {"PostMessage(0x112,0xF030,0)"}},
        {"window://local/a/b/min", {"PostMessage(0x112,0xF020,0)"}},
        {"min", {"PostMessage(0x112,0xF020,0)"}},
        {"window://local/MAX", {}},
        {"window://local/max/", {}},
        {"window://local/maxx", {}},
        {"window://local/", {}},
        {"", {}},
        {"window://local/\xe6\x9c\x80\xe5\xa4\xa7", {}},
        {"window://local/max\xff", {}},
        {"window://local/" + std::string(100000, 'm') + "ax", {}},
    };
    // The command is whatever follows the last slash, so a trailing slash leaves it empty, and
    // text without a slash is taken whole. Case matters here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 40));
        wm.takeCalls();
        // An unknown command completes the request just as a known one does; only the recorded
        // calls tell them apart.
        EXPECT_EQ(ws.handle(c.url), SchemeOutcome::Complete);
        EXPECT_EQ(wm.takeCalls(), c.calls);
    }
}

TEST_F(SchemeFixture, MoveCoordinates) {
    struct Case {
        std::string cmd;
        SchemeOutcome outcome;
        Point cursor;  // where the drag's last position ends up
    } cases[] = {
        {"move|130|90", SchemeOutcome::Complete, {130, 90}},
        {"move| -0|+7", SchemeOutcome::Complete, {0, 7}},
        {"move|130abc|90xyz", SchemeOutcome::Complete, {130, 90}},
        {"move|1|2|3", SchemeOutcome::Complete, {1, 3}},  // x read from "1|2"
        {"xmovey|5|6", SchemeOutcome::Complete, {5, 6}},
        {"move|130", SchemeOutcome::Cancelled, {100, 100}},
        {"move", SchemeOutcome::Cancelled, {100, 100}},
        {"remove", SchemeOutcome::Cancelled, {100, 100}},
        {"move|a|b", SchemeOutcome::Cancelled, {100, 100}},
        {"move||90", SchemeOutcome::Cancelled, {100, 100}},
        {"move|130|", SchemeOutcome::Cancelled, {100, 100}},
        {"move|-|90", SchemeOutcome::Cancelled, {100, 100}},
        {"move|99999999999|90", SchemeOutcome::Cancelled, {100, 100}},
        {"move|" + std::string(5000, '9') + "|1", SchemeOutcome::Cancelled, {100, 100}},
        {"move|\xe4\xb8\x80|1", SchemeOutcome::Cancelled, {100, 100}},
    };
    // Any command with "move" inside it is treated as a move, so "remove" is cancelled for want of
    // coordinates and "xmovey|5|6" works. Numbers are read from the front and text after them is
    // ignored: "130abc" gives 130. In "move|1|2|3" y comes after the last bar, so the result is
    // (1,3). No digits or a value too large cancels.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd.substr(0, 40));
        // Back to (100,100) before the drag starts, since the drag takes its first position from
        // there. A cancelled row must leave exactly that point.
        wm.setState(withCursor({100, 100}));
        dragging();
        EXPECT_EQ(ws.handle("window://local/" + c.cmd), c.outcome);
        EXPECT_EQ(ws.state().last, c.cursor);
        EXPECT_EQ(wm.state().cursor, c.cursor);
    }
}

TEST_F(SchemeFixture, MoveNeedsADragAndStaysOnScreen) {
    EXPECT_EQ(ws.handle("window://local/move|130|90"), SchemeOutcome::Complete);
    EXPECT_EQ(wm.takeCalls(), Calls{});
    // a parse error fails the request even without a drag
    EXPECT_EQ(ws.handle("window://local/move|130"), SchemeOutcome::Cancelled);

    dragging();
    EXPECT_EQ(ws.handle("window://local/move|130|90"), SchemeOutcome::Complete);
    // From (100,100) to (130,90) is 30 right and 10 up, which takes the window's corner to the
    // same point.
    EXPECT_EQ(wm.state().rect, (Rect{130, 90, 930, 690}));
    // off the screen: the cursor goes back, the request still completes
    EXPECT_EQ(ws.handle("window://local/move|1921|90"), SchemeOutcome::Complete);
    EXPECT_EQ(wm.state().cursor, (Point{130, 90}));
    EXPECT_EQ(wm.state().rect, (Rect{130, 90, 930, 690}));
    EXPECT_EQ(ws.handle("window://local/move|1920|90"), SchemeOutcome::Complete);
    // The refused move left the last position at (130,90), so x = 1920 adds 1790 to the left side,
    // 130 + 1790 = 1920. The edge itself still counts as on the screen.
    EXPECT_EQ(wm.state().rect, (Rect{1920, 90, 2720, 690}));

    // the screen is read again on every request
    auto s = wm.state();
    // With 1920 remembered from before, x = 3000 would be refused; it is accepted because the new
    // width is used.
    s.screenWidth = 4000;
    wm.setState(s);
    EXPECT_EQ(ws.handle("window://local/move|3000|90"), SchemeOutcome::Complete);
    EXPECT_EQ(ws.state().screenWidth, 4000);
    EXPECT_EQ(wm.state().cursor, (Point{3000, 90}));

    ws.handle("window://local/drop");
    EXPECT_EQ(ws.handle("window://local/move|100|100"), SchemeOutcome::Complete);
    // After the drop a move completes but leaves the cursor alone.
    EXPECT_EQ(wm.state().cursor, (Point{3000, 90}));
}

TEST_F(SchemeFixture, NonetopIsRefusedUnlessTopmost) {
    EXPECT_EQ(ws.handle("window://local/nonetop"), SchemeOutcome::Refused);
    EXPECT_EQ(wm.takeCalls(), Calls{});
    EXPECT_EQ(ws.handle("window://local/topmost"), SchemeOutcome::Complete);
    EXPECT_TRUE(wm.state().topmost);
    EXPECT_EQ(ws.handle("window://local/nonetop"), SchemeOutcome::Complete);
    EXPECT_FALSE(wm.state().topmost);
    EXPECT_FALSE(ws.state().top);
    // Undoing topmost also clears the handler's own flag, so a second nonetop is refused again.
    EXPECT_EQ(ws.handle("window://local/nonetop"), SchemeOutcome::Refused);
}

TEST_F(SchemeFixture, LogLines) {
    LogCapture log;
    ws.handle("window://local/drag");
    ws.handle("window://local/xmove|1|2");
    ws.handle("window://local/drop");
    ws.handle("window://local/maxx");
    ws.handle("window://local/max");
    // The first number is where "move" begins in the command, -1 if it is absent and 1 in "xmove".
    // The second is the drag flag before the command takes effect, so drag still shows 0 and drop
    // still shows 1. A move adds a second line, and max logs nothing.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "debug cmd :drag match -1 0",
                               "debug cmd :xmove|1|2 match 1 1",
                               "debug cmd :xmove|1|2",
                               "debug cmd :drop match -1  1",
                               "debug cmd :maxx match -1 0",
                           }));
}

}  // namespace
