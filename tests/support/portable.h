#pragma once
// What the suites need of the system where Linux and Windows differ:
// environment variables and fresh temporary folders. Any thread; the
// environment calls are the process's, so tests that use them run alone.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/path.h"

namespace test_support {

inline void setEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unsetEnv(const std::string& name) {
#ifdef _WIN32
    _putenv_s(name.c_str(), "");
#else
    ::unsetenv(name.c_str());
#endif
}

// Whether this Windows program runs under wine rather than Windows.
inline bool underWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// A new, empty folder below the system's temporary folder, as UTF-8 with "/"
// between the names and at the end.
inline std::string makeTempDir(const std::string& prefix) {
    std::random_device rd;
    for (;;) {
        auto dir = std::filesystem::temp_directory_path() / base::fsPath(prefix + std::to_string(rd()));
        if (std::filesystem::create_directory(dir)) return base::utf8Of(dir.generic_u8string()) + "/";
    }
}

}  // namespace test_support
