/*
 * Claims the port exclusively for the caller's socket; Winsock reports a refusal through
 * WSAGetLastError, whose code becomes the returned text.
 */
#include <winsock2.h>

#include "platform/listen_socket.h"
#include "platform/wide.h"

namespace platform {

std::string setListenAddressOption(std::uintptr_t socket) {
    BOOL on = TRUE;
    if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0)
        return win::messageOf(static_cast<DWORD>(WSAGetLastError()));
    return {};
}

}  // namespace platform
