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
    connect(browser->page(), &QWebEnginePage::loadFinished, browser, [this, browser](bool ok) {
        if (!ok) return;
        // in the application's own world, out of the page's reach
        browser->page()->runJavaScript(kFaviconURLs, QWebEngineScript::ApplicationWorld,
                                       [this, browser](const QVariant& urls) {
                                           OnFaviconURLChange(browser, urls.toStringList());
                                       });
    });
}

void Client::OnFaviconURLChange(Browser* browser, const QStringList& urls) {
    for (const QString& url : urls) {
        if (!url.contains(".ico")) continue;
        auto icon = std::make_shared<HttpGetIcon>(reinterpret_cast<platform::WindowHandle>(browser->handle()));
        icon->DoRequest(url);
        return;
    }
}
