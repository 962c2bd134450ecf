/*
 * Turns the last segment of a URL into one window operation and keeps the window state that later
 * commands depend on. The segment is compared with the fixed command words first, and is read as a
 * move only when none matches and it contains "move". The topmost and full-screen commands set a
 * flag and pass savedRect to the window steps, and restore and nonetop rely on both; drag records
 * the cursor point that moves work from until drop.
 */
#include "bridges/window_scheme.h"

#include <climits>
#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "platform/window_steps.h"

namespace bridges {

using namespace platform;

namespace {

// A decimal integer at the start of text: blanks skipped, optional sign, then
// as many digits as follow. None when there is no digit or it exceeds int.
std::optional<int> leadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        v = v * 10 + (text[i] - '0');
        // One past INT_MAX is let through because the sign is applied later: "-2147483648" reaches
        // 2147483648 here and becomes INT_MIN, while the same digits without the sign are refused
        // below. Stopping here also keeps v from overflowing, however many digits follow.
        if (v > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
    }
    if (!digits) return std::nullopt;
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return std::nullopt;
    return static_cast<int>(v);
}

// x starts after the first "|" and is read up to the last one; y follows the last.
std::optional<Point> moveCoordinates(std::string_view cmd) {
    // "move|10|20" gives first = 4 and last = 7, so x is 10 and y is 20. A single bar makes both
    // positions equal and yields none.
    size_t first = cmd.find('|'), last = cmd.rfind('|');
    if (first == std::string_view::npos || first == last) return std::nullopt;
    auto x = leadingInt(cmd.substr(first + 1, last - first - 1));
    auto y = leadingInt(cmd.substr(last + 1));
    if (!x || !y) return std::nullopt;
    return Point{*x, *y};
}

}  // namespace

WindowScheme::WindowScheme(WindowManager& wm, WindowHandle win) : wm_(wm) { st_.win = win; }

SchemeOutcome WindowScheme::handle(std::string_view url) {
    // each request reads the screen afresh
    st_.screenWidth = wm_.getSystemMetrics(sm::CXSCREEN);
    st_.screenHeight = wm_.getSystemMetrics(sm::CYSCREEN);
    const WindowHandle win = st_.win;
    const size_t slash = url.rfind('/');
    // Without a slash the whole text is the command. A trailing slash leaves it empty, which
    // matches nothing and completes without a window call.
    const std::string cmd(slash == std::string_view::npos ? url : url.substr(slash + 1));
    const size_t movePos = cmd.find("move");
    const int moveAt = movePos == std::string::npos ? -1 : static_cast<int>(movePos);

    if (cmd == "close") postSysCommand(wm_, win, sc::CLOSE);
    else if (cmd == "max") postSysCommand(wm_, win, sc::MAXIMIZE);
    else if (cmd == "min") postSysCommand(wm_, win, sc::MINIMIZE);
    else if (cmd == "full") coverScreen(wm_, win, st_.screenWidth, st_.screenHeight);
    else if (cmd == "restore") {
        // The flag tells which state to undo: a window made topmost or full screen goes back by
        // savedRect, while any other gets the ordinary system restore.
        if (st_.top) {
            placeNotTopmost(wm_, win, st_.savedRect);
            st_.top = false;
        } else {
            postSysCommand(wm_, win, sc::RESTORE);
        }
    } else if (cmd == "topmost") {
        st_.top = true;
        makeTopmost(wm_, win, st_.savedRect);
    } else if (cmd == "nonetop") {
        if (!st_.top) return SchemeOutcome::Refused;
        st_.top = false;
        dropTopmostHere(wm_, win, st_.savedRect);
    } else if (cmd == "fullscreen") {
        st_.top = true;
        makeFullTopScreen(wm_, win, st_.screenWidth, st_.screenHeight, st_.savedRect);
    } else if (cmd == "normal") frameNormal(wm_, win);
    else if (cmd == "less") frameLess(wm_, win);
    else if (cmd == "thin") frameThin(wm_, win, ws::CAPTION, 0);
    else if (cmd == "drag") {
        spdlog::debug("cmd :{} match {} {}", cmd, moveAt, static_cast<int>(st_.drag));
        st_.drag = true;
        wm_.getCursorPos(st_.last);
    } else if (cmd == "drop") {
        spdlog::debug("cmd :{} match {}  {}", cmd, moveAt, static_cast<int>(st_.drag));
        st_.drag = false;
    } else {
        spdlog::debug("cmd :{} match {} {}", cmd, moveAt, static_cast<int>(st_.drag));
        if (moveAt < 0) return SchemeOutcome::Complete;
        spdlog::debug("cmd :{}", cmd);
        auto to = moveCoordinates(cmd);
        if (!to) return SchemeOutcome::Cancelled;
        // Coordinates are parsed before the drag flag is tested, so a malformed move is cancelled
        // even outside a drag, and a valid one then completes without moving anything.
        if (st_.drag) moveStep(wm_, win, st_.screenWidth, st_.screenHeight, st_.last, to->x, to->y);
    }
    return SchemeOutcome::Complete;
}

}  // namespace bridges
