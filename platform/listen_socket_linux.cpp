/*
 * Sets SO_REUSEADDR on the caller's socket and returns the text of errno when the system refuses.
 */
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/listen_socket.h"

namespace platform {

std::string setListenAddressOption(std::uintptr_t socket) {
    int on = 1;
    if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::strerror(errno);
    return {};
}

}  // namespace platform
