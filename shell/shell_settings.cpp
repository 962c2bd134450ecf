/*
 * Reads the settings over a struct filled with defaults, so an early return or a skipped value
 * leaves the default in place. Size and JSON form are checked for the whole file, then each key
 * alone, so a bad one does not discard the other.
 */
#include "shell/shell_settings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "shell/shell_log.h"

ShellSettings readShellSettings(const std::string& path) {
    ShellSettings s;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return s;
    // 1 MiB, checked before readAll() takes the file into memory.
    constexpr qint64 kMaxSize = 1 << 20;
    if (file.size() > kMaxSize) {
        LOGE("{} is larger than {} bytes; its settings are not used", path, kMaxSize);
        return s;
    }
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject()) {
        LOGE("{} is no JSON object ({}); its settings are not used", path, error.errorString().toStdString());
        return s;
    }
    const QJsonObject o = doc.object();
    if (o.contains("trustedOrigins")) {
        if (!o["trustedOrigins"].isArray()) LOGE("{}: \"trustedOrigins\" is no list of texts", path);
        // toArray() of anything but an array is empty, so the loop then does nothing.
        for (const QJsonValue& v : o["trustedOrigins"].toArray()) {
            if (v.isString()) s.trustedOrigins.push_back(v.toString());
            else LOGE("{}: an entry of \"trustedOrigins\" is no text", path);
        }
    }
    if (o.contains("webSecurity")) {
        if (o["webSecurity"].isBool()) s.webSecurity = o["webSecurity"].toBool();
        else LOGE("{}: \"webSecurity\" is not true or false", path);
    }
    return s;
}
