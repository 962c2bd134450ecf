#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_manager.h"

// The recording double: one in-memory window that records every call made on
// it, so tests can check both the calls and their effect. The core's tasks and
// the test call it at once: mu_ guards the window's state and the recorded calls.

namespace platform {

class FakeWindowManager : public WindowManager {
public:
    // The one window that exists; calls on any other handle fail.
    static constexpr WindowHandle window = 0x4200001;

    struct State {
        std::int32_t style = ws::OVERLAPPEDWINDOW | ws::VISIBLE | ws::CLIPSIBLINGS | ws::CLIPCHILDREN;
        Rect rect{100, 100, 900, 700};
        bool topmost = false;
        bool maximized = false;
        bool minimized = false;
        bool visible = true;
        bool closeRequested = false;
        Point cursor{0, 0};
        int screenWidth = 1920, screenHeight = 1080;
        std::vector<IconImage> icons;
    };

    bool postMessage(WindowHandle win, std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) override;
    std::int32_t getWindowLong(WindowHandle win, int index) override;
    std::int32_t setWindowLong(WindowHandle win, int index, std::int32_t value) override;
    bool getWindowRect(WindowHandle win, Rect& rect) override;
    bool moveWindow(WindowHandle win, int x, int y, int width, int height, bool repaint) override;
    bool setWindowPos(WindowHandle win, WindowHandle insertAfter, int x, int y, int cx, int cy,
                      std::uint32_t flags) override;
    bool showWindow(WindowHandle win, int cmd) override;
    bool getCursorPos(Point& point) override;
    bool setCursorPos(int x, int y) override;
    int getSystemMetrics(int index) override;
    bool setIcons(WindowHandle win, const std::vector<IconImage>& icons) override;

    // The calls so far, one line each, e.g. "SetWindowPos(-1,0,0,0,0,0x23)";
    // the window handle is left out, a call on another handle is marked "bad:".
    std::vector<std::string> calls() const;
    // Calls made since the last take, then forgets them.
    std::vector<std::string> takeCalls();
    State state() const;
    void setState(const State& s);
    void reset(const State& s);
    void reset() { reset(State{}); }

private:
    bool record(WindowHandle win, std::string call);

    mutable std::mutex mu_;
    State st_;
    std::vector<std::string> calls_;
};

// The instance windowManager() returns when platform_window_fake is linked.
FakeWindowManager& fakeWindowManager();

}  // namespace platform
