#pragma once
#include <optional>
#include <string>

#include "base/error.h"

// The service manager: lists, enables, disables and registers services, over the
// WebSocket service "service_manager" at /man and for the service: scheme. Its
// calls come from the server's tasks and from the shell's scheme handler at once;
// the registry's own lock guards the services, and registrations from the
// catalogue take turns.

namespace core {

// "command format error": a frame without "cmd", or without "service" where
// the command needs one, or one whose handling failed.
const Error& ErrCmdFormat();
// The same text, a value of its own: "service" is present but empty.
const Error& ErrFormat();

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
