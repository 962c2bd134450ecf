#pragma once
// The install task: download, check the signature, unpack into a staging
// folder and check it, and only then stop the shell and swap the folders.
// Any failure before the swap leaves the installation as it was.
#include <string>

#include "updater/check.h"
#include "updater/progress.h"

namespace updater {

struct InstallPlan {
    Update update;
    std::string root;          // installation folder
    std::string selfName;      // the running updater's file name, never unpacked
    std::string publicKey;     // Base64 Ed25519 key of the maker
    std::string tempDir;       // for the package file
};

// Runs in the background; ends with the close button enabled whatever happens.
// The dialog is touched only through progress.
void downLoad(const InstallPlan& plan, Progress& progress);

}  // namespace updater
