// coreDownloadFavicon: the page's icon stored as ./icon.ico, with the URL it
// came from in ./favicon.his so that the same URL is fetched only once.
#include <curl/curl.h>

#include <mutex>
#include <string>

#include "base/hex.h"
#include "core/api/core.h"
#include "core/api/lifecycle.h"
#include "platform/files.h"

namespace {

constexpr long kFaviconTimeoutSeconds = 5;

// The %X of the log texts.
std::string hexBytes(const std::string& bytes) { return base::hexEncode(bytes, base::HexCase::upper); }

// libcurl calls this once for each piece of the body, so the pieces are appended. The return value
// must equal the bytes received, since any other count makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// At most one of the two errors is set. When read is set, body may hold the part that arrived.
struct Fetched {
    std::string body;
    Error request;  // no response, or a status other than 200
    Error read;     // the response began but its body broke off
};

Fetched fetch(const std::string& url) {
    static std::once_flag curlReady;
    // Global set-up has to precede the first handle; threads that arrive together wait here for
    // the one that performs it.
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    Fetched out;
    CURL* curl = curl_easy_init();
    if (!curl) {
        out.request = Error::make("curl_easy_init failed");
        return out;
    }
    // Starts empty so that the test after the transfer can tell whether libcurl wrote a detailed
    // text; otherwise the general text for the code is used.
    char message[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kFaviconTimeoutSeconds);
    // Keeps libcurl from using signals for its timeouts, which is needed when several threads may
    // run transfers.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // an HTTP client: no local files or other protocols through a page's URL
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    CURLcode rc = curl_easy_perform(curl);
    // Stays 0 when no response arrived, so a failed connection counts as a request error below. A
    // timeout halfway through a 200 body has status 200 with a failing code and becomes a read
    // error.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    std::string text = message[0] ? message : curl_easy_strerror(rc);
    if (status != 200) {
        out.request = Error::make(rc != CURLE_OK ? text : "unexpected status " + std::to_string(status));
    } else if (rc != CURLE_OK) {
        out.read = Error::make(text);
    }
    return out;
}

}  // namespace

// Returns 2 when the URL is the one already recorded, 1 when a new icon was stored, and 0 on any
// failure.
extern "C" int coreDownloadFavicon(const char* url) {
    core::waitInit();
    std::string u = url ? url : "";
    core::log.Debugf("check favicon of {}", u);
    auto [last, readErr] = platform::readWholeFile("favicon.his");
    if (readErr) {
        core::log.Debugf("check favicon config  {}", readErr);
        return 0;
    }
    if (last && *last == u) return 2;
    Fetched got = fetch(u);
    if (got.request) {
        core::log.Debugf("get favicon config  {} => {}", u, got.request);
        return 0;
    }
    if (got.read) {
        core::log.Debugf("get favicon file  {} =>{} {}", u, hexBytes(got.body), got.read);
        return 0;
    }
    if (Error err = platform::writeWholeFile("icon.ico", got.body)) {
        core::log.Debugf("write favicon file  {} =>{} {}", u, hexBytes(got.body), err);
        return 0;
    }
    // Recorded last: if the download or the icon's write fails, the old URL stays on file and the
    // next call with this one fetches again.
    if (Error err = platform::writeWholeFile("favicon.his", u)) {
        core::log.Debugf("write favicon config  {} => {}", u, err);
        return 0;
    }
    return 1;
}
