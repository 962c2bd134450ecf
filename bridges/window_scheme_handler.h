#pragma once
// window: URLs: the last segment is a window command, carried out on the
// scheme's own window state; the reply is an empty 200 or a failed load.
#include <QWebEngineUrlSchemeHandler>

#include "bridges/window_scheme.h"

class WindowSchemeHandlerFactory : public QWebEngineUrlSchemeHandler {
public:
    WindowSchemeHandlerFactory(platform::WindowHandle win, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    bridges::WindowScheme scheme_;
};
