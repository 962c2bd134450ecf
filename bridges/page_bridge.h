#pragma once
// The page's way to the browser side: CefWin and WinControl are injected into
// every frame at document creation, and WINDOW_COMMAND travels over a web
// channel to the browser's handler.
#include <QObject>
#include <QVariantList>
#include <functional>

#include "bridges/window_command.h"

class QWebEnginePage;

class PageBridge : public QObject {
    Q_OBJECT
public:
    // A process message from the page: its name and its typed arguments.
    using Handler = std::function<bool(const QString& name, const QVariantList& args)>;

    // Owned by the page.
    PageBridge(QWebEnginePage* page, Handler handler);

    Q_INVOKABLE bool WINDOW_COMMAND(const QVariantList& args);
    Q_INVOKABLE void log(const QString& level, const QString& text);

private:
    Handler handler_;
};

// The script values as the window commands take them; anything else is a BadArg.
bridges::CommandArgs toCommandArgs(const QVariantList& args);
