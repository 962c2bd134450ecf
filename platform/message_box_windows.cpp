// Message boxes of GUI programs on Windows: the system's own, whose buttons
// carry the system's texts.
#include "platform/message_box.h"
#include "platform/wide.h"

namespace platform {

BoxAnswer messageBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons,
                     bool onTop) {
    UINT type = buttons == BoxButtons::OkCancel ? MB_OKCANCEL : MB_OK;
    type |= icon == BoxIcon::Question ? MB_ICONQUESTION : MB_ICONERROR;
    if (onTop) type |= MB_SYSTEMMODAL | MB_SETFOREGROUND | MB_TOPMOST;
    int answer = MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(caption).c_str(), type);
    // a box of one button has one answer, however it was closed
    return answer == IDOK || buttons == BoxButtons::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
}

}  // namespace platform
