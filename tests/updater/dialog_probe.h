#pragma once
// The progress dialog of this thread as a user sees it, read and driven
// through its toolkit: widgets on Qt, window messages on Windows. Main
// thread only, like the dialog.
#include <optional>
#include <string>

namespace probe {

struct Box {
    int left = 0, top = 0, width = 0, height = 0;  // pixels, in the dialog's client area
    int right() const { return left + width; }
    int bottom() const { return top + height; }
};

struct Look {
    std::string title, status, button;
    int position = -1, minimum = -1, maximum = -1;
    bool visible = false, buttonEnabled = false, buttonDefault = false;
    bool caption = false, systemMenu = false;  // the frame's; systemMenu counts a close box too
    Box client, text, bar, btn;
};

// Nothing while this thread shows no progress dialog.
std::optional<Look> look();
// Handles the events waiting on this thread, as the dialog's loop would.
void handleEvents();
// The window manager's close request (Alt+F4), the Escape key, a click on the close button.
void requestClose();
void pressEscape();
void clickClose();

}  // namespace probe
