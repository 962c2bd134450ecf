// Without a display (tessera-core on a kiosk without one) every call fails
// quietly and nothing waits.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/window_manager.h"

using namespace platform;

TEST(NoDisplay, EveryCallFails) {
    // An assertion and not an expectation: with a display set, the calls below could reach a real
    // screen.
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
    WindowManager& wm = windowManager();
    // An arbitrary handle that is not null, so the calls do not fail merely for lack of a window.
    const WindowHandle win = 0x400001;
    Rect r;
    Point p;
    EXPECT_EQ(wm.getSystemMetrics(sm::CXSCREEN), 0);
    EXPECT_FALSE(wm.getWindowRect(win, r));
    EXPECT_FALSE(wm.moveWindow(win, 0, 0, 10, 10, true));
    EXPECT_FALSE(wm.setWindowPos(win, hwnd::TOPMOST, 0, 0, 0, 0, swp::NOSIZE | swp::NOMOVE));
    EXPECT_FALSE(wm.postMessage(win, msg::SYSCOMMAND, sc::CLOSE, 0));
    // Here 0 is the failure result, not an earlier style.
    EXPECT_EQ(wm.setWindowLong(win, gwl::STYLE, ws::FRAMELESS), 0);
    EXPECT_FALSE(wm.getCursorPos(p));
    EXPECT_FALSE(wm.setCursorPos(1, 1));
    EXPECT_FALSE(wm.setIcons(win, {}));
}
