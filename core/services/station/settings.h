#pragma once
#include <string>

// The core's settings file, settings.json beside the program. A missing file
// means the defaults; a broken one is logged and means the defaults. Read once,
// thread-safely, on the first call of settings(); read-only afterwards.

namespace core {

struct Settings {
    std::string signDbPassword;  // the sign-in database's password; default its name
    std::string codeAlphabet;    // the sign-in code alphabet shared with the issuing system
};

// Read once, on first use.
const Settings& settings();

// Reads a settings file; what is missing or broken keeps its default.
Settings readSettings(const std::string& path);

}  // namespace core
