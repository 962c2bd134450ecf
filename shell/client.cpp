#include "shell/client.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWebEngineProfile>

#include "bridges/page_bridge.h"
#include "shell/browser.h"
#include "shell/shell_log.h"

Client::Client(QWebEngineProfile* profile) : profile_(profile), window_(platform::windowManager()) {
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

void Client::OnAfterCreated(Browser* browser) { browserList.push_back(browser); }

bool Client::DoClose(Browser*) {
    if (browserList.size() == 1) isClosing = true;
    return false;
}

void Client::OnBeforeClose(Browser* browser) {
    auto it = std::find(browserList.begin(), browserList.end(), browser);
    if (it != browserList.end()) browserList.erase(it);
    if (browserList.empty()) QApplication::quit();
}

QString loadErrorPage(const QString& failedUrl, const QString& errorText, int errorCode) {
    return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + failedUrl.toHtmlEscaped() + " with error " +
           errorText.toHtmlEscaped() + " (" + QString::number(errorCode) + ").</h2></body></html>";
}

void Client::OnLoadError(Browser* browser, int errorCode, const QString& errorText, const QUrl& failedUrl) {
    constexpr int ERR_ABORTED = -3;
    if (errorCode == ERR_ABORTED) return;
    QString url = failedUrl.toString();
    browser->page()->setHtml(loadErrorPage(url, errorText, errorCode), failedUrl);
}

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
    return (e->modifiers() & mods) == Qt::AltModifier;
}

}  // namespace

bool Client::OnPreKeyEvent(QKeyEvent* event) {
    if (onlyAlt(event) && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        LOGD("get alt_tab");
        return true;
    }
    return false;
}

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
    browser->page()->setDevToolsPage(tools->page());
    tools->show();
}

bool Client::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
        event->type() == QEvent::ShortcutOverride) {
        // only keys on their way into one of this client's pages
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && std::find(browserList.begin(), browserList.end(), w->window()) != browserList.end() &&
            OnPreKeyEvent(static_cast<QKeyEvent*>(event)))
            return true;
    }
    return QObject::eventFilter(watched, event);
}
