#pragma once
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

// One browser: a top-level window holding a web view. The main window, every
// pop-up and the developer tools are browsers of the one Client, which owns them
// through Qt's parenting; GUI thread only.

class Client;

class BrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    BrowserPage(QWebEngineProfile* profile, Client* client, QObject* parent);

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    Client* client_;
};

class Browser : public QWidget {
    Q_OBJECT
public:
    // devTools: the browser shows the developer tools and gets no page bridge.
    Browser(Client* client, QWebEngineProfile* profile, bool devTools);

    QWebEngineView* view() const { return view_; }
    BrowserPage* page() const { return page_; }
    bool isDevTools() const { return devTools_; }
    // Opened by a page, not by the shell.
    bool isPopup() const { return popup_; }
    void setPopup() { popup_ = true; }
    // The native top-level window of a shown browser.
    void* handle();
    // Gives the page the size (and position, when it names one) it asked
    // for, within the screen's free area.
    void placeWithinScreen(const QRect& asked);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Client* client_;
    QWebEngineView* view_;
    BrowserPage* page_;
    bool devTools_;
    bool popup_ = false;
};
