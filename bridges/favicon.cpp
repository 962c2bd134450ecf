/*
 * Puts a page's favicon on a native window by way of a file cache. HttpGetIcon::DoRequest turns
 * the URL into a cache path and asks FileRefresh about it: a fresh copy goes straight to
 * setIconFromFile, otherwise the base class sends a GET. When the reply finishes, HttpClient hands
 * the gathered body to OnComplete, which works out the same path, writes the file and loads the
 * icon from it. A step that fails returns before setIcons is reached.
 */
#include "bridges/favicon.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <spdlog/spdlog.h>

namespace {

// The system's default icon size, which every loaded icon is scaled to.
constexpr int kIconSize = 32;

// Rounds down rather than toward zero, so that times before 1970 fall into the right hour: -1 ns
// gives -1, where plain division would give 0.
long long wholeHours(long long nanoseconds) {
    constexpr long long hour = 3'600'000'000'000LL;
    long long q = nanoseconds / hour;
    return (nanoseconds % hour < 0) ? q - 1 : q;
}

// The image of an icon file nearest the default size, as the window wants it.
bool loadIcon(const std::string& path, platform::IconImage& out, int& error) {
    QImageReader reader(QString::fromStdString(path));
    QImage best;
    do {
        QImage image = reader.read();
        // A failed read ends the search but keeps the best image found so far; it is an error only
        // if none was read.
        if (image.isNull()) break;
        auto distance = [](const QImage& i) { return std::abs(i.width() - kIconSize) + std::abs(i.height() - kIconSize); };
        // The strict comparison keeps the first of equally near images: 16x16 and 48x48 are both
        // 32 away, so the one read first wins.
        if (best.isNull() || distance(image) < distance(best)) best = image;
    } while (reader.jumpToNextImage());
    if (best.isNull()) {
        error = static_cast<int>(reader.error());
        return false;
    }
    // ARGB32 holds each pixel in one 32-bit value, which the row copy below relies on when it
    // casts the scan line.
    QImage icon = best.scaled(kIconSize, kIconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32);
    out.width = icon.width();
    out.height = icon.height();
    out.argb.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    for (int y = 0; y < out.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(icon.constScanLine(y));
        std::copy(row, row + out.width, out.argb.begin() + static_cast<std::ptrdiff_t>(y) * out.width);
    }
    return true;
}

// Created on the first request and shared by the later ones. The application object is its parent
// and deletes it, so callers must not.
QNetworkAccessManager& requestContext() {
    static auto* context = new QNetworkAccessManager(QCoreApplication::instance());
    return *context;
}

}  // namespace

// A file that exists but cannot be opened or timed counts as fresh, so the caller tries to load it
// instead of downloading.
bool FileRefresh(const std::string& path, std::chrono::system_clock::time_point now) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return true;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool timed = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!timed) return false;
    long long written = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    long long current = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // Counts the clock hours crossed, not the time elapsed: written at 10:59 and checked at 11:00
    // is already 1. A copy therefore turns stale somewhere between 48 and 49 hours after it was
    // written.
    long long age = wholeHours(current) - wholeHours(written);
    SPDLOG_DEBUG("file {} last write time diff hour is {}", path, age);
    return age > 48;
}

bool setIconFromFile(platform::WindowHandle win, const std::string& path, int& error) {
    platform::IconImage image;
    if (!loadIcon(path, image, error)) return false;
    // one image serves as the big and the small icon
    platform::windowManager().setIcons(win, {image});
    return true;
}

void HttpClient::DoRequest(const QString& url, const QByteArray& method) {
    QNetworkRequest request{QUrl(url)};
    QNetworkReply* reply = requestContext().sendCustomRequest(request, method);
    // The client must already be owned by a std::shared_ptr. The copies in the lambdas keep it
    // alive while the request runs, and go when the reply, which is the context of each
    // connection, is deleted.
    auto self = shared_from_this();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [self, reply] { self->body += reply->readAll(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [self](qint64, qint64 total) { self->downloadTotal = total; });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [self](qint64, qint64 total) { self->uploadTotal = total; });
    // no credentials are ever supplied: the request ends with its 401 or 407
    QObject::connect(reply, &QNetworkReply::finished, reply, [self, reply, url] {
        // Picks up what is still unread at the end, so that body is complete before OnComplete
        // sees it.
        self->body += reply->readAll();
        Response response;
        QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        response.status = code.isValid() ? code.toInt() : 0;
        response.statusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        // an HTTP error status is still a completed request
        bool answered = code.isValid();
        // A 404 gives Success, error 0 and status 404; a refused connection gives Failed, a
        // non-zero error and status 0.
        Status status = answered ? Status::Success : Status::Failed;
        int error = answered ? 0 : static_cast<int>(reply->error());
        reply->deleteLater();  // and with it the last hold on the client
        self->OnComplete(url, status, error, response, self->body);
    });
}

// Depends on its two arguments alone, which is how DoRequest and OnComplete arrive at the same
// file. mkdir creates just the last folder, so cachePath itself must exist.
std::string HttpGetIcon::nameOfUrl(const std::string& cachePath, const QString& url) {
    std::string folder = cachePath + "/favicon/";
    ::mkdir(folder.c_str(), 0755);  // an existing folder is fine
    QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex().toUpper();
    return folder + digest.toStdString() + ".ico";
}

void HttpGetIcon::DoRequest(const QString& url) {
    SPDLOG_DEBUG("hwnd will be set icon {:08X}", hwnd);
    std::string path = nameOfUrl(cachePath_, url);
    // The network path needs this object to be held by a shared_ptr; the cached path finishes
    // within this call.
    if (FileRefresh(path)) {
        HttpClient::DoRequest(url, "GET");
        return;
    }
    SPDLOG_DEBUG("load old icon {} into browser", path);
    int error = 0;
    if (!setIconFromFile(hwnd, path, error)) SPDLOG_DEBUG("get ico of {} error {}", path, error);
}

void HttpGetIcon::OnComplete(const QString& url, Status status, int error, const Response& response,
                             const QByteArray& data) {
    SPDLOG_DEBUG("url:{} status: {} errcode {} statusText:{}", url.toStdString(), static_cast<int>(status), error,
         response.statusText.toStdString());
    // Success also covers HTTP error statuses, so the test for 200 is what keeps the body of a 404
    // from replacing the cached icon.
    if (status != Status::Success || error != 0 || response.status != 200) return;
    std::string path = nameOfUrl(cachePath_, url);
    SPDLOG_DEBUG("file path is {}", path);
    // Writing the file renews its modification time, from which FileRefresh measures the next age.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        SPDLOG_DEBUG("open file error {}", errno);
        return;
    }
    ssize_t written = ::write(fd, data.constData(), static_cast<size_t>(data.size()));
    if (written != data.size()) {
        SPDLOG_DEBUG("write file error  {}", errno);
        ::close(fd);
        return;
    }
    ::close(fd);
    SPDLOG_DEBUG("load new icon {} into browser", path);
    int loadError = 0;
    if (!setIconFromFile(hwnd, path, loadError)) SPDLOG_DEBUG("get ico of {} error {}", path, loadError);
}
