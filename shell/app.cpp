#include "shell/app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include "bridges/core_start.h"
#include "bridges/service_scheme_handler.h"
#include "bridges/window_scheme_handler.h"
#include "core/api/service_selection.h"
#include "shell/browser.h"
#include "shell/client.h"
#include "shell/shell_log.h"

App::App(std::string dir, std::string port, std::string url, BrowserSettings settings, bool flash,
         const Config& conf)
    : defaultUrl(std::move(url)),
      defaultPort(std::move(port)),
      defaultDir(std::move(dir)),
      flashEnabled(flash),
      browserSettings(settings),
      conf(conf) {}

App::~App() {
    // the start may still wait for its error box, which this thread shows
    waitForCoreResult();
    if (coreStart_.joinable()) coreStart_.join();
    delete client_;
}

void App::setTrustedOrigins(QStringList origins, std::string settingsFile) {
    listedOrigins_ = std::move(origins);
    settingsFile_ = std::move(settingsFile);
}

void App::OnBeforeCommandLineProcessing(CommandLine& commandLine) {
    std::string flash = commandLine.GetSwitchValue("flash");
    if (!flash.empty() && flash != "true") flashEnabled = false;
    if (flashEnabled) {
        // handed over as the engine expects them; the engine here has no plug-in support
        commandLine.AppendSwitchWithValue("ppapi-flash-version", "30.0.0.118");
        commandLine.AppendSwitchWithValue("ppapi-flash-path", "pepflashplayer32_31_0_0_118.dll");
    }
    commandLine.AppendSwitchWithValue("lang", "zh-CN");
    if (!browserSettings.webSecurity) commandLine.AppendSwitchWithValue("disable-web-security", "1");
}

void App::OnRegisterCustomSchemes() {
    for (const char* name : {"window", "service"}) {
        QWebEngineUrlScheme scheme(name);
        // path syntax: the URL reaches the handler as the page wrote it
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        scheme.setFlags(QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::LocalAccessAllowed);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

namespace {

QIcon windowIcon() {
    // a missing file would have every image format plugin loaded to probe it
    const QString file = QString::fromStdString(GetAppDir() + "/app.ico");
    if (QFileInfo::exists(file)) {
        QIcon icon(file);
        if (!icon.availableSizes().isEmpty()) return icon;
    }
    return QIcon(":/tessera/app.png");
}

// The core's own origins on its listen port.
QStringList coreOrigins(const CoreSwitches& sw) {
    const QString port = QString::fromStdString(sw.port).section(':', -1);
    return {"http://127.0.0.1:" + port, "http://localhost:" + port};
}

// The start page's origin, the core's own, and the listed ones.
std::shared_ptr<const TrustedOrigins> trustFor(const CoreSwitches& sw, const QStringList& listed,
                                               const std::string& settingsFile) {
    QList<QUrl> origins{QUrl(QString::fromStdString(sw.url))};
    for (const QString& own : coreOrigins(sw)) origins.push_back(QUrl(own));
    for (const QString& text : listed) {
        QUrl url(text);
        if (TrustedOrigins::originOf(url).isEmpty()) LOGE("{}: \"{}\" is no origin", settingsFile, text.toStdString());
        else origins.push_back(url);
    }
    return std::make_shared<const TrustedOrigins>(
        origins, QString::fromStdString("\"trustedOrigins\" in " + settingsFile));
}

}  // namespace

std::vector<std::string> engineArgv(const CommandLine& commandLine) {
    std::vector<std::string> out = commandLine.argv();
    if (commandLine.appended().empty()) return out;
    out.push_back("--webEngineArgs");
    out.insert(out.end(), commandLine.appended().begin(), commandLine.appended().end());
    return out;
}

void App::OnContextInitialized() {
    // first: the engine's processes start with the first profile
    profile_ = new QWebEngineProfile("tessera", this);
    profile_->setPersistentStoragePath(QString::fromStdString(conf.cachePath));
    profile_->setCachePath(QString::fromStdString(conf.cachePath));
    core = new CoreServer;  // after the core's init, which ran beside the toolkit's start
    std::vector<std::string> args;
    for (const QString& a : QCoreApplication::arguments()) args.push_back(a.toStdString());
    const CoreSwitches sw = readCoreSwitches(CommandLine(args), defaultUrl, defaultDir, defaultPort);
    // the services and the listen go on beside the engine's start; the core
    // is handed the window once it exists
    coreStart_ = std::thread([this, sw] {
        coreResult_.store(startCore(*core, sw) ? kCoreListening : kCoreAddressTaken);
        QMetaObject::invokeMethod(this, &App::onCoreStarted, Qt::QueuedConnection);
    });

    profile_->setHttpAcceptLanguage(QString::fromStdString(conf.locale).replace('_', '-'));
    // the engine's error page tells the frames' script what failed; each frame then shows the client's
    profile_->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
    profile_->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);

    client_ = new Client(profile_, conf.cachePath);
    trust_ = trustFor(sw, listedOrigins_, settingsFile_);
    client_->setTrust(trust_);
    const bool folderRoute = sw.http || !(sw.win || sw.scan || sw.sman || sw.offscan || sw.db);
    client_->setCoreSite(coreOrigins(sw),
                         folderRoute && !sw.dir.empty() ? QDir(QString::fromStdString(sw.dir)).absolutePath() : QString());
    LOGI("trusted origins: {}", trust_->origins().join(" ").toStdString());

    Browser* browser = client_->createBrowser();
    browser_ = browser;
    QWebEngineSettings* s = browser->page()->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, browserSettings.universalAccessFromFileUrls);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, browserSettings.fileAccessFromFileUrls);

    // The page loads before the window is shown. A page of the core's own
    // waits for the listen (the start is far ahead of the engine by now);
    // any other never waits for the core.
    startUrl_ = QUrl(QString::fromStdString(sw.url));
    ownPage_ = (startUrl_.host() == "127.0.0.1" || startUrl_.host() == "localhost") &&
               ":" + std::to_string(startUrl_.port(startUrl_.scheme() == "https" ? 443 : 80)) == sw.port;
    if (ownPage_) {
        waitForCoreResult();
        useCore();
        if (coreResult_ != kCoreListening) return;
    } else {
        browser->view()->load(startUrl_);
    }

    browser->setWindowTitle(QString::fromUtf8("加载中..."));
    browser->setWindowIcon(windowIcon());
    browser->show();

    // only the lasting handle: the toolkit replaces the window once for the view
    windowHandle = browser->handle();
    client_->setWin(windowHandle);
    core->setHwnd(windowHandle);
    if (windowScheme_) windowScheme_->setWin(reinterpret_cast<platform::WindowHandle>(windowHandle));
    started_ = true;
    useCore();  // when the start ended meanwhile
}

void App::waitForCoreResult() {
    if (!coreStart_.joinable()) return;  // never started, or its result was used
    // the start posts its result after storing it, so this wakes for it
    while (coreResult_ == kCoreStarting) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void App::onCoreStarted() {
    if (started_) useCore();
}

void App::useCore() {
    if (coreHandled_ || coreResult_ == kCoreStarting) return;
    coreHandled_ = true;
    coreStart_.join();  // it has nothing left to do but end
    if (coreResult_ != kCoreListening) {
        if (browser_) browser_->close();
        return;
    }
    windowScheme_ = new WindowSchemeHandlerFactory(reinterpret_cast<platform::WindowHandle>(windowHandle), trust_, this);
    profile_->installUrlSchemeHandler("window", windowScheme_);
    profile_->installUrlSchemeHandler("service", new ServiceSchemeHandlerFactory(trust_, this));
    if (ownPage_ && browser_) client_->loadStartPage(browser_, startUrl_);
}

bool App::coreStarted() {
    waitForCoreResult();
    return coreResult_ == kCoreListening;
}
