// Message boxes of programs without a display: the text goes to standard error
// and the choice that changes nothing counts as made.
#include <cstdio>

#include "platform/message_box.h"

namespace platform {

BoxAnswer messageBox(const std::string& text, const std::string& caption, BoxIcon, BoxButtons buttons, bool) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    switch (buttons) {
    case BoxButtons::YesNo: return BoxAnswer::No;  // nobody can answer: take the safe choice
    case BoxButtons::Ok:
    case BoxButtons::OkCancel: break;
    }
    return BoxAnswer::Ok;
}

}  // namespace platform
