// Message boxes of GUI programs on Windows: the system's own.
#include "platform/message_box.h"
#include "platform/wide.h"

namespace platform {

BoxAnswer messageBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons,
                     bool onTop) {
    UINT type = 0;
    switch (buttons) {
    case BoxButtons::Ok: type = MB_OK; break;
    case BoxButtons::OkCancel: type = MB_OKCANCEL; break;
    case BoxButtons::YesNo: type = MB_YESNO; break;
    }
    switch (icon) {
    case BoxIcon::None: break;
    case BoxIcon::Information: type |= MB_ICONINFORMATION; break;
    case BoxIcon::Warning: type |= MB_ICONWARNING; break;
    case BoxIcon::Error: type |= MB_ICONERROR; break;
    case BoxIcon::Question: type |= MB_ICONQUESTION; break;
    }
    if (onTop) type |= MB_SYSTEMMODAL | MB_SETFOREGROUND | MB_TOPMOST;
    switch (MessageBoxW(nullptr, win::widen(text).c_str(), win::widen(caption).c_str(), type)) {
    case IDCANCEL: return BoxAnswer::Cancel;
    case IDYES: return BoxAnswer::Yes;
    case IDNO: return BoxAnswer::No;
    default: return BoxAnswer::Ok;
    }
}

}  // namespace platform
