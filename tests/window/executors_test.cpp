// The three executors of window commands, side by side on the recording
// window manager: the browser client's (WINDOW_COMMAND), the window: scheme's
// and the core's. Each keeps its own state and differs where it does.
#include <array>
#include <memory>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "bridges/window_control.h"
#include "bridges/window_scheme.h"
#include "core/services/window/window_service.h"
#include "platform/window_manager_fake.h"

using namespace platform;
using Calls = std::vector<std::string>;

namespace {

// The two parts give 0x16CF0000, the value that the client's restore writes back in the table
// below.
constexpr std::int32_t NORMAL = ws::OVERLAPPEDWINDOW | ws::FRAMELESS;
// 800 by 600. The tests set only the cursor of the fake's start state, so this has to equal its
// default rectangle.
const Rect START{100, 100, 900, 700};

// One step: a command word, "move X Y" for a move.
struct Executor {
    // Virtual because the test deletes the executors through a pointer to this base.
    virtual ~Executor() = default;
    // Only a move uses x and y; for other words they are 0 and ignored.
    virtual void run(const std::string& cmd, int x, int y) = 0;
};

// Passes a step as the page would: the word and, for a move, two separate 64-bit integers. The
// window has to be set on the control before the first step, or commands are dropped.
struct ClientExecutor : Executor {
    bridges::WindowControl wc;
    explicit ClientExecutor(FakeWindowManager& wm) : wc(wm) { wc.setWin(FakeWindowManager::window); }
    void run(const std::string& cmd, int x, int y) override {
        bridges::CommandArgs args{cmd};
        if (cmd == "move") args = {cmd, std::int64_t{x}, std::int64_t{y}};
        wc.onProcessMessage(bridges::kWindowCommandMessage, args);
    }
};

// Passes a step as a URL, with the command as its last segment and a move's coordinates joined to
// it by bars.
struct SchemeExecutor : Executor {
    bridges::WindowScheme ws;
    explicit SchemeExecutor(FakeWindowManager& wm) : ws(wm, FakeWindowManager::window) {}
    void run(const std::string& cmd, int x, int y) override {
        std::string last = cmd == "move" ? "move|" + std::to_string(x) + "|" + std::to_string(y) : cmd;
        ws.handle("window://local/" + last);
    }
};

// Feeds the core's line form, the same bar-separated text without a URL around it. It works on its
// own operations object, not on the process-wide one, so nothing has to be reset between cases.
struct CoreExecutor : Executor {
    // Has to stay above ops: members are built in the order they are declared, and ops is built
    // from this one.
    std::atomic<std::uintptr_t> win{FakeWindowManager::window};
    core::WindowOps ops;
    explicit CoreExecutor(FakeWindowManager& wm) : ops(wm, win, 1920, 1080) {}
    void run(const std::string& cmd, int x, int y) override {
        std::string line = cmd == "move" ? "move|" + std::to_string(x) + "|" + std::to_string(y) : cmd;
        core::runWindowLine(ops, line);
    }
};

// The defaults describe an untouched window, so an empty call list with them means that nothing
// happened.
struct Expect {
    std::int32_t style = NORMAL;
    Rect rect = START;
    bool topmost = false;
    Calls lastCalls;  // of the last step
};

// The name also becomes the test's name with other characters turned into underscores, so two
// names must still differ after that.
struct Case {
    const char* name;
    std::vector<std::string> steps;
    // client, scheme, core
    std::array<Expect, 3> expect;
};

// Hands its argument back unchanged and compares nothing. The three entries of a case may differ,
// as they do for fullscreen, nonetop and thin.
Expect same(Expect e) { return e; }

// The start is a cursor at (500,400) and a window at (100,100). A drag to (530,410) adds 30 and 10
// and gives (130,110). A drag to the edge (1920,1080) adds 1420 and 680 and gives (1520,780),
// while x = 1921 is outside and sends the cursor back to (500,400). A second drag at (530,410)
// followed by a move to x = 540 adds only 10, so the left side ends at 140. Thin clears 0xC00000
// from the style, which turns 0x16CF0000 into 0x160F0000.
const Case cases[] = {
    {"topmost then restore puts back the rectangle of topmost",
     {"topmost", "full", "restore"},
     {same({NORMAL, START, false, {"SetWindowPos(-2,100,100,800,600,0x40)"}}),
      same({NORMAL, START, false, {"SetWindowPos(-2,100,100,800,600,0x40)"}}),
      same({NORMAL, START, false, {"SetWindowPos(-2,100,100,800,600,0x40)"}})}},
    {"restore without topmost is a system restore",
     {"max", "restore"},
     {same({NORMAL, START, false, {"PostMessage(0x112,0xF120,0)"}}),
      same({NORMAL, START, false, {"PostMessage(0x112,0xF120,0)"}}),
      same({NORMAL, START, false, {"PostMessage(0x112,0xF120,0)"}})}},
    {"fullscreen then restore: only the client brings the frame back",
     {"fullscreen", "restore"},
     {same({NORMAL, START, false, {"SetWindowLong(-16,0x16CF0000)", "SetWindowPos(-2,100,100,800,600,0x40)"}}),
      same({ws::FRAMELESS, START, false, {"SetWindowPos(-2,100,100,800,600,0x40)"}}),
      same({ws::FRAMELESS, START, false, {"SetWindowPos(-2,100,100,800,600,0x40)"}})}},
    {"fullscreen covers the screen on top",
     {"fullscreen"},
     {same({ws::FRAMELESS, {0, 0, 1920, 1080}, true,
            {"GetWindowLong(-16)", "SetWindowLong(-16,0x16000000)", "GetWindowRect", "MoveWindow(0,0,1920,1080,true)",
             "SetWindowPos(-1,0,0,0,0,0x23)"}}),
      same({ws::FRAMELESS, {0, 0, 1920, 1080}, true,
            {"SetWindowLong(-16,0x16000000)", "GetWindowRect", "MoveWindow(0,0,1920,1080,true)",
             "SetWindowPos(-1,0,0,0,0,0x23)"}}),
      same({ws::FRAMELESS, {0, 0, 1920, 1080}, true,
            {"SetWindowLong(-16,0x16000000)", "GetWindowRect", "MoveWindow(0,0,1920,1080,true)",
             "SetWindowPos(-1,0,0,0,0,0x23)"}})}},
    {"nonetop when not topmost: only the core re-applies",
     {"nonetop"},
     {same({NORMAL, START, false, {}}), same({NORMAL, START, false, {}}),
      same({NORMAL, START, false, {"GetWindowRect", "SetWindowPos(-2,100,100,800,600,0x40)"}})}},
    {"nonetop after topmost stays where the window is now",
     {"topmost", "full", "nonetop", "restore"},
     {same({NORMAL, {0, 0, 1920, 1080}, false, {"PostMessage(0x112,0xF120,0)"}}),
      same({NORMAL, {0, 0, 1920, 1080}, false, {"PostMessage(0x112,0xF120,0)"}}),
      same({NORMAL, {0, 0, 1920, 1080}, false, {"PostMessage(0x112,0xF120,0)"}})}},
    {"thin after less: the scheme adds no sizing border",
     {"less", "thin"},
     {same({ws::FRAMELESS | ws::THICKFRAME, START, false, {"GetWindowLong(-16)", "SetWindowLong(-16,0x16040000)", "SetWindowPos(0,0,0,0,0,0x23)"}}),
      same({ws::FRAMELESS, START, false, {"GetWindowLong(-16)", "SetWindowLong(-16,0x16000000)", "SetWindowPos(0,0,0,0,0,0x23)"}}),
      same({ws::FRAMELESS | ws::THICKFRAME, START, false, {"GetWindowLong(-16)", "SetWindowLong(-16,0x16040000)", "SetWindowPos(0,0,0,0,0,0x23)"}})}},
    {"thin on a normal frame drops the caption alike",
     {"thin"},
     {same({0x160F0000, START, false, {"GetWindowLong(-16)", "SetWindowLong(-16,0x160F0000)", "SetWindowPos(0,0,0,0,0,0x23)"}}),
      same({0x160F0000, START, false, {"GetWindowLong(-16)", "SetWindowLong(-16,0x160F0000)", "SetWindowPos(0,0,0,0,0,0x23)"}}),
      same({0x160F0000, START, false, {"GetWindowLong(-16)", "SetWindowLong(-16,0x160F0000)", "SetWindowPos(0,0,0,0,0,0x23)"}})}},
    {"normal after less",
     {"less", "normal"},
     {same({ws::OVERLAPPEDWINDOW, START, false, {"SetWindowLong(-16,0xCF0000)", "SetWindowPos(0,0,0,0,0,0x23)", "ShowWindow(5)"}}),
      same({ws::OVERLAPPEDWINDOW, START, false, {"SetWindowLong(-16,0xCF0000)", "SetWindowPos(0,0,0,0,0,0x23)", "ShowWindow(5)"}}),
      same({ws::OVERLAPPEDWINDOW, START, false, {"SetWindowLong(-16,0xCF0000)", "SetWindowPos(0,0,0,0,0,0x23)", "ShowWindow(5)"}})}},
    {"a drag moves by the mouse distance",
     {"drag", "move 530 410"},
     {same({NORMAL, {130, 110, 930, 710}, false, {"GetWindowRect", "MoveWindow(130,110,800,600,false)", "SetCursorPos(530,410)"}}),
      same({NORMAL, {130, 110, 930, 710}, false, {"GetWindowRect", "MoveWindow(130,110,800,600,false)", "SetCursorPos(530,410)"}}),
      same({NORMAL, {130, 110, 930, 710}, false, {"GetWindowRect", "MoveWindow(130,110,800,600,false)", "SetCursorPos(530,410)"}})}},
    {"a move to the same point does nothing",
     {"drag", "move 530 410", "move 530 410"},
     {same({NORMAL, {130, 110, 930, 710}, false, {"GetWindowRect"}}),
      same({NORMAL, {130, 110, 930, 710}, false, {"GetWindowRect"}}),
      same({NORMAL, {130, 110, 930, 710}, false, {"GetWindowRect"}})}},
    {"beyond the screen the cursor goes back",
     {"drag", "move 1921 410"},
     {same({NORMAL, START, false, {"GetWindowRect", "SetCursorPos(500,400)"}}),
      same({NORMAL, START, false, {"GetWindowRect", "SetCursorPos(500,400)"}}),
      same({NORMAL, START, false, {"GetWindowRect", "SetCursorPos(500,400)"}})}},
    {"the screen's edge itself is inside",
     {"drag", "move 1920 1080"},
     {same({NORMAL, {1520, 780, 2320, 1380}, false, {"GetWindowRect", "MoveWindow(1520,780,800,600,false)", "SetCursorPos(1920,1080)"}}),
      same({NORMAL, {1520, 780, 2320, 1380}, false, {"GetWindowRect", "MoveWindow(1520,780,800,600,false)", "SetCursorPos(1920,1080)"}}),
      same({NORMAL, {1520, 780, 2320, 1380}, false, {"GetWindowRect", "MoveWindow(1520,780,800,600,false)", "SetCursorPos(1920,1080)"}})}},
    {"no move without a drag, nor after drop",
     {"move 530 410", "drag", "drop", "move 600 600"},
     {same({NORMAL, START, false, {}}), same({NORMAL, START, false, {}}), same({NORMAL, START, false, {}})}},
    {"a second drag starts from the cursor again",
     {"drag", "move 530 410", "drag", "move 540 410"},
     {same({NORMAL, {140, 110, 940, 710}, false, {"GetWindowRect", "MoveWindow(140,110,800,600,false)", "SetCursorPos(540,410)"}}),
      same({NORMAL, {140, 110, 940, 710}, false, {"GetWindowRect", "MoveWindow(140,110,800,600,false)", "SetCursorPos(540,410)"}}),
      same({NORMAL, {140, 110, 940, 710}, false, {"GetWindowRect", "MoveWindow(140,110,800,600,false)", "SetCursorPos(540,410)"}})}},
    {"unknown and upper-case commands do nothing",
     {"maxx", "MAX", "Close"},
     {same({NORMAL, START, false, {}}), same({NORMAL, START, false, {}}), same({NORMAL, START, false, {}})}},
    {"system commands are posted",
     {"close"},
     {same({NORMAL, START, false, {"PostMessage(0x112,0xF060,0)"}}), same({NORMAL, START, false, {"PostMessage(0x112,0xF060,0)"}}),
      same({NORMAL, START, false, {"PostMessage(0x112,0xF060,0)"}})}},
};

// Makes one test per case, so a failing case is reported and can be run by its own name.
class Executors : public ::testing::TestWithParam<Case> {};

TEST_P(Executors, EachOnItsOwnState) {
    const Case& c = GetParam();
    const char* names[] = {"client", "scheme", "core"};
    // The index picks the executor, its name and its expectation together, so the order client,
    // scheme, core must be the same in all three places.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        // A new fake for each executor, so none starts from a window that the one before has
        // moved. It is declared before the executor and thus destroyed after it, as the executor
        // is built on it.
        FakeWindowManager wm;
        FakeWindowManager::State start;
        start.cursor = {500, 400};
        wm.reset(start);
        std::unique_ptr<Executor> ex;
        if (i == 0) ex = std::make_unique<ClientExecutor>(wm);
        if (i == 1) ex = std::make_unique<SchemeExecutor>(wm);
        if (i == 2) ex = std::make_unique<CoreExecutor>(wm);
        for (const auto& step : c.steps) {
            // Clearing before each step leaves only the last step's calls for the check below; the
            // state checks cover the sum of all steps.
            wm.takeCalls();
            std::istringstream in(step);
            std::string cmd;
            // A step without numbers fails to read them and leaves both at 0.
            int x = 0, y = 0;
            in >> cmd >> x >> y;
            ex->run(cmd, x, y);
        }
        const Expect& e = c.expect[i];
        auto s = wm.state();
        // Styles are compared as plain 32-bit patterns.
        EXPECT_EQ(static_cast<std::uint32_t>(s.style), static_cast<std::uint32_t>(e.style));
        EXPECT_EQ(s.rect, e.rect);
        EXPECT_EQ(s.topmost, e.topmost);
        EXPECT_EQ(wm.takeCalls(), e.lastCalls);
    }
}

// Test names may hold only letters, digits and underscores, so "thin after less: the" becomes
// "thin_after_less__the". The cast is needed because isalnum is undefined for negative char
// values.
INSTANTIATE_TEST_SUITE_P(Window, Executors, ::testing::ValuesIn(cases), [](const auto& info) {
    std::string n;
    for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// The same window with one command on each path: none knows the other's
// state, so a topmost made through the page is not undone by /win's restore.
TEST(ExecutorsTogether, StateIsNotShared) {
    // One fake stands for the one real window, with two executors built on it.
    FakeWindowManager wm;
    ClientExecutor client(wm);
    CoreExecutor core(wm);
    client.run("topmost", 0, 0);
    wm.takeCalls();
    // The core has no topmost of its own to undo, so it falls back to the system restore, and the
    // window stays on top.
    core.run("restore", 0, 0);
    EXPECT_EQ(wm.takeCalls(), Calls{"PostMessage(0x112,0xF120,0)"});
    EXPECT_TRUE(wm.state().topmost);
}

}  // namespace
