#include "shell/welcome_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "shell/browser.h"
#include "shell/client.h"

namespace {

constexpr char welcomePath[] = "/offline/welcome.html";

// A monitor without the main window, or none.
QScreen* spareScreen(Client* client) {
    const auto& browsers = client->browsers();
    QScreen* main = browsers.empty() ? QGuiApplication::primaryScreen() : browsers.front()->screen();
    for (QScreen* s : QGuiApplication::screens())
        if (s != main) return s;
    return nullptr;
}

void place(Browser* welcome, Client* client) {
    if (QScreen* spare = spareScreen(client)) {
        welcome->showNormal();
        welcome->windowHandle()->setScreen(spare);
        welcome->setGeometry(spare->geometry());
        welcome->showFullScreen();
        return;
    }
    // one monitor: a window beside the station that the operator can move
    QScreen* only = QGuiApplication::primaryScreen();
    welcome->showNormal();
    if (!only) return;
    // the lower right part, leaving the station's window in sight
    const QRect area = only->availableGeometry();
    const QSize size = area.size() * 3 / 5;
    welcome->setGeometry(QRect(area.bottomRight() - QPoint(size.width(), size.height()), size));
}

}  // namespace

void watchForWelcome(Browser* popup, Client* client) {
    QObject::connect(popup->page(), &QWebEnginePage::urlChanged, popup, [popup, client](const QUrl& url) {
        if (popup->property("welcome").toBool() || !client->isCoreSite(url) || url.path() != welcomePath) return;
        popup->setProperty("welcome", true);
        place(popup, client);
        // a monitor plugged in or pulled out: Qt has moved the window by the next turn
        auto again = [popup, client] { QTimer::singleShot(200, popup, [popup, client] { place(popup, client); }); };
        QObject::connect(qApp, &QGuiApplication::screenAdded, popup, again);
        QObject::connect(qApp, &QGuiApplication::screenRemoved, popup, again);
    });
}
