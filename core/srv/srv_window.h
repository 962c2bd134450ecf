#pragma once
// The core's window operations on the shell's window (the handle given by
// coreSetHwnd), reached by the /win service and by coreRunWindowCommand and
// coreRunSchemeCommand. They keep the core's own window state, unknown to the
// shell's executors, and are not locked: two callers interleave their steps.
#include <optional>
#include <string_view>

#include "platform/window_manager.h"

namespace core {

class WindowOps {
public:
    // mx, my: the primary screen's size, read when the core initialised.
    WindowOps(platform::WindowManager& wm, int mx, int my) : mx(mx), my(my), wm_(wm) {}

    void setWin(platform::WindowHandle w) { win = w; }

    bool setFullWindow();
    bool setTopMost();
    bool setNoneTop();
    bool setClose();
    bool setMaximize();
    bool setMinimize();
    bool setFrameNormal();
    bool setFrameThin();
    bool setFrameLess();
    bool setFullTopScreenMode();
    bool setRestore();
    bool setBeginDrag();
    void setEndDrag() { drag = false; }
    // The move step while dragging; true when it hit the screen bounds.
    bool doMoveWindow(int x, int y);

    // One command word (with its coordinates for move); false when unknown.
    bool run(std::string_view cmd, int x = 0, int y = 0);

    platform::WindowHandle win = 0;
    int mx, my;
    bool top = false;
    std::optional<platform::Rect> rc;
    bool drag = false;
    std::optional<platform::Point> lastLBPos;

private:
    platform::WindowManager& wm_;
};

// The text messages of /win: "win:max", "win:move|120|80", ...
void runWindowText(WindowOps& ops, std::string_view text);
// coreRunWindowCommand: "max", "move|120|80"; 1 done or known, 0 not done.
int runWindowLine(WindowOps& ops, std::string_view line);
// coreRunSchemeCommand: "window://move/120/80", any case.
void runSchemeUrl(WindowOps& ops, std::string_view url);

// The core's one instance, on the process's window manager.
WindowOps& windowOps();

// Registers the WebSocket service "window" at /win.
void RegisterWindowService();

}  // namespace core
