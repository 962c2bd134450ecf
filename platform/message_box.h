#pragma once
// A modal message box without owner window: plain text (no markup), the
// system's own button texts "确定" and "取消". The implementation is chosen at
// link time: Qt in GUI programs (platform_msgbox_qt), standard error in
// programs without a display (platform_msgbox_stderr). Any thread may ask;
// the Qt box is shown on the GUI thread while the caller waits, and without
// a running application the text goes to standard error.
#include <string>

namespace platform {

enum class BoxIcon { Error, Question };
enum class BoxButtons { Ok, OkCancel };
enum class BoxAnswer { Ok, Cancel };

// Blocks until the user answers. onTop keeps the box above every window and
// brings it to the front (the system-modal, foreground boxes).
BoxAnswer messageBox(const std::string& text, const std::string& caption, BoxIcon icon,
                     BoxButtons buttons = BoxButtons::Ok, bool onTop = false);

}  // namespace platform
