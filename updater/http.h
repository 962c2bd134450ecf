#pragma once
// The updater's HTTP client (libcurl): http and https only, redirects followed.
// Each call is a transfer of its own; any thread may call.
#include <atomic>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/files.h"

namespace updater {

// Overall limit of the version request, the HEAD request and the signatures.
constexpr long kRequestLimitMs = 5000;
// Largest version document and signature taken.
constexpr std::size_t kMaxVersionDocument = 1 << 20;
constexpr std::size_t kMaxSignature = 4096;
// A package download has stalled when less than kMinRate bytes a second
// arrived over kRateWindowS seconds.
constexpr long kMinRate = 1024;
constexpr long kRateWindowS = 15;
// And it must end within kDeadlineBaseMs plus the time its size takes at
// kDeadlineRate bytes a second; kDeadlineUnknownMs when the size is unknown.
constexpr std::int64_t kDeadlineBaseMs = 60'000;
constexpr std::int64_t kDeadlineRate = 64 * 1024;
constexpr std::int64_t kDeadlineUnknownMs = 3'600'000;
std::int64_t downloadDeadlineMs(std::int64_t size);

struct Reply {
    std::string body;
    Error err;
    bool timedOut = false;   // the time limit ran out
    bool responded = false;  // the reply's headers arrived
    bool tooLarge = false;   // the body passed maxBody
};

// GET with the overall time limit; the status code is not examined.
// maxBody > 0 refuses longer bodies with an error (tooLarge), never holding
// more than maxBody bytes.
Reply httpGet(const std::string& url, std::size_t maxBody = 0);

// HEAD with the overall time limit: the "Content-Length" as a decimal number,
// or -1 when it cannot be learned.
std::int64_t httpContentLength(const std::string& url);

struct Download {
    bool responded = false;  // the reply's headers arrived
    bool timedOut = false;   // stalled or past its deadline
    bool writeFailed = false;
    Error err;               // empty when the whole body arrived and was written
};

// Streams the body of a GET into out, within the stall and deadline limits.
// total is set from the reply's Content-Length when it is still unknown (<= 0).
Download httpDownload(const std::string& url, platform::WriteFile& out, std::atomic<std::int64_t>& total);

}  // namespace updater
