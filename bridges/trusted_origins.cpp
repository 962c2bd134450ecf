/*
 * Decides whether a URL's origin is on a fixed list. The constructor and trusts() both pass URLs
 * through originOf, so that plain string comparison is enough. admitRequest applies the check to a
 * scheme job and fails the job on refusal.
 */
#include "bridges/trusted_origins.h"

#include <QWebEngineUrlRequestJob>

#include <spdlog/spdlog.h>

TrustedOrigins::TrustedOrigins(const QList<QUrl>& origins, QString where) : where_(std::move(where)) {
    for (const QUrl& url : origins) {
        QString origin = originOf(url);
        // URLs without an origin are dropped, and several pages of one site leave a single entry.
        if (!origin.isEmpty() && !origins_.contains(origin)) origins_.push_back(origin);
    }
}

QString TrustedOrigins::originOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == "file") return "file://";
    if (scheme.isEmpty() || url.host().isEmpty()) return {};
    // the host as the engine writes it: punycode, IPv6 in brackets
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(':')) host = "[" + host + "]";
    const int defaultPort = scheme == "http" || scheme == "ws" ? 80 : scheme == "https" || scheme == "wss" ? 443 : -1;
    const int port = url.port(defaultPort);
    return scheme + "://" + host + (port == defaultPort || port < 0 ? QString() : ":" + QString::number(port));
}

bool TrustedOrigins::trusts(const QUrl& url) const {
    QString origin = originOf(url);
    // An empty origin is never trusted.
    return !origin.isEmpty() && origins_.contains(origin);
}

QString TrustedOrigins::refusal(const QString& bridge, const QUrl& url) const {
    QString origin = originOf(url);
    if (origin.isEmpty()) origin = url.isEmpty() ? "a request without origin" : url.toString();
    return bridge + " refused to " + origin + ": not a trusted origin; add it to " + where_ + " to trust it";
}

bool admitRequest(const TrustedOrigins& trust, QWebEngineUrlRequestJob* job) {
    if (trust.trusts(job->initiator())) return true;
    SPDLOG_INFO("{}", trust.refusal(job->requestUrl().scheme() + ":", job->initiator()).toStdString());
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return false;
}
