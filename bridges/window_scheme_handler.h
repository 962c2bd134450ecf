#pragma once
// window: URLs: the last segment is a window command, carried out on the
// scheme's own window state; the reply is an empty 200 or a failed load.
#include <QWebEngineUrlSchemeHandler>
#include <memory>

#include "bridges/trusted_origins.h"
#include "bridges/window_scheme.h"

// Answers only frames of a trusted origin, and fails every request while it
// has no window (0).
class WindowSchemeHandlerFactory : public QWebEngineUrlSchemeHandler {
public:
    WindowSchemeHandlerFactory(platform::WindowHandle win, std::shared_ptr<const TrustedOrigins> trust, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;
    // The window, once it exists.
    void setWin(platform::WindowHandle win) { scheme_.setWin(win); }

private:
    bridges::WindowScheme scheme_;
    std::shared_ptr<const TrustedOrigins> trust_;
};
