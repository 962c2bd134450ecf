/*
 * Answers a scheme request with text from the core. requestStarted checks the origin, runs the URL
 * as a core command and wraps the returned text in a read-only device, which the job then reads
 * through readData.
 */
#include "bridges/service_scheme_handler.h"

#include <QWebEngineUrlRequestJob>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "bridges/get_url.h"
#include "core/api/core.h"

// Takes over text, which must be NUL-terminated and come from malloc, since the destructor calls
// std::free.
ServiceSchemeHandler::ServiceSchemeHandler(char* text, QObject* parent)
    : QIODevice(parent), text_(text), length_(static_cast<qint64>(std::strlen(text))) {
    open(QIODevice::ReadOnly);
}

ServiceSchemeHandler::~ServiceSchemeHandler() { std::free(text_); }

// Ten bytes read four at a time come out as 4, 4 and 2, then -1 for the end.
qint64 ServiceSchemeHandler::readData(char* data, qint64 maxSize) {
    SPDLOG_DEBUG("body {} {}", text_, length_);
    qint64 n = std::min(maxSize, length_ - offset_);
    if (n <= 0) return -1;
    std::memcpy(data, text_ + offset_, static_cast<std::size_t>(n));
    offset_ += n;
    return n;
}

void ServiceSchemeHandlerFactory::requestStarted(QWebEngineUrlRequestJob* job) {
    if (!admitRequest(*trust_, job)) return;
    std::string url = GetUrl(job->requestUrl());
    char* text = coreRunServiceSchemeCommand(url.c_str());
    if (!text) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    auto* reply = new ServiceSchemeHandler(text, job);  // freed with the job
    SPDLOG_DEBUG("{} {}", text, reply->size());
    SPDLOG_DEBUG("header {} {}", text, reply->size());
    job->reply("application/json", reply);
}
