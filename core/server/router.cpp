/*
 * Keeps the routes in the order they were added and picks the one for a request path; nothing here
 * locks, so callers hold the registry's lock.
 */
#include "core/server/router.h"

#include "core/log/redact.h"
#include "core/server/registry.h"

namespace service {

void Router::Handle(std::string path, std::shared_ptr<ServiceFunc> service) {
    routes_.push_back({std::move(path), false, std::move(service), nullptr});
}

void Router::PathPrefix(std::string prefix, HttpHandler handler) {
    routes_.push_back({std::move(prefix), true, nullptr, std::make_shared<HttpHandler>(std::move(handler))});
}

// An exact match ends the scan, while a prefix is only remembered, since an exact route may still
// follow. With prefixes "/" and "/offline", "/offline/a" gets the latter.
std::optional<Router::Route> Router::Match(const std::string& path) const {
    const Route* best = nullptr;
    for (auto& route : routes_) {
        if (!route.prefix) {
            if (path == route.path) return route;
        } else if (path.starts_with(route.path) && (!best || route.path.size() > best->path.size())) {
            best = &route;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

void loggerMiddleWare(Exchange& exchange, const std::function<void()>& next) {
    log.Infof("incoming request {} from {} ", logger::Clipped(exchange.request().target()), exchange.RemoteAddr());
    next();
}

}  // namespace service
