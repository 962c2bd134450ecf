#pragma once
// The shell's settings file, tessera.json in the program folder: the origins
// whose pages are trusted besides the start page's and the core's own, and
// whether the engine's web security is on. Read once by main, before the
// engine starts.
#include <QStringList>
#include <string>

inline constexpr const char* kShellSettingsFile = "tessera.json";

struct ShellSettings {
    QStringList trustedOrigins;  // "trustedOrigins": ["https://app.example.org", ...]
    bool webSecurity = false;    // "webSecurity": true turns the same-origin rules on
};

// A missing file gives the defaults; a broken file or value is logged and its
// default kept.
ShellSettings readShellSettings(const std::string& path);
