#pragma once
// The window icon from the page's favicon, through a cache of the icon files
// in <cache folder>/favicon/ named by the MD5 of their URL. The shell hands in
// the cache folder; the window stays the shell's. Everything here runs on the
// GUI thread: the requests complete through its event loop.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <string>

#include "platform/window_manager.h"

// True when the cached copy at path must be downloaded again: it is missing,
// is a folder, or is older than 48 whole hours.
bool FileRefresh(const std::string& path,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Sets the window's big and small icon from an icon file; false, with the
// reader's error code, when the file holds no icon.
bool setIconFromFile(platform::WindowHandle win, const std::string& path, int& error);

// A one-shot HTTP request. The client stays alive until its request has
// completed and OnComplete has run.
class HttpClient : public std::enable_shared_from_this<HttpClient> {
public:
    enum class Status { Success, Failed };
    struct Response {
        int status = 0;  // HTTP status; 0 without a response
        QString statusText;
    };

    virtual ~HttpClient() = default;
    void DoRequest(const QString& url, const QByteArray& method);

protected:
    // error: 0 when a response arrived, otherwise the network error code.
    virtual void OnComplete(const QString& url, Status status, int error, const Response& response,
                            const QByteArray& body) = 0;

    qint64 uploadTotal = 0;
    qint64 downloadTotal = 0;
    QByteArray body;
};

class HttpGetIcon : public HttpClient {
public:
    // cachePath: the folder that holds the favicon folder.
    HttpGetIcon(platform::WindowHandle win, std::string cachePath) : hwnd(win), cachePath_(std::move(cachePath)) {}

    // Sets the icon from the cache, or downloads it first when the copy is stale.
    void DoRequest(const QString& url);
    // The cache file of url under cachePath; creates the favicon folder.
    static std::string nameOfUrl(const std::string& cachePath, const QString& url);

protected:
    void OnComplete(const QString& url, Status status, int error, const Response& response,
                    const QByteArray& body) override;

private:
    platform::WindowHandle hwnd;
    std::string cachePath_;
};
