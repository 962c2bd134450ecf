#include <string>

#include "platform/paths.h"
#include "platform/wide.h"

namespace platform {

std::string programDir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    return win::narrow(buf.substr(0, buf.find_last_of(L"\\/")));
}

}  // namespace platform
