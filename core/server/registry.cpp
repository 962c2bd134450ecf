/*
 * Keeps the services by name together with the router, and sends each request to its route through
 * dispatch. One shared mutex guards both: registering takes it exclusively, lookups share it. It
 * is free again before a handler runs, so a handler may block or register services itself.
 */
#include "core/server/registry.h"

#include <shared_mutex>

#include "base/path.h"
#include "core/server/router.h"

namespace service {

namespace {

struct Registry {
    std::shared_mutex lock;
    std::map<std::string, std::shared_ptr<Service>> srv;
    Router router;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Returns a shared pointer, so the service stays alive after the lock is freed.
std::shared_ptr<Service> find(const std::string& name) {
    auto& r = registry();
    std::shared_lock g(r.lock);
    auto it = r.srv.find(name);
    return it == r.srv.end() ? nullptr : it->second;
}

}  // namespace

// Needs a service already owned by a shared_ptr, as NewService makes it; shared_from_this throws
// otherwise.
void ServiceFunc::Register(Router& router) { router.Handle(path, shared_from_this()); }

// A disabled service answers 404, just like an unknown path. The flag is read once, so disabling
// does not stop a request already in its handler.
void ServiceFunc::ServeHTTP(Exchange& exchange) {
    if (!enable.load()) {
        exchange.respond(http::status::not_found);
        return;
    }
    Handler(exchange);
}

void RegisterService(std::shared_ptr<Service> service) {
    auto& r = registry();
    std::unique_lock g(r.lock);
    // Runs under the exclusive lock, so a Register must not call back into the registry, which
    // would lock it again.
    service->Register(r.router);
    // std::move is only a cast here: Name() is read before the assignment empties the pointer. A
    // known name gets the new service.
    r.srv[service->Name()] = std::move(service);
}

std::shared_ptr<ServiceFunc> NewService(std::string name, std::string path, HttpHandler handler) {
    auto s = std::make_shared<ServiceFunc>(std::move(name), std::move(path), std::move(handler));
    RegisterService(s);
    return s;
}

// Such a route has no service name, so it cannot be enabled or disabled by name.
void NewResourceService(std::string prefix, HttpHandler handler) {
    auto& r = registry();
    std::unique_lock g(r.lock);
    r.router.PathPrefix(std::move(prefix), std::move(handler));
}

void EnableService(const std::string& name) {
    if (auto s = find(name)) s->Enable();
}

void DisableService(const std::string& name) {
    if (auto s = find(name)) s->Disable();
}

// Gives -1 for an unknown name, 0 for a disabled service and 1 for an enabled one.
int ServiceStatus(const std::string& name) {
    auto s = find(name);
    if (!s) return -1;
    return s->Status() ? 1 : 0;
}

bool HasEnableService(const std::string& name) { return ServiceStatus(name) == 1; }

std::vector<std::string> ServicesName() {
    auto& r = registry();
    std::shared_lock g(r.lock);
    std::vector<std::string> names;
    for (auto& [name, s] : r.srv) names.push_back(name);
    return names;
}

std::map<std::string, bool> ServicesStatus() {
    auto& r = registry();
    std::shared_lock g(r.lock);
    std::map<std::string, bool> status;
    for (auto& [name, s] : r.srv) status[name] = s->Status();
    return status;
}

std::vector<std::string> DumpMux() {
    auto& r = registry();
    std::shared_lock g(r.lock);
    std::vector<std::string> lines;
    for (auto& route : r.router.Routes()) {
        std::string name = route.service ? route.service->name : "";
        lines.push_back(fmt::format("name:{},path:{},subs:[]", name, route.path));
    }
    return lines;
}

void dispatch(Exchange& exchange) {
    const Request& req = exchange.request();
    std::string_view target = req.target();
    auto query = target.find('?');
    std::string_view raw = target.substr(0, query);
    auto path = base::percentDecode(raw);
    // Refuses broken percent-encoding and targets such as "*" that do not begin with a slash.
    if (!path || !raw.starts_with('/')) {
        exchange.respond(http::status::bad_request);
        return;
    }
    std::string clean = base::cleanPath(*path, base::TrailingSlash::keep);
    // The client is sent to the cleaned path with its query, "?x=1" say, kept as it came; the
    // router thus matches cleaned paths only.
    if (clean != *path) {
        Response res{http::status::moved_permanently, req.version()};
        res.set(http::field::location, base::percentEncode(clean, "/-._~!$&'()*+,;=:@") +
                                           std::string(query == std::string_view::npos ? "" : target.substr(query)));
        exchange.respond(std::move(res));
        return;
    }
    // Kept in a local so that the handler runs without the lock; a handler that registers a
    // service would otherwise wait for itself.
    std::optional<Router::Route> route;
    {
        auto& r = registry();
        std::shared_lock g(r.lock);
        route = r.router.Match(clean);
    }
    if (!route) {
        exchange.respond(http::status::not_found);
        return;
    }
    loggerMiddleWare(exchange, [&] {
        if (route->service) {
            route->service->ServeHTTP(exchange);
        } else {
            (*route->handler)(exchange);
        }
    });
}

}  // namespace service
