#pragma once
// The update check: settings, version document, comparison, the question.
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
// (after a message box or silently).
std::optional<Update> checkUpdate(const std::string& root);

}  // namespace updater
