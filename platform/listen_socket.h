#pragma once
#include <cstdint>
#include <string>

// The address option of a listening socket, set before it binds. On Windows
// SO_REUSEADDR lets a second program bind a port that is in use, so the
// busy-port refusal would never come: SO_EXCLUSIVEADDRUSE keeps the port
// ours. On Linux SO_REUSEADDR only lets a restart bind while old connections
// linger. Any thread.

namespace platform {

// The system's text when the option cannot be set; empty on success.
std::string setListenAddressOption(std::uintptr_t socket);

}  // namespace platform
