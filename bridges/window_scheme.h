#pragma once
// The window: scheme: a window command in the last segment of a URL, carried
// out on the scheme's own window state. The shell's scheme handler calls
// WindowScheme::handle once per request, one request at a time.
#include <string_view>

#include "platform/window_manager.h"

namespace bridges {

enum class SchemeOutcome {
    Complete,   // answer status 200 with an empty body
    Refused,    // nonetop while not topmost: fail the request
    Cancelled,  // a move whose coordinates are not integers: fail the request
};

struct SchemeWindowState {
    platform::WindowHandle win = 0;
    int screenWidth = 0, screenHeight = 0;
    bool top = false;
    platform::Rect savedRect;
    bool drag = false;
    platform::Point last;
};

class WindowScheme {
public:
    WindowScheme(platform::WindowManager& wm, platform::WindowHandle win);

    // url: the URL as the page wrote it. From a QUrl, rebuild it as
    // "window://" + host() + path(QUrl::FullyDecoded): QUrl lower-cases the
    // host and percent-encodes "|". The case of the host is lost, so
    // window://MAX reaches here as window://max.
    SchemeOutcome handle(std::string_view url);

    const SchemeWindowState& state() const { return st_; }
    void setWin(platform::WindowHandle win) { st_.win = win; }

private:
    platform::WindowManager& wm_;
    SchemeWindowState st_;
};

}  // namespace bridges
