/*
 * Runs libcurl transfers, each on a handle that lives for one call. The entry points share the
 * address and protocol setup, then add their own limits and callbacks. Body bytes go either into a
 * string under a size cap or straight to the caller's file; both callbacks stop a transfer by
 * returning 0 and leave a flag that tells this stop from a network failure. An HTTP error page
 * counts as a completed transfer.
 */
#include "updater/http.h"

#include <curl/curl.h>

#include <charconv>

namespace updater {
namespace {

struct Easy {
    Easy() : h(curl_easy_init()) {}
    ~Easy() { curl_easy_cleanup(h); }
    CURL* h;
};

void basics(CURL* h, const std::string& url) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // a document from the server must not make us read local files or other schemes
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

Error curlError(CURLcode rc, const char* detail) {
    return Error::make(std::string(curl_easy_strerror(rc)) + (*detail ? std::string(": ") + detail : ""));
}

struct Collect {
    std::string* body;
    std::size_t max;
    bool over = false;
};

size_t collect(char* data, size_t size, size_t n, void* user) {
    auto* c = static_cast<Collect*>(user);
    // Tested before appending, so the body never exceeds max: with max 4096 and 4000 bytes held,
    // 97 more are refused. A max of 0 means no limit.
    if (c->max && c->body->size() + size * n > c->max) {
        c->over = true;
        return 0;
    }
    c->body->append(data, size * n);
    return size * n;
}

struct Sink {
    platform::WriteFile* out;
    bool writeFailed = false;
    std::atomic<std::int64_t>* total;
};

size_t writeOut(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<Sink*>(user);
    // write yields a true value on failure.
    if (s->out->write(data, size * n)) {
        s->writeFailed = true;
        return 0;  // ends the transfer
    }
    return size * n;
}

int progress(void* user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) {
    auto* s = static_cast<Sink*>(user);
    // dltotal stays 0 until the size is known. A size already in total is kept.
    if (dltotal > 0 && s->total->load() <= 0) s->total->store(dltotal);
    return 0;
}

}  // namespace

std::int64_t downloadDeadlineMs(std::int64_t size) {
    if (size < 0) return kDeadlineUnknownMs;
    // Whole seconds are divided out first: 100 MiB at 64 KiB a second is 1600 s, so the limit is
    // 60,000 + 1,600,000 ms.
    return kDeadlineBaseMs + size / kDeadlineRate * 1000;
}

Reply httpGet(const std::string& url, std::size_t maxBody) {
    Reply reply;
    Easy easy;
    basics(easy.h, url);
    char detail[CURL_ERROR_SIZE] = "";
    Collect c{&reply.body, maxBody};
    curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, kRequestLimitMs);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &c);
    // a declared size over the limit is refused before the body comes
    if (maxBody) curl_easy_setopt(easy.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody));
    CURLcode rc = curl_easy_perform(easy.h);
    long code = 0;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &code);
    reply.responded = code > 0;
    if (rc != CURLE_OK) {
        reply.err = curlError(rc, detail);
        reply.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
        // The cap can be hit in two ways: by the declared length, or by collect while a body of
        // undeclared length arrives.
        reply.tooLarge = c.over || rc == CURLE_FILESIZE_EXCEEDED;
        reply.body.clear();
    }
    return reply;
}

std::int64_t httpContentLength(const std::string& url) {
    Easy easy;
    basics(easy.h, url);
    curl_easy_setopt(easy.h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, kRequestLimitMs);
    if (curl_easy_perform(easy.h) != CURLE_OK) return -1;
    curl_header* header = nullptr;
    // Request -1 means the last one, so after redirects this is the final reply's header.
    if (curl_easy_header(easy.h, "Content-Length", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return -1;
    std::string_view text = header->value;
    std::int64_t size = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec != std::errc() || end != text.data() + text.size() || size < 0) return -1;
    return size;
}

Download httpDownload(const std::string& url, platform::WriteFile& out, std::atomic<std::int64_t>& total) {
    Download d;
    Easy easy;
    basics(easy.h, url);
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_LIMIT, kMinRate);
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_TIME, kRateWindowS);
    // The deadline is fixed from the size known before the start; one that progress learns later
    // does not change it.
    curl_easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, static_cast<long>(downloadDeadlineMs(total.load())));
    Sink sink{&out, false, &total};
    char detail[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy.h, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, writeOut);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy.h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(easy.h, CURLOPT_XFERINFODATA, &sink);
    CURLcode rc = curl_easy_perform(easy.h);
    long code = 0;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &code);
    d.responded = code > 0;
    d.writeFailed = sink.writeFailed;
    d.timedOut = rc == CURLE_OPERATION_TIMEDOUT;
    if (rc != CURLE_OK) d.err = curlError(rc, detail);
    return d;
}

}  // namespace updater
