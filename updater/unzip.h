#pragma once
// Unpacks a package over the installation folder.
#include <string>

#include "base/error.h"

namespace updater {

// Entries whose name holds "updater.exe", and files named like the running
// updater (selfName), are skipped. An entry that would land outside target
// fails the unpacking; files written before a failure stay.
Error unZip(const std::string& archive, const std::string& target, const std::string& selfName);

}  // namespace updater
