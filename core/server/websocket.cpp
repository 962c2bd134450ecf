#include "core/server/registry.h"

namespace service {

namespace {

// A handler that throws ends its connection like one that returns an error.
Error call(const WsHandlerFunction& handler, WsConnJson* conn, const Error& err, int type, const std::string* message) {
    try {
        return handler(conn, err, type, message);
    } catch (const std::exception& e) {
        log.Errorf("ws handler error {}", e.what());
        return Error::make(e.what());
    }
}

void connectionLoop(Exchange& ex, const WsHandlerFunction& handler, int readBuffer, int writeBuffer) {
    log.Infof("Get Ws Connection ");
    auto [conn, err] = ex.Upgrade(readBuffer, writeBuffer);
    if (err) {
        call(handler, nullptr, err, -1, nullptr);
        return;
    }
    call(handler, conn.get(), {}, 0, nullptr);
    for (;;) {
        auto [message, readErr] = conn->ReadMessage();
        if (readErr) {
            log.Errorf("read data error {}", readErr);
            call(handler, conn.get(), readErr, -1, nullptr);
            conn->Close();
            return;
        }
        if (call(handler, conn.get(), {}, message.type, &message.data)) {
            conn->WriteControl(CloseMessage, "");
            conn->Close();
            return;
        }
    }
}

}  // namespace

std::shared_ptr<ServiceFunc> NewWebsocketService(std::string name, std::string path, WsHandlerFunction handler,
                                                 int readBufferSize, int writeBufferSize) {
    int rb = readBufferSize > 0 ? readBufferSize : 1024;
    int wb = writeBufferSize > 0 ? writeBufferSize : 1024;
    auto s = std::make_shared<ServiceFunc>(std::move(name), std::move(path),
                                           [handler = std::move(handler), rb, wb](Exchange& ex) {
                                               connectionLoop(ex, handler, rb, wb);
                                           });
    s->readBufferSize = rb;
    s->writeBufferSize = wb;
    RegisterService(s);
    return s;
}

}  // namespace service
