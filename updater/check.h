#pragma once
// The update check: settings, the signed version document, comparison, the
// question. Runs on the main thread (it shows message boxes).
#include <optional>
#include <string>

#include "updater/settings.h"

namespace updater {

struct Update {
    Settings settings;
    std::string url;  // the package
    int version = 0;  // the newest version
};

// Returns the update the user accepted; nothing when the updater should end
// (after a message box or silently). The version document must carry a
// signature (its address + ".sig") by publicKey.
std::optional<Update> checkUpdate(const std::string& root, const std::string& publicKey);

}  // namespace updater
