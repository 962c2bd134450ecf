#pragma once
#include <string>

// Where the running program lives and where its data goes. Asks the system
// (/proc/self/exe, GetModuleFileNameW) on every call: any thread, no state.
// Paths are UTF-8.

namespace platform {

// The folder of the running program, absolute, without a trailing separator.
std::string programDir();

}  // namespace platform

namespace platform {

// Where caches/ and logs/ go: the program folder when it is writable, else
// (a system package) $XDG_DATA_HOME/tessera, by default ~/.local/share/tessera
// (Windows: %LOCALAPPDATA%\tessera), made when missing.
std::string dataDir();

}  // namespace platform
