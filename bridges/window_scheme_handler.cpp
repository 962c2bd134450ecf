/*
 * Answers a browser request by running its URL as a window command and turning the outcome into a
 * reply. The origin check comes first, then the test for a window, and only then the command, so a
 * request stopped early leaves the window state unchanged.
 */
#include "bridges/window_scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include <spdlog/spdlog.h>

#include "bridges/get_url.h"

WindowSchemeHandlerFactory::WindowSchemeHandlerFactory(platform::WindowHandle win,
                                                       std::shared_ptr<const TrustedOrigins> trust, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), scheme_(platform::windowManager(), win), trust_(std::move(trust)) {}

void WindowSchemeHandlerFactory::requestStarted(QWebEngineUrlRequestJob* job) {
    if (!admitRequest(*trust_, job)) return;
    if (!scheme_.state().win) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    switch (scheme_.handle(GetUrl(job->requestUrl()))) {
    case bridges::SchemeOutcome::Complete: {
        SPDLOG_DEBUG("write local scheme");
        // On the heap because the engine may still read the device after this method has returned.
        auto* empty = new QBuffer(job);  // freed with the job
        empty->open(QIODevice::ReadOnly);
        job->reply(QByteArray(), empty);  // no type: the body is empty
        return;
    }
    case bridges::SchemeOutcome::Refused:
    case bridges::SchemeOutcome::Cancelled:
        SPDLOG_DEBUG("request canceled");
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
}
