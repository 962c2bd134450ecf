#pragma once
// Turns a service's command function into the connection handler of a
// WebSocket service: every text or binary message is read as one JSON frame,
// offered to the connection's callbacks, and otherwise handed to the command
// function with its "id" (empty when missing or not text).
#include <functional>
#include <string>

#include "core/server/registry.h"
#include "core/server/ws_conn.h"

namespace service {

using CommandFunc = std::function<Error(WsConnJson& conn, int type, const std::string& id, jdoc::Container frame)>;

WsHandlerFunction WsJdocCommander(CommandFunc command);

}  // namespace service
