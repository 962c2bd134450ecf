#include "bridges/get_url.h"

#include <QUrl>

std::string GetUrl(const QUrl& url) {
    if (url.isEmpty()) return {};
    // toString() would keep "|" and non-ASCII text percent-encoded
    QString text = url.scheme() + "://" + url.host(QUrl::FullyDecoded) + url.path(QUrl::FullyDecoded);
    if (url.hasQuery()) text += "?" + url.query(QUrl::FullyDecoded);
    if (url.hasFragment()) text += "#" + url.fragment(QUrl::FullyDecoded);
    return text.toStdString();
}
