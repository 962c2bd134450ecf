#pragma once
// The registry of named services and the core's one HTTP server.
//
// Every service is bound to one exact URL path; prefix resources (file
// routes) have no name and are never disabled. An exact path wins over every
// prefix, and a longer prefix over a shorter one, whatever the order added.
// Registry and router share one reader-writer lock, so services may be
// registered, enabled and disabled from any thread, before or after the
// server starts. Handlers run on handler threads, never on the I/O threads.
//
//   service::NewService("scanner", "/scan", [](service::Exchange& ex) { ... ex.Upgrade(handler, 1024, 4096); });
//   service::NewWebsocketService("database", "/db", service::WsJdocCommander(commands), 4096, 4096);
//   service::NewResourceService("/offline", [](service::Exchange& ex) { ex.respond(...); });
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/log/logger.h"
#include "core/server/http.h"
#include "core/server/ws_conn.h"

namespace service {

// The service module's log: the core's shared logger.
inline logger::Logger& log = logger::log;

class Router;

class Service {
public:
    virtual ~Service() = default;
    virtual void Disable() = 0;
    virtual void Enable() = 0;
    virtual std::string Name() const = 0;
    // Binds the service's handler on the router.
    virtual void Register(Router& router) = 0;
    virtual void ServeHTTP(Exchange& exchange) = 0;
    virtual bool Status() const = 0;
};

class ServiceFunc : public Service, public std::enable_shared_from_this<ServiceFunc> {
public:
    ServiceFunc(std::string name, std::string path, HttpHandler handler)
        : name(std::move(name)), path(std::move(path)), Handler(std::move(handler)) {}

    void Disable() override { enable.store(false); }
    void Enable() override { enable.store(true); }
    std::string Name() const override { return name; }
    void Register(Router& router) override;
    // The handler while enabled, else 404 with an empty body.
    void ServeHTTP(Exchange& exchange) override;
    bool Status() const override { return enable.load(); }

    const std::string name;
    const std::string path;
    std::atomic<bool> enable{true};
    const HttpHandler Handler;
    // The buffer sizes of a WebSocket service (0 for other services).
    int readBufferSize = 0;
    int writeBufferSize = 0;
};

// Calls Register with the router, then stores the service under its Name.
void RegisterService(std::shared_ptr<Service> service);
std::shared_ptr<ServiceFunc> NewService(std::string name, std::string path, HttpHandler handler);
// Buffer sizes of 0 mean 1024 bytes.
std::shared_ptr<ServiceFunc> NewWebsocketService(std::string name, std::string path, WsHandlerFunction handler,
                                                 int readBufferSize, int writeBufferSize,
                                                 Blocking blocking = Blocking::yes);
void NewResourceService(std::string prefix, HttpHandler handler);

// A name that is not registered does nothing.
void EnableService(const std::string& name);
void DisableService(const std::string& name);
// 1 registered and enabled, 0 registered and disabled, -1 not registered.
int ServiceStatus(const std::string& name);
std::vector<std::string> ServicesName();
std::map<std::string, bool> ServicesStatus();
bool HasEnableService(const std::string& name);
// One text per route: "name:%s,path:%s,subs:%+v".
std::vector<std::string> DumpMux();

// Origins admitted by the WebSocket upgrade besides requests without one:
// the server's own (http://127.0.0.1:PORT, http://localhost:PORT) and the
// start page's, set here as scheme://host[:port].
void SetStartPageOrigin(std::string origin);
// The origin (scheme://host[:port], lower case) of a URL; empty when it has none.
std::string OriginOf(std::string_view url);
bool OriginAllowed(std::string_view origin);
// A Host header that names the core itself: 127.0.0.1, localhost or [::1],
// without a port or with the one it listens on. Anything else may be a
// foreign name bound to the loopback address.
bool HostAllowed(std::string_view host, unsigned short port);

// Starts the server on 127.0.0.1 at the address's port (":65530"; ":0"
// picks a free port) and returns at once; a listen error is returned.
Error ListenAndServe(const std::string& address);
// Stops accepting, closes WebSocket connections with 1001 and idle HTTP
// ones, waits up to the shutdown time-out for the rest and for running
// handlers, then cuts what is left and joins every thread of the server.
// An error when the time-out came first; none when no server runs.
Error Shutdown();
bool Serving();
// The port the server listens on; 0 when none.
unsigned short ServingPort();
// The server's time-outs: reading a request (15 s), writing a response
// (15 s), waiting for the next request on a kept-alive connection and for a
// sign of life of a WebSocket client, which is pinged halfway (60 s), and
// Shutdown's wait (15 s).
void SetServerTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write,
                       std::chrono::milliseconds idle, std::chrono::milliseconds shutdown);
// Lowers the connection limit of servers started later (tests).
void SetConnectionLimit(std::size_t most);

}  // namespace service
