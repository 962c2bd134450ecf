#pragma once
#include <QFileInfo>
#include <QObject>
#include <QUrl>
#include <QStringList>
#include <QVariantList>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridges/trusted_origins.h"
#include "bridges/window_control.h"

// The per-browser events of the main window, its pop-ups and the developer
// tools: lifetime (the message loop ends with the last browser), load errors,
// titles, console messages, shortcuts, context menus, full screen and the page's
// window commands. The App owns the one Client; every event arrives on the GUI
// thread.

class Browser;
class QKeyEvent;
class QWebEngineDownloadRequest;
class QWebEngineProfile;

class Client : public QObject {
    Q_OBJECT
public:
    // cachePath: the folder of the favicon cache.
    Client(QWebEngineProfile* profile, std::string cachePath);
    ~Client() override;

    // A new top-level browser window on this client, not yet shown.
    Browser* createBrowser(bool devTools = false);

    void OnAfterCreated(Browser* browser);
    bool DoClose(Browser* browser);
    void OnBeforeClose(Browser* browser);
    void OnLoadError(Browser* browser, int errorCode, const QString& errorText, const QUrl& failedUrl);
    // A main-frame load answered with an HTTP error status. Other servers
    // show their own page; the core's carries none, so it gets the error page.
    void OnHttpError(Browser* browser, int status, const QUrl& url);
    // Loads the start page, or shows the error page at once when it is one of
    // the core's that the core has not got: the core would show an empty
    // listing of its folder instead.
    void loadStartPage(Browser* browser, const QUrl& url);
    // A crashed or killed page shows the error page instead of an empty window.
    void OnRenderProcessTerminated(Browser* browser, int exitCode);
    void OnTitleChange(Browser* browser, const QString& title);
    bool OnConsoleMessage(Browser* browser, const QString& message, const QString& source, int line);
    bool OnPreKeyEvent(QKeyEvent* event);
    bool OnKeyEvent(Browser* browser, QKeyEvent* event);
    void OnBeforeContextMenu(Browser* browser);
    void OnFullscreenModeChange(Browser* browser, bool fullscreen);
    bool OnProcessMessageReceived(Browser* browser, const QString& name, const QVariantList& args);

    // Downloads (client_downloads.cpp) and favicons (client_favicon.cpp).
    void OnBeforeDownload(QWebEngineDownloadRequest* item);
    void OnDownloadUpdated(Browser* browser, QWebEngineDownloadRequest* item);
    void OnFaviconURLChange(Browser* browser, const QStringList& urls);

    void setWin(void* handle);
    void ShowDevTool(Browser* browser);

    // The origins whose frames reach the page bridges of browsers made from
    // now on; none until it is set.
    void setTrust(std::shared_ptr<const TrustedOrigins> trust) { trust_ = std::move(trust); }
    const std::shared_ptr<const TrustedOrigins>& trust() const { return trust_; }

    // The core's own origins, and the folder its route "/" serves (absolute;
    // empty when the route is off), for the error pages of its pages.
    void setCoreSite(QStringList origins, QString folder) {
        coreOrigins_ = std::move(origins);
        coreFolder_ = std::move(folder);
    }

    const std::vector<Browser*>& browsers() const { return browserList; }
    // A page of the core itself.
    bool isCoreSite(const QUrl& url) const { return coreOrigins_.contains(TrustedOrigins::originOf(url)); }

protected:
    // What keeps the core from serving url, from its folder; empty when
    // nothing is missing or the page is not the core's.
    QString missingOnCore(const QUrl& url) const;
    // Reports the icon URLs of each page the browser shows.
    void watchFavicons(Browser* browser);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWebEngineProfile* profile_;
    const std::string cachePath_;
    std::vector<Browser*> browserList;
    bool isClosing = false;
    // downloads (by the engine's id) whose dialog opened
    std::set<quint32> startedDownloads;
    // where the user saves each download, for the engine's automatic resumes
    std::map<quint32, QFileInfo> chosenTargets;
    bridges::WindowControl window_;
    std::shared_ptr<const TrustedOrigins> trust_ = std::make_shared<const TrustedOrigins>();
    QStringList coreOrigins_;
    QString coreFolder_;
};

// The error page of a failed load, with the URL and the error text escaped;
// a detail, when given, says in a paragraph of its own what is missing where.
QString loadErrorPage(const QString& failedUrl, const QString& errorText, int errorCode, const QString& detail = {});
