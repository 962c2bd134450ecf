/*
 * Turns text commands into calls on the service registry, for two kinds of caller. WebSocket
 * frames go through managerCommand, which answers under the request's id; scheme URLs go through
 * runServiceSchemeCommand, which returns its reply as text. Both can list, query and switch
 * services, but only the scheme path offers registration, which looks the name up in the
 * catalogue.
 */
#include "core/services/manager/manager_service.h"

#include <mutex>

#include <boost/algorithm/string/split.hpp>

#include "base/text.h"
#include "core/log/logger.h"
#include "core/server/commander.h"
#include "core/server/registry.h"
#include "core/services/catalogue.h"

namespace core {

const Error& ErrCmdFormat() {
    // Allocated once and not freed, so the reference stays valid even while other statics are
    // destroyed at exit.
    static const Error& err = *new Error(Error::make("command format error"));
    return err;
}

const Error& ErrFormat() {
    static const Error& err = *new Error(Error::make("command format error"));
    return err;
}

namespace {

const std::vector<std::string>& knownServices() {
    static const auto* names = new std::vector<std::string>{"service_manager", "scanner", "offline_scanner", "database"};
    return *names;
}

// Built straight from the registry: texts and booleans come out of a JSON
// round trip as they went in.
jdoc::Container namesDocument() { return jdoc::Consume(jdoc::Value(service::ServicesName())); }
jdoc::Container statusDocument() { return jdoc::Consume(jdoc::Value(service::ServicesStatus())); }

// Returns an empty Error on the paths shown here, bad commands included: those are reported to the
// client by SendErrorResponse. An unknown cmd gets no reply.
Error managerCommand(service::WsConnJson& conn, int, const std::string& id, jdoc::Container frame) {
    try {
        if (log.Enabled(logger::LogLevel::Trace)) log.Tracef("Get man command {} from {}", frame.Bytes(), conn.RemoteAddr());
        std::string cmd = base::asciiLower(frame.MustGetString({"cmd"}));
        if (cmd == "list") {
            conn.SendResponse(id, namesDocument());
        } else if (cmd == "status") {
            conn.SendResponse(id, statusDocument());
        } else if (cmd == "enable" || cmd == "disable") {
            std::string name = frame.MustGetString({"service"});
            // An empty name is answered here with ErrFormat; a missing one is thrown by
            // MustGetString and becomes ErrCmdFormat below.
            if (name.empty()) {
                conn.SendErrorResponse(id, ErrFormat());
                return {};
            }
            if (cmd == "enable") {
                service::EnableService(name);
            } else {
                service::DisableService(name);
            }
            jdoc::Container reply = jdoc::New();
            reply.Set(id, {"id"});
            reply.Set(true, {"status"});
            conn.SendRaw(reply);
        }
    } catch (const FatalError&) {
        conn.SendErrorResponse(id, ErrCmdFormat());
    }
    return {};
}

}  // namespace

std::string getServicesNames() { return jdoc::ParseObject(knownServices()).value.Bytes(); }

std::string getService() {
    auto names = service::ServicesName();
    return names.empty() ? "[]" : namesDocument().Bytes();
}

std::string getServicesStatus() { return statusDocument().Bytes(); }

int getServiceStatus(const std::string& name) { return service::ServiceStatus(name); }
void enableService(const std::string& name) { service::EnableService(name); }
void disableService(const std::string& name) { service::DisableService(name); }

bool registerService(const std::string& name) {
    // Two callers asking for the same name register it once.
    static std::mutex registering;
    // Held across both the status check and the registration, so a second caller sees the first
    // one's result.
    std::lock_guard g(registering);
    // 0 is registered but disabled, 1 is enabled; an unknown name gives -1 and goes on to the
    // catalogue.
    switch (service::ServiceStatus(name)) {
    case 0: return true;
    case 1: return false;
    default: break;
    }
    for (auto& entry : catalogue()) {
        if (entry.name == name) {
            entry.registration();
            return true;
        }
    }
    return false;
}

void RegisterServiceManagerService() {
    // its commands only read and switch the registry
    service::NewWebsocketService("service_manager", "/man", service::WsJdocCommander(managerCommand), 1024, 1204,
                                 service::Blocking::no);
}

std::optional<std::string> runServiceSchemeCommand(const std::string& url) {
    // Lower-cases the whole URL, so the service name is looked up in lower case as well.
    std::string text = base::asciiLower(url);
    for (auto at = text.find("service://"); at != std::string::npos; at = text.find("service://")) {
        text.erase(at, 10);
    }
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, text, [](char c) { return c == '/'; });
    log.Debugf("service scheme command  [{}] \n", fmt::join(pieces, " "));

    // Splitting an empty text still yields one empty piece, so index 0 exists.
    const std::string& cmd = pieces[0];
    // Here "list" gives the fixed names that can be registered, while the WebSocket "list" gives
    // the registered ones, as "running" does here.
    if (cmd == "list") return getServicesNames();
    if (cmd == "running") return getService();
    if (pieces.size() < 2) return std::nullopt;
    const std::string& arg = pieces[1];
    auto flag = [](bool b) { return fmt::format("{{\"status\":{}}}", b); };
    if (cmd == "status") {
        if (arg == "all") return getServicesStatus();
        // The status is a number here, -1 for an unknown name; the commands below reply with a
        // boolean.
        return fmt::format("{{\"status\":{}}}", getServiceStatus(arg));
    }
    if (cmd == "enable" || cmd == "disable") {
        if (getServiceStatus(arg) == -1) return flag(false);
        if (cmd == "enable") {
            enableService(arg);
        } else {
            disableService(arg);
        }
        return flag(true);
    }
    if (cmd == "register") return flag(registerService(arg));
    return std::nullopt;
}

}  // namespace core
