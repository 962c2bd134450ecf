#pragma once
// The updater's dialogs on this thread as a user sees them, read and driven
// through their toolkit: widgets on Qt, window messages on Windows. Main
// thread only, like the dialogs.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace probe {

struct Area {
    int left = 0, top = 0, width = 0, height = 0;  // pixels, in the dialog's client area
    int right() const { return left + width; }
    int bottom() const { return top + height; }
};

struct Look {
    std::string title, status, button;
    int position = -1, minimum = -1, maximum = -1;
    bool visible = false, buttonEnabled = false, buttonDefault = false;
    bool caption = false, systemMenu = false;  // the frame's; systemMenu counts a close box too
    Area client, text, bar, btn;
};

// Nothing while this thread shows no progress dialog.
std::optional<Look> look();
// Handles the events waiting on this thread, as the dialog's loop would.
void handleEvents();
// The window manager's close request (Alt+F4), the Escape key, a click on the close button.
void requestClose();
void pressEscape();
void clickClose();

// A message box as it was shown.
struct Box {
    std::string title, text;
    std::optional<platform::BoxIcon> icon;  // nothing: another icon or none
    std::vector<std::string> buttons;       // in the order shown
    bool onTop = false;
    bool modal = false, plainText = false;  // Qt's: a system box is both by nature
};

// While it lives, answers every message box this thread shows with the
// button of that text (a box without one is closed) and records the boxes.
class BoxAnswerer {
public:
    explicit BoxAnswerer(std::string answer);
    ~BoxAnswerer();
    std::vector<Box> seen;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace probe
