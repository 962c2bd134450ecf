#pragma once
// Unpacks a package into a folder: the update's staging folder, or any
// folder a portable archive is installed into. Any thread; no shared state.
#include <string>

#include "base/error.h"

namespace updater {

// Entries whose name holds "updater.exe", and files named like the running
// updater (selfName), are skipped. An entry that would land outside target
// fails the unpacking; files written before a failure stay (the staging
// folder is then dropped whole). An entry's content is checked against its CRC.
Error unZip(const std::string& archive, const std::string& target, const std::string& selfName);

}  // namespace updater
