#pragma once
// The service manager: lists, enables, disables and registers services,
// over the WebSocket service "service_manager" at /man and for the
// service: scheme.
#include <optional>
#include <string>

#include "jdoc/error.h"

namespace core {

const Error& ErrCmdFormat();  // "command format error"
const Error& ErrFormat();     // the same text, another value

// JSON texts.
std::string getServicesNames();   // the names that can be registered, fixed order
std::string getService();         // the registered names
std::string getServicesStatus();  // {name: enabled}, keys ascending
int getServiceStatus(const std::string& name);
void enableService(const std::string& name);
void disableService(const std::string& name);
// True when the name is registered but disabled (nothing is done) or was
// registered now from the catalogue; false when it is enabled or unknown.
bool registerService(const std::string& name);

void RegisterServiceManagerService();

// The service: scheme's command URL (service://status/all, ...); the JSON
// reply, or none for an unknown command or a missing argument.
std::optional<std::string> runServiceSchemeCommand(const std::string& url);

}  // namespace core
