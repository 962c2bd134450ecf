#pragma once
#include <string>

// Where the running program lives. Reads /proc/self/exe on every call: any
// thread, no state.

namespace platform {

// The folder of the running program (/proc/self/exe), absolute, without a
// trailing separator.
std::string programDir();

}  // namespace platform
