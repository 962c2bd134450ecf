/*
 * Decides which page origins and Host names the local server accepts. OriginAllowed takes the
 * server's own loopback origins while it is serving, and one start page origin kept behind a lock;
 * HostAllowed takes loopback names. Comparisons are made on lower-case text.
 */
#include <mutex>

#include "base/text.h"
#include "core/server/registry.h"

namespace service {

namespace {

struct StartPage {
    std::mutex lock;
    std::string origin;
};

StartPage& startPage() {
    static StartPage s;
    return s;
}

}  // namespace

std::string OriginOf(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return {};
    std::string scheme = base::asciiLower(url.substr(0, sep));
    if (scheme != "http" && scheme != "https") return {};
    std::string_view rest = url.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string host = base::asciiLower(rest);
    if (host.empty()) return {};
    // Browsers leave the scheme's own port out of an Origin.
    std::string_view defaultPort = scheme == "http" ? ":80" : ":443";
    if (host.ends_with(defaultPort) && host.find(']', host.size() - defaultPort.size()) == std::string::npos) {
        host.resize(host.size() - defaultPort.size());
    }
    return scheme + "://" + host;
}

void SetStartPageOrigin(std::string origin) {
    std::lock_guard g(startPage().lock);
    startPage().origin = base::asciiLower(origin);
}

bool OriginAllowed(std::string_view origin) {
    std::string o = base::asciiLower(origin);
    if (unsigned short port = ServingPort()) {
        std::string p = std::to_string(port);
        if (o == "http://127.0.0.1:" + p || o == "http://localhost:" + p) return true;
    }
    std::lock_guard g(startPage().lock);
    // An unset start page matches nothing, so an empty Origin is refused too.
    return !startPage().origin.empty() && o == startPage().origin;
}

bool HostAllowed(std::string_view host, unsigned short port) {
    std::string h = base::asciiLower(host);
    std::string suffix = ":" + std::to_string(port);
    // The port may be left out: for 8080, "localhost:8080" and "localhost" pass, but "localhost:9"
    // keeps its port and fails.
    if (h.ends_with(suffix)) h.resize(h.size() - suffix.size());
    return h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

}  // namespace service
