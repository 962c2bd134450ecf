#include "core/server/router.h"

#include "core/server/registry.h"

namespace service {

void Router::Handle(std::string path, std::shared_ptr<ServiceFunc> service) {
    routes_.push_back({std::move(path), false, std::move(service), nullptr});
}

void Router::PathPrefix(std::string prefix, HttpHandler handler) {
    routes_.push_back({std::move(prefix), true, nullptr, std::make_shared<HttpHandler>(std::move(handler))});
}

std::optional<Router::Route> Router::Match(const std::string& path) const {
    for (auto& route : routes_) {
        if (route.prefix ? path.starts_with(route.path) : path == route.path) return route;
    }
    return std::nullopt;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> decodePath(std::string_view target) {
    std::string_view raw = target.substr(0, target.find('?'));
    if (raw.empty() || raw.front() != '/') return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            path += raw[i];
            continue;
        }
        if (i + 2 >= raw.size()) return std::nullopt;
        int hi = hexValue(raw[i + 1]), lo = hexValue(raw[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return path;
}

std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view seg = path.substr(pos, end - pos);
        if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        pos = end + 1;
    }
    std::string clean;
    for (auto seg : segments) {
        clean += '/';
        clean += seg;
    }
    if (clean.empty()) return "/";
    if (path.ends_with('/')) clean += '/';
    return clean;
}

std::string escapePath(std::string_view path) {
    std::string out;
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

void loggerMiddleWare(Exchange& exchange, const std::function<void()>& next) {
    log.Infof("incoming request {} from {} ", std::string_view(exchange.request().target()), exchange.RemoteAddr());
    next();
}

}  // namespace service
