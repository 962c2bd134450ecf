#pragma once
// The routes of the core's server: exact service paths and path prefixes.
// Guarded by the registry's lock.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/server/http.h"

namespace service {

class ServiceFunc;

class Router {
public:
    void Handle(std::string path, std::shared_ptr<ServiceFunc> service);
    void PathPrefix(std::string prefix, HttpHandler handler);

    struct Route {
        std::string path;
        bool prefix = false;
        std::shared_ptr<ServiceFunc> service;  // exact routes
        std::shared_ptr<HttpHandler> handler;  // prefix routes
    };
    // The route for the (clean, decoded) path: the exact one, else the
    // longest prefix; the first added among equals.
    std::optional<Route> Match(const std::string& path) const;
    const std::vector<Route>& Routes() const { return routes_; }

private:
    std::vector<Route> routes_;
};

// Logs "incoming request %+v from %+v " at INFO, then runs the route.
void loggerMiddleWare(Exchange& exchange, const std::function<void()>& next);

// Serves one request: redirect of unclean paths, the first matching route
// through loggerMiddleWare, else 404.
void dispatch(Exchange& exchange);

}  // namespace service
