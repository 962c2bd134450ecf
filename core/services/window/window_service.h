#pragma once
// The core's window operations on the shell's window (the handle given by
// coreSetHwnd), reached by the /win service and by coreRunWindowCommand and
// coreRunSchemeCommand. They keep the core's own window state, which the
// shell's executors never see.
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/window_manager.h"

namespace core {

class WindowOps {
public:
    // win: the handle to act on; mx, my: the primary screen's size as read
    // when the core initialised.
    WindowOps(platform::WindowManager& wm, const std::atomic<std::uintptr_t>& win, int mx, int my)
        : mx(mx), my(my), wm_(wm), win_(win) {}

    platform::WindowHandle win() const { return win_.load(); }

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
    void setEndDrag();
    // The move step while dragging; true when it hit the screen bounds.
    bool doMoveWindow(int x, int y);

    // A command word other than move; false when it is none of them.
    bool run(std::string_view cmd);

    const int mx, my;
    bool top = false;
    std::optional<platform::Rect> rc;
    bool drag = false;
    platform::Point lastLBPos;  // set by every drag start

    // Callers from several tasks take turns, one whole command each: lock
    // guards top, rc, drag and lastLBPos.
    std::recursive_mutex lock;

private:
    platform::WindowManager& wm_;
    const std::atomic<std::uintptr_t>& win_;
};

// A decimal integer filling the whole text (optional sign); none otherwise
// or beyond int.
std::optional<int> parseDecimal(std::string_view text);

// The text messages of /win: "win:max", "win:move|120|80", ...
void runWindowText(WindowOps& ops, std::string_view text);
// coreRunWindowCommand: "max", "move|120|80"; 1 done or known, 0 not done.
int runWindowLine(WindowOps& ops, std::string_view line);
// coreRunSchemeCommand: "window://move/120/80", any case.
void runSchemeUrl(WindowOps& ops, std::string_view url);

// "connection close": the /win handler's answer to a close message.
const Error& ErrClose();

// The shell's main window, the target of every window operation: its handle
// as a number, 0 until coreSetHwnd. Any thread reads it; the export writes it whole.
extern std::atomic<std::uintptr_t> win;
// The primary screen's width (mx) and height (my) in pixels, read once by the
// core's start-up (0 without a display); constant afterwards.
extern int mx, my;

// The core's one instance, on the process's window manager and win; made on
// first use, which comes after the core's start-up.
WindowOps& windowOps();

// Registers the WebSocket service "window" at /win.
void RegisterWindowService();

}  // namespace core
