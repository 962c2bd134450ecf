#pragma once
#include "platform/window_manager.h"

// The window steps that every executor of window commands shares; each executor
// composes them with its own state. Each returns the result of the last
// window-manager call it made. Stateless: each executor keeps and guards its
// own state, and the window manager serialises the calls themselves.

namespace platform {

inline bool postSysCommand(WindowManager& wm, WindowHandle win, std::uintptr_t command) {
    return wm.postMessage(win, msg::SYSCOMMAND, command, 0);
}

// Apply a new style: a frame change without moving or sizing.
inline bool applyFrame(WindowManager& wm, WindowHandle win) {
    return wm.setWindowPos(win, hwnd::TOP, 0, 0, 0, 0, swp::NOSIZE | swp::NOMOVE | swp::FRAMECHANGED);
}

inline bool frameNormal(WindowManager& wm, WindowHandle win) {
    wm.setWindowLong(win, gwl::STYLE, ws::OVERLAPPEDWINDOW);
    applyFrame(wm, win);
    return wm.showWindow(win, sw::SHOW);
}

inline bool frameLess(WindowManager& wm, WindowHandle win) {
    wm.setWindowLong(win, gwl::STYLE, ws::FRAMELESS);
    return applyFrame(wm, win);
}

// Clear the bits of clearMask, add addBits, apply.
inline bool frameThin(WindowManager& wm, WindowHandle win, std::int32_t clearMask, std::int32_t addBits) {
    wm.setWindowLong(win, gwl::STYLE, (wm.getWindowLong(win, gwl::STYLE) & ~clearMask) | addBits);
    return applyFrame(wm, win);
}

inline bool coverScreen(WindowManager& wm, WindowHandle win, int screenWidth, int screenHeight) {
    return wm.moveWindow(win, 0, 0, screenWidth, screenHeight, true);
}

// Stay on top; saved gets the rectangle before.
inline bool makeTopmost(WindowManager& wm, WindowHandle win, Rect& saved) {
    wm.getWindowRect(win, saved);
    return wm.setWindowPos(win, hwnd::TOPMOST, 0, 0, 0, 0, swp::NOSIZE | swp::NOMOVE);
}

// Frameless, covering the screen, on top; saved gets the rectangle before.
inline bool makeFullTopScreen(WindowManager& wm, WindowHandle win, int screenWidth, int screenHeight,
                              Rect& saved) {
    wm.setWindowLong(win, gwl::STYLE, ws::FRAMELESS);
    wm.getWindowRect(win, saved);
    coverScreen(wm, win, screenWidth, screenHeight);
    return wm.setWindowPos(win, hwnd::TOPMOST, 0, 0, 0, 0, swp::NOSIZE | swp::NOMOVE | swp::FRAMECHANGED);
}

inline bool placeNotTopmost(WindowManager& wm, WindowHandle win, const Rect& r) {
    return wm.setWindowPos(win, hwnd::NOTOPMOST, r.left, r.top, r.width(), r.height(), swp::SHOWWINDOW);
}

// Stop staying on top where the window is now; saved gets that rectangle.
inline bool dropTopmostHere(WindowManager& wm, WindowHandle win, Rect& saved) {
    wm.getWindowRect(win, saved);
    return placeNotTopmost(wm, win, saved);
}

enum class MoveResult {
    Unchanged,    // the mouse did not move
    OutOfScreen,  // the cursor was put back, the window stayed
    Moved,
};

struct MoveOutcome {
    MoveResult result;
    bool lastCallOk;
};

// The drag step: move the window by the distance the mouse went since last,
// within the primary screen as the executor read it; last advances to (x, y).
inline MoveOutcome moveStep(WindowManager& wm, WindowHandle win, int screenWidth, int screenHeight,
                            Point& last, int x, int y) {
    Rect r;
    bool ok = wm.getWindowRect(win, r);
    if (x == last.x && y == last.y) return {MoveResult::Unchanged, ok};
    if (x > screenWidth || y > screenHeight || x < 0 || y < 0) {
        return {MoveResult::OutOfScreen, wm.setCursorPos(last.x, last.y)};
    }
    // 64-bit: a last position from the cursor may lie far off this screen
    const long long dx = static_cast<long long>(x) - last.x, dy = static_cast<long long>(y) - last.y;
    wm.moveWindow(win, static_cast<int>(r.left + dx), static_cast<int>(r.top + dy), r.width(), r.height(), false);
    last = {x, y};
    return {MoveResult::Moved, wm.setCursorPos(x, y)};
}

}  // namespace platform
