/*
 * Wraps a WebSocket handler as an ordinary service whose HTTP handler upgrades the request.
 */
#include "core/server/registry.h"

namespace service {

std::shared_ptr<ServiceFunc> NewWebsocketService(std::string name, std::string path, WsHandlerFunction handler,
                                                 int readBufferSize, int writeBufferSize, Blocking blocking) {
    // Zero and negative sizes both become 1024.
    int rb = readBufferSize > 0 ? readBufferSize : 1024;
    int wb = writeBufferSize > 0 ? writeBufferSize : 1024;
    auto s = std::make_shared<ServiceFunc>(std::move(name), std::move(path),
                                           [handler = std::move(handler), rb, wb, blocking](Exchange& ex) {
                                               log.Infof("Get Ws Connection ");
                                               ex.Upgrade(handler, rb, wb, blocking);
                                           });
    // Set before RegisterService() makes the service reachable from other threads, as these fields
    // have no lock.
    s->readBufferSize = rb;
    s->writeBufferSize = wb;
    RegisterService(s);
    return s;
}

}  // namespace service
