#pragma once
#include <string>

// A modal message box. The implementation is chosen at link time: Qt in GUI
// programs (platform_msgbox_qt), standard error in tessera-core
// (platform_msgbox_stderr). Any thread may ask: the Qt one shows the box on the
// GUI thread while the caller waits, and writes to standard error when no
// application runs.

namespace platform {

enum class BoxIcon { None, Information, Warning, Error, Question };
enum class BoxButtons { Ok, OkCancel, YesNo };
enum class BoxAnswer { Ok, Cancel, Yes, No };

// Blocks until the user answers. onTop keeps the box above every window
// (the system-modal, foreground boxes of the original platform).
BoxAnswer messageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                     BoxButtons buttons = BoxButtons::Ok, bool onTop = false);

}  // namespace platform
