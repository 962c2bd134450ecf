#include "bridges/get_url.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

QString tail(const QUrl& url) {
    QString text = url.path(QUrl::FullyDecoded);
    if (url.hasQuery()) text += "?" + url.query(QUrl::FullyDecoded);
    if (url.hasFragment()) text += "#" + url.fragment(QUrl::FullyDecoded);
    return text;
}

// QUrl refuses a host such as "move|120|80" (the engine hands it over as
// "move%7C120%7C80") and keeps only its error text, which quotes what it
// refused: the whole URL, or the host alone beside the path it kept.
QString recoverInvalid(const QUrl& url) {
    static const QRegularExpression source(QStringLiteral("source was \"(.*?)\"; scheme = "));
    auto m = source.match(url.errorString());
    if (!m.hasMatch()) return {};
    QString text = m.captured(1);
    const QString prefix = url.scheme() + "://";
    QString rest = tail(url);
    if (text.startsWith(prefix, Qt::CaseInsensitive)) {
        text = text.mid(prefix.size());
        qsizetype slash = text.indexOf('/');
        if (slash >= 0) {
            rest = QUrl::fromPercentEncoding(text.mid(slash).toUtf8());
            text = text.left(slash);
        }
    }
    // as for a valid URL, the part right after "//" comes lower-cased
    return prefix + QUrl::fromPercentEncoding(text.toLower().toUtf8()) + rest;
}

}  // namespace

std::string GetUrl(const QUrl& url) {
    if (url.isEmpty()) return {};
    if (!url.isValid()) return recoverInvalid(url).toStdString();
    // toString() would keep "|" and non-ASCII text percent-encoded
    QString host = QUrl::fromAce(url.host(QUrl::FullyEncoded).toLatin1(), QUrl::IgnoreIDNWhitelist);
    return (url.scheme() + "://" + host + tail(url)).toStdString();
}
