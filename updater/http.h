#pragma once
// The updater's HTTP client (libcurl): http and https only, redirects followed.
#include <atomic>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/files.h"

namespace updater {

// Overall limit of the version request, the HEAD request and the signature.
constexpr long kRequestLimitMs = 5000;
// A package download ends only when no byte has arrived for this long.
constexpr long kStallLimitMs = 5000;

struct Reply {
    std::string body;
    Error err;
    bool timedOut = false;   // the time limit ran out
    bool responded = false;  // the reply's headers arrived
};

// GET with the overall time limit; the status code is not examined.
// maxBody > 0 cuts off longer bodies with an error.
Reply httpGet(const std::string& url, std::size_t maxBody = 0);

// HEAD with the overall time limit: the "Content-Length" as a decimal number,
// or -1 when it cannot be learned.
std::int64_t httpContentLength(const std::string& url);

struct Download {
    bool responded = false;  // the reply's headers arrived
    bool writeFailed = false;
    Error err;               // empty when the whole body arrived and was written
};

// Streams the body of a GET into out. total is set from the reply's
// Content-Length when it is still unknown (<= 0).
Download httpDownload(const std::string& url, platform::WriteFile& out, std::atomic<std::int64_t>& total);

}  // namespace updater
