#pragma once
// The settings file "application" of the installation folder.
#include <string>

#include "base/error.h"

namespace updater {

struct Settings {
    std::string versionURL;  // "update"
    std::string appname;     // "app": the shell's executable file name
    std::string appext;      // "param": handed to the shell when it starts again
};

Result<Settings> readSettings(const std::string& root);

// Reads a whole file; an error when it is absent or unreadable.
Result<std::string> readFile(const std::string& path);
// Replaces a file whole: written beside it (path + kWholeTemp) and renamed,
// so that a failed write never leaves half a file.
inline constexpr const char* kWholeTemp = ".new";
Error writeWhole(const std::string& path, const std::string& text);

}  // namespace updater
