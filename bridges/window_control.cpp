/*
 * Carries out the window commands a page sends by name. onProcessMessage checks the message, then
 * run matches the command and calls the platform's window functions. State kept in st_ links
 * commands that belong together: fullscreen and topmost prepare what restore and nonetop undo, and
 * drag must come before move. onFullscreenModeChange enters run directly, with no arguments.
 */
#include "bridges/window_control.h"

#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "platform/window_steps.h"

namespace bridges {

using namespace platform;

namespace {

// A coordinate as the page sent it: an integer, or a finite number within int.
std::optional<int> coordinate(const CommandArg& arg) {
    // Fractions are cut toward zero: 12.9 gives 12 and -12.9 gives -12.
    double v;
    if (auto i = std::get_if<std::int64_t>(&arg)) v = static_cast<double>(*i);
    else if (auto d = std::get_if<double>(&arg)) v = std::trunc(*d);
    else return std::nullopt;
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // It must precede the cast, which is undefined for values outside int, such as 3e9.
    if (!(v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

// The screen size is read once here and used for every later command. wm is held by reference and
// must outlive this object.
WindowControl::WindowControl(WindowManager& wm) : wm_(wm) {
    st_.screenWidth = wm.getSystemMetrics(sm::CXSCREEN);
    st_.screenHeight = wm.getSystemMetrics(sm::CYSCREEN);
}

void WindowControl::setWin(WindowHandle win) { st_.win = win; }

bool WindowControl::onProcessMessage(std::string_view name, const CommandArgs& args) {
    if (name != kWindowCommandMessage) return false;
    // Passing this check guarantees that args[0] exists and is a string, which the std::get below
    // relies on.
    if (auto bad = checkCommandArgs(args)) {
        spdlog::error(*bad);
        return false;
    }
    const std::string& cmd = std::get<std::string>(args[0]);
    spdlog::debug("Get WINDOW COMMAND {}", cmd);
    // before the window exists there is nothing to act on
    if (!st_.win) return false;
    return run(cmd, args);
}

void WindowControl::onFullscreenModeChange(bool full) {
    if (st_.win) run(full ? "fullscreen" : "restore", {});
}

bool WindowControl::run(const std::string& cmd, const CommandArgs& args) {
    const WindowHandle win = st_.win;
    if (cmd == "close") return postSysCommand(wm_, win, sc::CLOSE);
    if (cmd == "max") return postSysCommand(wm_, win, sc::MAXIMIZE);
    if (cmd == "min") return postSysCommand(wm_, win, sc::MINIMIZE);
    if (cmd == "full") return coverScreen(wm_, win, st_.screenWidth, st_.screenHeight);
    if (cmd == "fullscreen") {
        // The style is read before makeFullTopScreen runs, so restore can put back the one from
        // before full screen.
        st_.savedStyle = wm_.getWindowLong(win, gwl::STYLE);
        st_.styleSaved = true;
        st_.fullscreen = 1;
        return makeFullTopScreen(wm_, win, st_.screenWidth, st_.screenHeight, st_.savedRect);
    }
    if (cmd == "restore") {
        // Outside full screen and topmost, restore is the ordinary system command.
        if (!st_.fullscreen) return postSysCommand(wm_, win, sc::RESTORE);
        // the saved style belongs to the full screen being left; a later
        // topmost and restore must not bring it back over a newer frame
        if (st_.styleSaved) wm_.setWindowLong(win, gwl::STYLE, st_.savedStyle);
        st_.styleSaved = false;
        st_.fullscreen = 0;
        return placeNotTopmost(wm_, win, st_.savedRect);
    }
    if (cmd == "topmost") {
        // Shares the flag with fullscreen, so a restore after topmost also goes through
        // placeNotTopmost. No style is saved here.
        st_.fullscreen = 1;
        return makeTopmost(wm_, win, st_.savedRect);
    }
    if (cmd == "nonetop") {
        // With nothing to undo, the command still counts as done.
        if (!st_.fullscreen) return true;
        st_.fullscreen = 0;
        return dropTopmostHere(wm_, win, st_.savedRect);
    }
    if (cmd == "normal") return frameNormal(wm_, win);
    if (cmd == "less") return frameLess(wm_, win);
    if (cmd == "thin") return frameThin(wm_, win, ws::CAPTION | ws::THICKFRAME, ws::THICKFRAME);
    if (cmd == "drag") {
        st_.dragging = 1;
        return wm_.getCursorPos(st_.dragPoint);
    }
    if (cmd == "drop") {
        st_.dragging = 0;
        return true;
    }
    if (cmd == "move") {
        // Needs exactly a name and two coordinates, as in move, 120, 80, and a drag that no drop
        // has ended.
        if (args.size() != 3 || !st_.dragging) return false;
        auto x = coordinate(args[1]), y = coordinate(args[2]);
        if (!x || !y) return false;
        spdlog::debug("cmd :{} X {} Y {}", cmd, *x, *y);
        return moveStep(wm_, win, st_.screenWidth, st_.screenHeight, st_.dragPoint, *x, *y).lastCallOk;
    }
    // An unknown name, including one in different letter case, is reported as not handled.
    return false;
}

}  // namespace bridges
