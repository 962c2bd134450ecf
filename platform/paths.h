#pragma once
#include <string>

// Where the running program lives. Reads /proc/self/exe on every call: any
// thread, no state.

namespace platform {

// The folder of the running program (/proc/self/exe), absolute, without a
// trailing separator.
std::string programDir();

}  // namespace platform

namespace platform {

// Where caches/ and logs/ go: the program folder when it is writable, else
// (a system package) $XDG_DATA_HOME/tessera, by default ~/.local/share/tessera,
// made when missing.
std::string dataDir();

}  // namespace platform
