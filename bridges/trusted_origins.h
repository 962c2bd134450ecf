#pragma once
// Which origins may reach the shell's bridges: CefWin and its web channel, and
// the window: and service: schemes. The shell builds one list at start (the
// start page's origin, the core's own, and those its settings add) before the
// first page loads; it is never changed afterwards, so any thread may read it.
#include <QString>
#include <QStringList>
#include <QUrl>

class QWebEngineUrlRequestJob;

class TrustedOrigins {
public:
    // Trusts nothing.
    TrustedOrigins() = default;
    // origins: URLs or origins; where: how a user adds one, named in every refusal.
    TrustedOrigins(const QList<QUrl>& origins, QString where);

    // "scheme://host[:port]" as a page's location.origin reads it, "file://"
    // for files; empty for an opaque origin (data:, sandboxed frames).
    static QString originOf(const QUrl& url);

    bool trusts(const QUrl& url) const;
    // The refusal of bridge to the origin of url, for the page's console and the log.
    QString refusal(const QString& bridge, const QUrl& url) const;

    const QStringList& origins() const { return origins_; }
    const QString& where() const { return where_; }

private:
    QStringList origins_;
    QString where_;
};

// A scheme request may go on when its frame's origin is trusted; otherwise it
// is logged and failed here.
bool admitRequest(const TrustedOrigins& trust, QWebEngineUrlRequestJob* job);
