// Without a display (tessera-core on a kiosk without one) every call fails
// quietly and nothing waits.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/window_manager.h"

using namespace platform;

TEST(NoDisplay, EveryCallFails) {
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
    WindowManager& wm = windowManager();
    const WindowHandle win = 0x400001;
    Rect r;
    Point p;
    EXPECT_EQ(wm.getSystemMetrics(SM_CXSCREEN), 0);
    EXPECT_FALSE(wm.getWindowRect(win, r));
    EXPECT_FALSE(wm.moveWindow(win, 0, 0, 10, 10, true));
    EXPECT_FALSE(wm.setWindowPos(win, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE));
    EXPECT_FALSE(wm.postMessage(win, WM_SYSCOMMAND, SC_CLOSE, 0));
    EXPECT_EQ(wm.setWindowLong(win, GWL_STYLE, WS_FRAMELESS), 0);
    EXPECT_FALSE(wm.getCursorPos(p));
    EXPECT_FALSE(wm.setCursorPos(1, 1));
    EXPECT_FALSE(wm.setIcons(win, {}));
}
