#pragma once
// The browser client's executor of window commands: the WINDOW_COMMAND
// messages from the page and the engine's full-screen requests, on one state.
// Runs on the thread that owns the window (the UI thread); not locked.
#include <string_view>

#include "bridges/window_command.h"
#include "platform/window_manager.h"

namespace bridges {

struct ClientWindowState {
    platform::WindowHandle win = 0;
    int screenWidth = 0, screenHeight = 0;
    int fullscreen = 0;  // the top flag
    platform::Rect savedRect;
    std::int32_t savedStyle = 0;
    bool styleSaved = false;
    int dragging = 0;
    platform::Point dragPoint;
};

class WindowControl {
public:
    // Reads the screen size once.
    explicit WindowControl(platform::WindowManager& wm);

    void setWin(platform::WindowHandle win);

    // A process message from the page. Only WINDOW_COMMAND is handled; returns
    // true when the command was recognised and its last window call succeeded.
    bool onProcessMessage(std::string_view name, const CommandArgs& args);
    // The page entered or left the engine's full screen; shares the state of
    // the fullscreen and restore commands, so each undoes the other.
    void onFullscreenModeChange(bool full);

    const ClientWindowState& state() const { return st_; }

private:
    bool run(const std::string& cmd, const CommandArgs& args);

    platform::WindowManager& wm_;
    ClientWindowState st_;
};

}  // namespace bridges
