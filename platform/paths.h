#pragma once
#include <string>

namespace platform {

// The folder of the running program (/proc/self/exe), absolute, without a
// trailing separator.
std::string programDir();

}  // namespace platform
