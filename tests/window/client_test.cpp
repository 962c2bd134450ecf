// The browser client's executor: WINDOW_COMMAND arguments and its own state.
#include <gtest/gtest.h>

#include "bridges/window_control.h"
#include "log_lines.h"
#include "with_cursor.h"

using namespace bridges;
using namespace platform;
using Calls = std::vector<std::string>;

namespace {

// Each test gets its own fake and its own control, so no drag or saved frame carries over from one
// test to the next.
struct ClientFixture : ::testing::Test {
    FakeWindowManager wm;
    WindowControl wc{wm};
    void SetUp() override {
        wc.setWin(FakeWindowManager::window);
        // Drops whatever setting the window recorded, so that a test sees just the calls of its
        // own commands.
        wm.takeCalls();
    }
    bool sendArgs(CommandArgs args) { return wc.onProcessMessage(kWindowCommandMessage, args); }
    bool send(const std::string& cmd) { return sendArgs(CommandArgs{cmd}); }
};

TEST_F(ClientFixture, ArgumentsThatAreNotCarriedOut) {
    struct Case {
        const char* name;
        CommandArgs args;
    } cases[] = {
        {"no argument", {}},
        {"command not a string", {std::int64_t{1}}},
        {"empty command", {std::string()}},
        {"bad further argument", {std::string("max"), BadArg{}}},
        {"unknown command", {std::string("maxx")}},
        {"upper case", {std::string("MAX")}},
        {"move with one coordinate", {std::string("move"), std::int64_t{10}}},
        {"move with four arguments", {std::string("move"), std::int64_t{10}, std::int64_t{10}, std::int64_t{1}}},
        {"move with text coordinates", {std::string("move"), std::string("10"), std::string("10")}},
        {"move with a boolean", {std::string("move"), true, std::int64_t{10}}},
        {"move beyond int", {std::string("move"), 1e12, std::int64_t{10}}},
    };
    // A drag is on before the table runs, so the move rows fail because of their arguments and not
    // for want of a drag. The call the drag itself makes is then cleared away.
    send("drag");
    wm.takeCalls();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(sendArgs(c.args));
        EXPECT_EQ(wm.takeCalls(), Calls{});
    }
    EXPECT_FALSE(wc.onProcessMessage("OTHER", {std::string("max")}));
    EXPECT_EQ(wm.takeCalls(), Calls{});
}

TEST_F(ClientFixture, LogLines) {
    LogCapture log;
    sendArgs({});
    sendArgs({std::string("max"), BadArg{}});
    send("drag");
    sendArgs({std::string("move"), std::int64_t{30}, std::int64_t{40}});
    // Four messages give five lines: no argument at all logs the first error, a bad further
    // argument the second, the drag one debug line and the move two.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "error WinFrame Called with wrong arguments",
                               "error WinFrame Called with empty arguments",
                               "debug Get WINDOW COMMAND drag",
                               "debug Get WINDOW COMMAND move",
                               "debug cmd :move X 30 Y 40",
                           }));
}

TEST_F(ClientFixture, ResultIsTheLastWindowCall) {
    EXPECT_TRUE(send("max"));
    EXPECT_EQ(wm.takeCalls(), Calls{"PostMessage(0x112,0xF030,0)"});
    EXPECT_TRUE(wm.state().maximized);

    WindowControl early{wm};  // no window yet: dropped
    EXPECT_FALSE(early.onProcessMessage(kWindowCommandMessage, {std::string("drag")}));
    // The dropped command must leave no trace in the control either, or a drag would be on once a
    // window is set.
    EXPECT_EQ(early.state().dragging, 0);
    EXPECT_EQ(wm.takeCalls(), Calls{});
}

TEST_F(ClientFixture, MoveTakesIntegersAndWholeDoubles) {
    wm.setState(withCursor({500, 400}));
    send("drag");
    // The drag starts at (500,400), so (530,410) shifts the window by 30 and 10: its corner goes
    // from (100,100) to (130,110) and its size stays 800 by 600. The fraction of 410.7 is cut off,
    // not rounded.
    EXPECT_TRUE(sendArgs({std::string("move"), std::int64_t{530}, 410.7}));
    EXPECT_EQ(wm.state().rect, (Rect{130, 110, 930, 710}));
    EXPECT_EQ(wc.state().dragPoint, (Point{530, 410}));
    send("drop");
    // After the drop the same kind of move returns false and the rectangle stays where the drag
    // left it.
    EXPECT_FALSE(sendArgs({std::string("move"), std::int64_t{600}, std::int64_t{600}}));
    EXPECT_EQ(wm.state().rect, (Rect{130, 110, 930, 710}));
}

TEST_F(ClientFixture, EngineFullScreenAndCommandsUndoEachOther) {
    const auto before = wm.state();
    wc.onFullscreenModeChange(true);
    EXPECT_EQ(wm.state().style, ws::FRAMELESS);
    EXPECT_TRUE(wm.state().topmost);
    EXPECT_EQ(wm.state().rect, (Rect{0, 0, 1920, 1080}));
    // The engine's callback and the commands share the saved frame and rectangle of one control,
    // so either can undo what the other did. This half goes in by the callback and out by command,
    // the next half the other way round.
    EXPECT_TRUE(send("restore"));
    EXPECT_EQ(wm.state().style, before.style);
    EXPECT_EQ(wm.state().rect, before.rect);
    EXPECT_FALSE(wm.state().topmost);

    send("fullscreen");
    wc.onFullscreenModeChange(false);
    EXPECT_EQ(wm.state().style, before.style);
    EXPECT_EQ(wm.state().rect, before.rect);

    // leaving a full screen that was never entered restores the window
    wm.takeCalls();
    wc.onFullscreenModeChange(false);
    EXPECT_EQ(wm.takeCalls(), Calls{"PostMessage(0x112,0xF120,0)"});
}

// The first restore uses up the frame saved by fullscreen. If it were kept, the second restore,
// which only has topmost to undo, would bring back the caption that less has taken off since.
TEST_F(ClientFixture, RestoreFromTopmostKeepsANewerFrame) {
    send("fullscreen");
    send("restore");
    send("less");
    send("topmost");
    send("restore");
    EXPECT_EQ(wm.state().style, ws::FRAMELESS);
    EXPECT_FALSE(wm.state().topmost);
}

}  // namespace
