/*
 * Simulates a window manager with a single window held in memory. A call on a window takes the
 * lock, has record() log it as text and check the handle, and only then reads or changes st_. The
 * cursor calls take no handle and log themselves, while getSystemMetrics answers without a log
 * entry. Code that goes through windowManager() and a test that uses fakeWindowManager() reach the
 * same object, so the test can set up a state, run the code and then read both log and state.
 */
#include "platform/window_manager_fake.h"

#include <utility>

#include <fmt/format.h>

namespace platform {

namespace {

// The two special values are -1 and -2 cast to an unsigned type, which to_string would print as
// huge numbers.
std::string insertAfterText(WindowHandle h) {
    if (h == hwnd::TOPMOST) return "-1";
    if (h == hwnd::NOTOPMOST) return "-2";
    return std::to_string(h);
}

}  // namespace

// Callers must already hold mu_, which is not recursive. A call on a wrong handle is logged too,
// as in "bad:GetWindowRect", and the false result makes the caller leave the state alone.
bool FakeWindowManager::record(WindowHandle win, std::string call) {
    bool ok = win == window;
    calls_.push_back(ok ? std::move(call) : "bad:" + call);
    return ok;
}

bool FakeWindowManager::postMessage(WindowHandle win, std::uint32_t msg, std::uintptr_t wparam,
                                    std::intptr_t lparam) {
    std::lock_guard lock(mu_);
    if (!record(win, fmt::format("PostMessage(0x{:X},0x{:X},{})", msg, wparam, lparam))) return false;
    // The parameter msg does not hide the namespace here: before :: only namespaces and types are
    // looked up. Other messages are logged and succeed without effect.
    if (msg != msg::SYSCOMMAND) return true;
    switch (wparam) {
    case sc::CLOSE: st_.closeRequested = true; break;
    case sc::MAXIMIZE: st_.maximized = true; st_.minimized = false; break;
    // maximized is kept, so that RESTORE can return to it: after MAXIMIZE, MINIMIZE and RESTORE
    // the window is maximised again, and a second RESTORE clears that.
    case sc::MINIMIZE: st_.minimized = true; break;
    case sc::RESTORE:
        // back from minimised to what it was before, else out of maximised
        if (st_.minimized) st_.minimized = false;
        else st_.maximized = false;
        break;
    }
    return true;
}

std::int32_t FakeWindowManager::getWindowLong(WindowHandle win, int index) {
    std::lock_guard lock(mu_);
    if (!record(win, fmt::format("GetWindowLong({})", index)) || index != gwl::STYLE) return 0;
    return st_.style;
}

std::int32_t FakeWindowManager::setWindowLong(WindowHandle win, int index, std::int32_t value) {
    std::lock_guard lock(mu_);
    // Cast to unsigned so that a style with the top bit set prints as its bits, not as a negative
    // number.
    if (!record(win, fmt::format("SetWindowLong({},0x{:X})", index, static_cast<std::uint32_t>(value))) ||
        index != gwl::STYLE)
        return 0;
    std::int32_t old = st_.style;
    st_.style = value;
    return old;
}

bool FakeWindowManager::getWindowRect(WindowHandle win, Rect& rect) {
    std::lock_guard lock(mu_);
    if (!record(win, "GetWindowRect")) return false;
    rect = st_.rect;
    return true;
}

bool FakeWindowManager::moveWindow(WindowHandle win, int x, int y, int width, int height, bool repaint) {
    std::lock_guard lock(mu_);
    if (!record(win, fmt::format("MoveWindow({},{},{},{},{})", x, y, width, height, repaint))) return false;
    // Size becomes edges: 10,20,300,200 gives {10, 20, 310, 220}. repaint shows up only in the
    // log.
    st_.rect = {x, y, x + width, y + height};
    return true;
}

bool FakeWindowManager::setWindowPos(WindowHandle win, WindowHandle insertAfter, int x, int y, int cx, int cy,
                                     std::uint32_t flags) {
    std::lock_guard lock(mu_);
    if (!record(win, fmt::format("SetWindowPos({},{},{},{},{},0x{:X})", insertAfterText(insertAfter), x, y, cx,
                                 cy, flags)))
        return false;
    if (!(flags & swp::NOZORDER)) {
        if (insertAfter == hwnd::TOPMOST) st_.topmost = true;
        if (insertAfter == hwnd::NOTOPMOST) st_.topmost = false;
    }
    Rect& r = st_.rect;
    // The move comes first and keeps the size; the resize then starts from the new corner. From
    // {100, 100, 900, 700}, position 0,0 gives {0, 0, 800, 600}, and size 500,400 then gives {0,
    // 0, 500, 400}.
    if (!(flags & swp::NOMOVE)) r = {x, y, x + r.width(), y + r.height()};
    if (!(flags & swp::NOSIZE)) r = {r.left, r.top, r.left + cx, r.top + cy};
    if (flags & swp::SHOWWINDOW) st_.visible = true;
    return true;
}

bool FakeWindowManager::showWindow(WindowHandle win, int cmd) {
    std::lock_guard lock(mu_);
    if (!record(win, fmt::format("ShowWindow({})", cmd))) return false;
    if (cmd == sw::SHOW) st_.visible = true;
    return true;
}

bool FakeWindowManager::getCursorPos(Point& point) {
    std::lock_guard lock(mu_);
    calls_.push_back("GetCursorPos");
    point = st_.cursor;
    return true;
}

bool FakeWindowManager::setCursorPos(int x, int y) {
    std::lock_guard lock(mu_);
    calls_.push_back(fmt::format("SetCursorPos({},{})", x, y));
    st_.cursor = {x, y};
    return true;
}

int FakeWindowManager::getSystemMetrics(int index) {
    std::lock_guard lock(mu_);
    if (index == sm::CXSCREEN) return st_.screenWidth;
    if (index == sm::CYSCREEN) return st_.screenHeight;
    return 0;
}

bool FakeWindowManager::setIcons(WindowHandle win, const std::vector<IconImage>& icons) {
    std::lock_guard lock(mu_);
    if (!record(win, fmt::format("SetIcons({})", icons.size()))) return false;
    st_.icons = icons;
    return true;
}

std::vector<std::string> FakeWindowManager::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

std::vector<std::string> FakeWindowManager::takeCalls() {
    std::lock_guard lock(mu_);
    // Taken and emptied under one lock, so a call made meanwhile on another thread lands in the
    // next batch instead of being lost.
    return std::exchange(calls_, {});
}

FakeWindowManager::State FakeWindowManager::state() const {
    std::lock_guard lock(mu_);
    return st_;
}

// Replaces the state but keeps the log; reset clears both under a single lock.
void FakeWindowManager::setState(const State& s) {
    std::lock_guard lock(mu_);
    st_ = s;
}

void FakeWindowManager::reset(const State& s) {
    std::lock_guard lock(mu_);
    st_ = s;
    calls_.clear();
}

FakeWindowManager& fakeWindowManager() {
    static FakeWindowManager wm;
    return wm;
}

WindowManager& windowManager() { return fakeWindowManager(); }

}  // namespace platform
