/*
 * Takes the program's folder from its module path and keeps data there if a probe file can be
 * created, otherwise under LOCALAPPDATA or the temporary folder.
 */
#include <string>

#include "platform/paths.h"
#include "platform/wide.h"

namespace platform {

std::string programDir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller n is complete;
        // otherwise the buffer doubles, 260 to 520 and on.
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(buf.size() * 2);
    }
    return win::narrow(buf.substr(0, buf.find_last_of(L"\\/")));
}

namespace {

// Folder rights on Windows are ACLs that no mode bit shows: try a file.
bool writable(const std::wstring& dir) {
    // Closing the handle also deletes the probe.
    HANDLE h = CreateFileW((dir + L"\\.tessera-write-probe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

}  // namespace

std::string dataDir() {
    std::string program = programDir();
    if (writable(win::widen(program))) return program;
    wchar_t local[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    // An n of MAX_PATH or more is the size needed, with nothing usable stored.
    std::wstring base = n > 0 && n < MAX_PATH ? std::wstring(local, n) : std::wstring();
    if (base.empty()) {
        wchar_t tmp[MAX_PATH + 1];
        DWORD t = GetTempPathW(MAX_PATH + 1, tmp);
        // GetTempPathW ends its path with a backslash, trimmed here because one is added below.
        base = std::wstring(tmp, t);
        while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    }
    std::wstring dir = base + L"\\tessera";
    CreateDirectoryW(dir.c_str(), nullptr);
    return win::narrow(dir);
}

}  // namespace platform
