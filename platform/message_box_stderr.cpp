// Message boxes of programs without a display: the text goes to standard
// error and nobody can answer, so the box counts as confirmed.
#include <cstdio>

#include "platform/message_box.h"

namespace platform {

BoxAnswer messageBox(const std::string& text, const std::string& caption, BoxIcon, BoxButtons, bool) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    return BoxAnswer::Ok;
}

}  // namespace platform
