#pragma once
// The page's way to the browser side: CefWin and WinControl are injected into
// every frame at document creation, and WINDOW_COMMAND travels over a web
// channel to the browser's handler. Only documents of a trusted origin reach
// it: the injected script refuses the others in their own frame, untrusted top
// documents lose the channel's transport, the browser side checks the page's
// origin again, and window: and service: requests of untrusted frames are
// blocked before they reach their handlers. Lives on the UI thread, owned by
// its page.
#include <QObject>
#include <QVariantList>
#include <functional>
#include <memory>

#include "bridges/trusted_origins.h"
#include "bridges/window_command.h"

class QWebEnginePage;

class PageBridge : public QObject {
    Q_OBJECT
public:
    // A process message from the page: its name and its typed arguments.
    using Handler = std::function<bool(const QString& name, const QVariantList& args)>;
    PageBridge(QWebEnginePage* page, std::shared_ptr<const TrustedOrigins> trust, Handler handler);

    Q_INVOKABLE bool WINDOW_COMMAND(const QVariantList& args);
    Q_INVOKABLE void log(const QString& level, const QString& text);

    const TrustedOrigins& trust() const { return *trust_; }
    // Writes the refusal of bridge to url's origin to the page's console and the log.
    void refuse(const QString& bridge, const QUrl& url);

private:
    QWebEnginePage* page_;
    std::shared_ptr<const TrustedOrigins> trust_;
    Handler handler_;
};

// The script values as the window commands take them; anything else is a BadArg.
bridges::CommandArgs toCommandArgs(const QVariantList& args);
