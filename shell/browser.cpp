#include "shell/browser.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>

#include "bridges/page_bridge.h"
#include "shell/client.h"
#include "shell/welcome_window.h"

BrowserPage::BrowserPage(QWebEngineProfile* profile, Client* client, QObject* parent)
    : QWebEnginePage(profile, parent), client_(client) {}

QWebEnginePage* BrowserPage::createWindow(WebWindowType) {
    // pop-ups get a window of their own on the same client
    Browser* popup = client_->createBrowser();
    popup->setPopup();
    popup->show();
    watchForWelcome(popup, client_);
    return popup->page();
}

void BrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                           const QString& source) {
    client_->OnConsoleMessage(qobject_cast<Browser*>(parent()), message, source, line);
}

Browser::Browser(Client* client, QWebEngineProfile* profile, bool devTools)
    : client_(client), view_(new QWebEngineView(this)), page_(new BrowserPage(profile, client, this)),
      devTools_(devTools) {
    setAttribute(Qt::WA_DeleteOnClose);
    // the system's default size: the window manager places it
    if (QScreen* screen = QGuiApplication::primaryScreen()) resize(screen->availableSize() * 3 / 4);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, [this] { client_->OnBeforeContextMenu(this); });
    if (!devTools) {
        new PageBridge(page_, client_->trust(), [this](const QString& name, const QVariantList& args) {
            return client_->OnProcessMessageReceived(this, name, args);
        });
    }
    connect(page_, &QWebEnginePage::titleChanged, this, [this](const QString& t) { client_->OnTitleChange(this, t); });
    connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // the engine's error page is already up; the client's replaces it
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
            client_->OnHttpError(this, info.errorCode(), info.url());
        else
            client_->OnLoadError(this, info.errorCode(), info.errorString(), info.url());
    });
    connect(page_, &QWebEnginePage::fullScreenRequested, this, [this](QWebEngineFullScreenRequest request) {
        request.accept();
        client_->OnFullscreenModeChange(this, request.toggleOn());
    });
    connect(page_, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
    // the size a page's window.open asks for, or its resizeTo and moveTo
    connect(page_, &QWebEnginePage::geometryChangeRequested, this, &Browser::placeWithinScreen);
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    client_->OnRenderProcessTerminated(this, exitCode);
            });
}

namespace {

QMargins frameMargins(const QWidget* w) {
    const QRect frame = w->frameGeometry(), client = w->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

}  // namespace

void Browser::placeWithinScreen(const QRect& asked) {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen || asked.isEmpty()) return;
    const QRect area = screen->availableGeometry();
    // a window not yet shown has no frame: it will get one like the opener's
    QMargins frame = frameMargins(this);
    if (frame.isNull() && QApplication::activeWindow()) frame = frameMargins(QApplication::activeWindow());
    const QSize client = asked.size().boundedTo(area.size().shrunkBy(frame));
    resize(client);
    // without a position of its own the window manager places the window
    if (asked.topLeft() == QPoint(0, 0)) return;
    const QSize outer = client.grownBy(frame);
    move(std::clamp(asked.left(), area.left(), area.right() + 1 - outer.width()),
         std::clamp(asked.top(), area.top(), area.bottom() + 1 - outer.height()));
}

void* Browser::handle() {
    // The view's render child needs a GL window, so the toolkit replaces the
    // native window once that child exists: only its id after that lasts.
    QElapsedTimer waited;
    waited.start();
    while (!view_->focusProxy() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return reinterpret_cast<void*>(winId());
}

void Browser::keyPressEvent(QKeyEvent* event) {
    // keys the page left unhandled come back to the view's parent, this window
    if (!client_->OnKeyEvent(this, event)) QWidget::keyPressEvent(event);
}

void Browser::closeEvent(QCloseEvent* event) {
    client_->DoClose(this);
    event->accept();
    client_->OnBeforeClose(this);
}
