#include "core/services/window/window_service.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.h"
#include "core/log/logger.h"
#include "core/server/registry.h"
#include "platform/window_steps.h"

namespace core {

using namespace platform;

bool WindowOps::setFullWindow() { return coverScreen(wm_, win(), mx, my); }

bool WindowOps::setTopMost() {
    std::lock_guard guard(lock);
    top = true;
    // emplace discards the rectangle of an earlier call and passes a new one; rc holds a value
    // from here on, whatever the call returns.
    return makeTopmost(wm_, win(), rc.emplace());
}

bool WindowOps::setNoneTop() {
    std::lock_guard guard(lock);
    top = false;
    return dropTopmostHere(wm_, win(), rc.emplace());
}

bool WindowOps::setClose() { return postSysCommand(wm_, win(), sc::CLOSE); }
bool WindowOps::setMaximize() { return postSysCommand(wm_, win(), sc::MAXIMIZE); }
bool WindowOps::setMinimize() { return postSysCommand(wm_, win(), sc::MINIMIZE); }
bool WindowOps::setFrameNormal() { return frameNormal(wm_, win()); }
bool WindowOps::setFrameThin() { return frameThin(wm_, win(), ws::CAPTION, ws::THICKFRAME); }
bool WindowOps::setFrameLess() { return frameLess(wm_, win()); }

bool WindowOps::setFullTopScreenMode() {
    std::lock_guard guard(lock);
    top = true;
    return makeFullTopScreen(wm_, win(), mx, my, rc.emplace());
}

bool WindowOps::setRestore() {
    std::lock_guard guard(lock);
    // After topmost, the first restore places the window by rc and clears top; a second one finds
    // top false and ends here.
    if (!top || !rc) return postSysCommand(wm_, win(), sc::RESTORE);
    bool ok = placeNotTopmost(wm_, win(), *rc);
    top = false;
    return ok;
}

bool WindowOps::setBeginDrag() {
    std::lock_guard guard(lock);
    drag = true;
    // Cleared first, so that the position of an earlier drag can't remain if the read below fails.
    lastLBPos = {};
    return wm_.getCursorPos(lastLBPos);
}

void WindowOps::setEndDrag() {
    std::lock_guard guard(lock);
    drag = false;
}

bool WindowOps::doMoveWindow(int x, int y) {
    std::lock_guard guard(lock);
    if (!drag) return false;
    // An ordinary step also returns false, so the result tells of the screen bounds and not of
    // success.
    return moveStep(wm_, win(), mx, my, lastLBPos, x, y).result == MoveResult::OutOfScreen;
}

bool WindowOps::run(std::string_view cmd) {
    using Op = bool (WindowOps::*)();
    static const std::pair<std::string_view, Op> ops[] = {
        {"close", &WindowOps::setClose},         {"max", &WindowOps::setMaximize},
        {"min", &WindowOps::setMinimize},        {"full", &WindowOps::setFullWindow},
        {"fullscreen", &WindowOps::setFullTopScreenMode}, {"restore", &WindowOps::setRestore},
        {"topmost", &WindowOps::setTopMost},     {"nonetop", &WindowOps::setNoneTop},
        {"normal", &WindowOps::setFrameNormal},  {"less", &WindowOps::setFrameLess},
        {"thin", &WindowOps::setFrameThin},      {"drag", &WindowOps::setBeginDrag},
    };
    if (cmd == "drop") {
        setEndDrag();
        return true;
    }
    for (const auto& [name, op] : ops) {
        if (name == cmd) {
            (this->*op)();
            // The word was known, and that is all the result says; the operation's own bool is
            // dropped.
            return true;
        }
    }
    return false;
}

std::optional<int> parseDecimal(std::string_view text) {
    // from_chars takes a minus but no plus, so a plus is removed here: +12 gives 12 and -5 gives
    // -5, while 12px fails because end stops before the p.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

namespace {

// A list of pieces as the log writes it: [a b c]
std::string listText(const std::vector<std::string_view>& pieces) {
    return fmt::format("[{}]", fmt::join(pieces, " "));
}

// True means stop: no handle is set and the command has been logged. runWindowText doesn't ask
// this.
bool noWindow(WindowOps& ops, const std::vector<std::string_view>& pieces) {
    if (ops.win()) return false;
    log.Errorf("scheme command {} not set window handler of {:#x} \n", listText(pieces), ops.win());
    return true;
}

// The exact texts of /win, tried in this order before the prefixes.
constexpr std::pair<std::string_view, std::string_view> exactTexts[] = {
    {"win:full", "full"},       {"win:topmost", "topmost"}, {"win:nonetop", "nonetop"},
    {"win:close", "close"},     {"win:max", "max"},         {"win:min", "min"},
    {"win:normal", "normal"},   {"win:thin", "thin"},       {"win:less", "less"},
    {"win:fullscreen", "fullscreen"}, {"win:restore", "restore"},
};

}  // namespace

void runWindowText(WindowOps& ops, std::string_view text) {
    for (const auto& [message, cmd] : exactTexts) {
        if (text == message) {
            ops.run(cmd);
            return;
        }
    }
    if (text.starts_with("win:drag")) {
        ops.setBeginDrag();
    } else if (text.starts_with("win:move|")) {
        auto pieces = base::split(text, '|');
        // Further pieces are ignored here, unlike in runWindowLine and runSchemeUrl, which want
        // exactly three.
        if (pieces.size() < 3) return;
        auto x = parseDecimal(pieces[1]), y = parseDecimal(pieces[2]);
        if (x && y) ops.doMoveWindow(*x, *y);
    } else if (text == "win:drop") {
        ops.setEndDrag();
    }
}

int runWindowLine(WindowOps& ops, std::string_view line) {
    auto pieces = base::split(line, '|');
    log.Debugf("window command  {} \n", listText(pieces));
    if (noWindow(ops, pieces)) return 0;
    if (pieces[0] != "move") return ops.run(pieces[0]) ? 1 : 0;
    // The result tells these cases apart: move|120 gives 1 without a move, move|a|80 gives 0, and
    // move|120|80 gives 1 even when no drag is on.
    if (pieces.size() != 3) return 1;
    auto x = parseDecimal(pieces[1]), y = parseDecimal(pieces[2]);
    if (!x || !y) return 0;
    ops.doMoveWindow(*x, *y);
    return 1;
}

void runSchemeUrl(WindowOps& ops, std::string_view url) {
    std::string text = base::asciiLower(url);
    for (size_t at; (at = text.find("window://")) != std::string::npos;) text.erase(at, 9);
    auto pieces = base::split(text, '/');
    log.Debugf("window scheme command  {} \n", listText(pieces));
    if (noWindow(ops, pieces)) return;
    if (pieces[0] != "move") {
        ops.run(pieces[0]);
        return;
    }
    if (pieces.size() != 3) return;
    auto x = parseDecimal(pieces[1]), y = parseDecimal(pieces[2]);
    if (x && y) ops.doMoveWindow(*x, *y);
}

const Error& ErrClose() {
    // Never deleted, so the reference stays valid while other static objects are destroyed at
    // exit.
    static const Error& err = *new Error(Error::make("connection close"));
    return err;
}

std::atomic<std::uintptr_t> win{0};
int mx = 0, my = 0;

WindowOps& windowOps() {
    // mx and my are copied at this first call, so they must be set before it; win is held by
    // reference, so a later handle is seen.
    static WindowOps ops(platform::windowManager(), win, mx, my);
    return ops;
}

namespace {

// One call per message of a /win connection. Only the first 1024 bytes of a
// message count, and a text ends at its first zero byte.
Error WindowHandler(service::WsConnJson* conn, const Error& err, int messageType, const std::string* message) {
    if (err && !conn) {
        log.Errorf("ws connection error {}", err);
        return {};
    }
    if (!message) return {};
    if (messageType == service::CloseMessage) return ErrClose();
    std::string_view bytes(message->data(), std::min<size_t>(message->size(), 1024));
    if (messageType == service::TextMessage) {
        runWindowText(windowOps(), bytes.substr(0, bytes.find('\0')));
        return {};
    }
    // A message that is neither text nor close is sent back with its own type, cut to 1024 bytes.
    conn->WriteMessage(messageType, std::string(bytes));
    return {};
}

}  // namespace

void RegisterWindowService() { service::NewWebsocketService("window", "/win", WindowHandler, 1024, 4096); }

}  // namespace core
