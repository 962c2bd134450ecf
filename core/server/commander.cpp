#include "core/server/commander.h"

namespace service {

WsHandlerFunction WsJdocCommander(CommandFunc command) {
    return [command = std::move(command)](WsConnJson* conn, const Error& err, int type,
                                          const std::string* message) -> Error {
        if (type == -1) {
            if (err == ErrClosedByPeer()) return {};
            if (err) log.Errorf("ws upgrade error {}", err);
            return err;
        }
        if (type == 0 || !conn || !message) return {};

        // A frame is nearly always exactly one value, which is read in place;
        // only what has more after it is scanned for its first value.
        auto parsed = jdoc::ParseJSON(*message);
        if (parsed.err) {
            std::string_view buffer(*message);
            parsed = jdoc::ParseJSONBuffer(buffer);
        }
        auto& [frame, parseErr] = parsed;
        if (parseErr) {
            log.Errorf("read data error {}", parseErr);
            conn->SendError(parseErr);
            return {};
        }
        try {
            auto [id, idErr] = frame.GetString({"id"});
            if (idErr) id.clear();
            Error result = conn->HandleCallback(id, frame);
            if (!(result == ErrNoCallback())) return result;
            return command(*conn, type, id, frame);
        } catch (const FatalError& fatal) {
            log.Errorf("{}", fatal.what());
            return Error::make(fatal.what());
        }
    };
}

}  // namespace service
