#pragma once
// The version file "version" of the installation folder.
#include <chrono>
#include <string>

#include "base/error.h"

namespace updater {

// The installed version: -1 when the file is absent, broken or holds no
// number under "version"; an error only when it exists but cannot be read.
Result<int> installedVersion(const std::string& root);

// Writes {"date":<now>,"version":version}, replacing the file whole.
Error writeVersion(const std::string& root, int version);

// Local time in RFC 3339 with up to nine fraction digits, trailing zeros
// dropped, and the numeric zone offset.
std::string rfc3339Nano(std::chrono::system_clock::time_point t);

}  // namespace updater
