// The favicon event of the client: the first .ico among the page's icons
// becomes the window's icon.
#include <QWebEngineScript>

#include "bridges/favicon.h"
#include "shell/browser.h"
#include "shell/client.h"

namespace {

// The page's icon URLs as the engine's favicon event lists them: the icon
// links of the head, later links first, else the site's /favicon.ico.
constexpr char kFaviconURLs[] = R"((function () {
  var head = document.head, urls = [];
  if (head) for (var i = head.children.length - 1; i >= 0; --i) {
    var e = head.children[i];
    if (e.localName === 'link' && /(^|\s)icon(\s|$)/i.test(e.getAttribute('rel') || '') && e.getAttribute('href'))
      urls.push(e.href);
  }
  if (!urls.length && /^https?:$/.test(location.protocol)) urls.push(location.origin + '/favicon.ico');
  return urls;
})())";

}  // namespace

void Client::watchFavicons(Browser* browser) {
    // Each load, and each later change of the page's icons, reports the list
    // once: the toolkit signals a change of its own chosen icon as well.
    // While a document loads its head may still be incomplete.
    struct Watch {
        QStringList reported;
        bool loading = false;
    };
    auto watch = std::make_shared<Watch>();
    auto report = [this, browser, watch] {
        // in the application's own world, out of the page's reach
        browser->page()->runJavaScript(kFaviconURLs, QWebEngineScript::ApplicationWorld,
                                       [this, browser, watch](const QVariant& value) {
                                           QStringList urls = value.toStringList();
                                           if (watch->loading || urls.isEmpty() || urls == watch->reported) return;
                                           watch->reported = urls;
                                           OnFaviconURLChange(browser, urls);
                                       });
    };
    connect(browser->page(), &QWebEnginePage::loadStarted, browser, [watch] {
        watch->loading = true;
        watch->reported.clear();
    });
    connect(browser->page(), &QWebEnginePage::loadFinished, browser, [watch, report](bool ok) {
        watch->loading = false;
        if (ok) report();
    });
    connect(browser->page(), &QWebEnginePage::iconUrlChanged, browser, [watch, report](const QUrl& url) {
        if (!watch->loading && !url.isEmpty()) report();
    });
}

void Client::OnFaviconURLChange(Browser* browser, const QStringList& urls) {
    for (const QString& url : urls) {
        if (!url.contains(".ico")) continue;
        auto icon = std::make_shared<HttpGetIcon>(reinterpret_cast<platform::WindowHandle>(browser->handle()), cachePath_);
        icon->DoRequest(url);
        return;
    }
}
