/*
 * Turns what each Browser reports into actions: error pages, titles, shortcuts, window commands
 * and the end of the message loop. The shared state is browserList: createBrowser fills it,
 * OnBeforeClose empties it and quits with the last entry, and eventFilter uses it to recognise
 * keys meant for a page. Keys pass the filter before the page sees them, while OnKeyEvent gets
 * those the page left unhandled. Engine errors, the core's HTTP errors and dead render processes
 * all end in loadErrorPage. setCoreSite has to come before loadStartPage, because without core
 * origins missingOnCore finds nothing to explain.
 */
#include "shell/client.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QWebEngineProfile>

#include "bridges/page_bridge.h"
#include "shell/browser.h"
#include "shell/shell_log.h"

Client::Client(QWebEngineProfile* profile, std::string cachePath)
    : profile_(profile), cachePath_(std::move(cachePath)), window_(platform::windowManager()) {
    // On the application object the filter sees events for all GUI-thread objects, hence the
    // window test in eventFilter.
    qApp->installEventFilter(this);
    connect(profile, &QWebEngineProfile::downloadRequested, this, &Client::OnBeforeDownload);
}

Client::~Client() { qApp->removeEventFilter(this); }

Browser* Client::createBrowser(bool devTools) {
    auto* browser = new Browser(this, profile_, devTools);
    if (!devTools) watchFavicons(browser);
    OnAfterCreated(browser);
    return browser;
}

// The pointers are borrowed: a Browser deletes itself on close, so OnBeforeClose must take it out
// of the list.
void Client::OnAfterCreated(Browser* browser) { browserList.push_back(browser); }

bool Client::DoClose(Browser*) {
    // Browser::closeEvent calls this before OnBeforeClose, so the closing browser still counts and
    // a size of 1 means it is the last.
    if (browserList.size() == 1) isClosing = true;
    return false;
}

void Client::OnBeforeClose(Browser* browser) {
    auto it = std::find(browserList.begin(), browserList.end(), browser);
    if (it != browserList.end()) browserList.erase(it);
    // Pop-ups and developer tools count too, so closing the main window alone does not quit while
    // one of them is open.
    if (browserList.empty()) QApplication::quit();
}

QString loadErrorPage(const QString& failedUrl, const QString& errorText, int errorCode, const QString& detail) {
    return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + failedUrl.toHtmlEscaped() + " with error " +
           errorText.toHtmlEscaped() + " (" + QString::number(errorCode) + ").</h2>" +
           (detail.isEmpty() ? QString() : "<p id=\"detail\">" + detail.toHtmlEscaped() + "</p>") + "</body></html>";
}

void Client::OnLoadError(Browser* browser, int errorCode, const QString& errorText, const QUrl& failedUrl) {
    constexpr int ERR_ABORTED = -3, ERR_CONNECTION_REFUSED = -102;
    // An aborted load was given up, for instance for another navigation or a download; an error
    // page would wipe out what the user still sees.
    if (errorCode == ERR_ABORTED) return;
    QString detail;
    if (errorCode == ERR_CONNECTION_REFUSED)
        detail = "没有程序在 " + failedUrl.authority() + " 上监听:请先启动提供此页的服务,或用 --url 指定启动页。";
    browser->page()->setHtml(loadErrorPage(failedUrl.toString(), errorText, errorCode, detail), failedUrl);
}

// The checks go from the broadest cause to the narrowest, so the message names the first thing to
// put right. With the folder "/srv/web", the path "/app/" is looked up as
// "/srv/web/app/index.html".
QString Client::missingOnCore(const QUrl& url) const {
    if (!coreOrigins_.contains(TrustedOrigins::originOf(url))) return {};
    // Decoded, so that a name with spaces or Chinese characters matches the file on disk.
    QString file = url.path(QUrl::FullyDecoded);
    if (file.isEmpty() || file.endsWith('/')) file += "index.html";  // else a listing of the folder
    // Tested ahead of the folder, so these paths get their own hint even when the folder is
    // absent.
    if (file.startsWith("/offline")) return "离线签到页没有启用:请用 --offscan=1 启动。";
    if (coreFolder_.isEmpty()) return "核心服务没有提供网页文件夹:请用 --http=1 启动,或用 --url 指定启动页。";
    if (!QFileInfo(coreFolder_).isDir())
        return "网页文件夹 " + coreFolder_ + " 不存在:请创建它并放入 " + file.mid(1) +
               ",或用 --dir 指定网页文件夹、用 --url 指定启动页。";
    if (!QFileInfo(coreFolder_ + file).isFile()) return "网页文件夹 " + coreFolder_ + " 中没有 " + file.mid(1) + "。";
    return {};
}

void Client::OnHttpError(Browser* browser, int status, const QUrl& url) {
    if (!coreOrigins_.contains(TrustedOrigins::originOf(url))) return;
    // The detail depends on the folder, not on the status: a 500 for a file that exists shows no
    // detail paragraph.
    browser->page()->setHtml(loadErrorPage(url.toString(), "HTTP " + QString::number(status), status, missingOnCore(url)),
                             url);
}

void Client::loadStartPage(Browser* browser, const QUrl& url) {
    constexpr int kNotFound = 404;
    // the embedded store answers for itself; a 404 from it is explained by OnHttpError
    const bool embedded = url.path(QUrl::FullyDecoded).startsWith("/offline");
    // missingOnCore returns its hint for any "/offline" path of the core without asking whether
    // the store runs, so asking here would block a working one.
    QString missing = embedded ? QString() : missingOnCore(url);
    if (missing.isEmpty()) browser->view()->load(url);
    else browser->page()->setHtml(loadErrorPage(url.toString(), "HTTP 404", kNotFound, missing), url);
}

// The page is not loaded again, so one that crashes at once cannot loop.
void Client::OnRenderProcessTerminated(Browser* browser, int exitCode) {
    QUrl url = browser->page()->url();
    LOGI("render process of {} terminated with {}", url.toString().toStdString(), exitCode);
    browser->page()->setHtml(loadErrorPage(url.toString(), "render process terminated", exitCode), url);
}

void Client::OnTitleChange(Browser* browser, const QString& title) {
    if (browser->isDevTools()) return;  // the tools keep their caption "DEV_TOOLS"
    browser->window()->setWindowTitle(title);
}

bool Client::OnConsoleMessage(Browser*, const QString& message, const QString& source, int line) {
    LOGI("[cef_con]:{} :{} message:{} ", source.toStdString(), line, message.toStdString());
    return false;
}

namespace {

// Lock keys are no modifiers here, so a shortcut still works with Num Lock on.
bool onlyAlt(const QKeyEvent* e) {
    constexpr auto mods = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Equality, not a bit test: Alt+F10 passes, Alt+Shift+F10 does not.
    return (e->modifiers() & mods) == Qt::AltModifier;
}

}  // namespace

// True makes eventFilter swallow the key before the page gets it.
bool Client::OnPreKeyEvent(QKeyEvent* event) {
    if (onlyAlt(event) && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        LOGD("get alt_tab");
        return true;
    }
    return false;
}

// False hands the key on to QWidget's own handling in Browser::keyPressEvent.
bool Client::OnKeyEvent(Browser* browser, QKeyEvent* event) {
    if (event->type() != QEvent::KeyPress || !onlyAlt(event)) return false;
    switch (event->key()) {
    case Qt::Key_F10: ShowDevTool(browser); return true;
    case Qt::Key_F5: browser->view()->reload(); return true;
    default: return false;
    }
}

void Client::OnBeforeContextMenu(Browser*) {}  // an empty menu: nothing is shown

void Client::OnFullscreenModeChange(Browser*, bool fullscreen) { window_.onFullscreenModeChange(fullscreen); }

bool Client::OnProcessMessageReceived(Browser*, const QString& name, const QVariantList& args) {
    return window_.onProcessMessage(name.toStdString(), toCommandArgs(args));
}

void Client::setWin(void* handle) { window_.setWin(reinterpret_cast<platform::WindowHandle>(handle)); }

void Client::ShowDevTool(Browser* browser) {
    LOGD("will show dev tools {} ", static_cast<void*>(browser));
    Browser* tools = createBrowser(true);
    tools->setWindowTitle("DEV_TOOLS");
    // Each call opens a new tools window, and the page is then attached to the newest.
    browser->page()->setDevToolsPage(tools->page());
    tools->show();
}

bool Client::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
        event->type() == QEvent::ShortcutOverride) {
        // only keys on their way into one of this client's pages
        auto* w = qobject_cast<QWidget*>(watched);
        // Focus sits in a child of the view, so its top-level window is compared; a dialog such as
        // Save As is a window of its own and keeps its keys.
        if (w && std::find(browserList.begin(), browserList.end(), w->window()) != browserList.end() &&
            OnPreKeyEvent(static_cast<QKeyEvent*>(event)))
            return true;
    }
    return QObject::eventFilter(watched, event);
}
