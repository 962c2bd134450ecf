// Entry of the browser process: log, engine settings, the application object,
// the updater, then the engine's message loop until the last browser closes.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "platform/process.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/shell_log.h"
#include "shell/shell_settings.h"

#ifndef TESSERA_DEFAULT_URL
#define TESSERA_DEFAULT_URL "http://127.0.0.1:65530/index.html"
#endif

namespace {

// Chromium settings that only exist as environment before the engine starts.
void prepareEngineEnvironment(const Config& conf) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // TESSERA_DEBUG_PORT moves the debugging port (tests run several shells at
    // once); it stays on the loopback interface whatever the value.
    int port = conf.remoteDebuggingPort;
    if (const char* p = std::getenv("TESSERA_DEBUG_PORT")) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        if (end != p && *end == '\0' && v > 0 && v < 65536) port = static_cast<int>(v);
    }
    qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray("127.0.0.1:") + QByteArray::number(port));
    // Chromium refuses to run its sandbox as root
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

void startUpdater() {
    std::string updater = GetAppDir() + "/updater";
    Error err = platform::startDetached(updater, {});
    LOGD("start updater in {} {}", updater, err ? err.text() : std::string("ok"));
}

}  // namespace

int main(int argc, char** argv) {
    const Config conf;
    setupShellLog(conf.appLogFile, conf.appLogSeverity);
    prepareEngineEnvironment(conf);
    // The core's init (its log, the screen's size, the data folder) and the
    // updater's start go on beside the toolkit's; the core's calls wait for
    // the init.
    std::thread init([&conf] {
        CoreServer::init("./logs/logger.log", conf.cachePath);
        LOGD("init core in {}", GetAppDir());
        startUpdater();
    });

    const std::string settingsFile = GetAppDir() + "/" + kShellSettingsFile;
    ShellSettings settings = readShellSettings(settingsFile);
    BrowserSettings browserSettings;
    browserSettings.webSecurity = settings.webSecurity;
    App* app = new App("./ext", ":65530", TESSERA_DEFAULT_URL, browserSettings, true, conf);
    app->setTrustedOrigins(settings.trustedOrigins, settingsFile);

    CommandLine commandLine(std::vector<std::string>(argv, argv + argc));
    app->OnBeforeCommandLineProcessing(commandLine);
    App::OnRegisterCustomSchemes();

    // the engine reads its switches from the toolkit's arguments
    std::vector<std::string> args = engineArgv(commandLine);
    std::vector<char*> engineArgv;
    for (auto& a : args) engineArgv.push_back(a.data());
    int engineArgc = static_cast<int>(engineArgv.size());
    engineArgv.push_back(nullptr);
    QApplication engine(engineArgc, engineArgv.data());
    QApplication::setQuitOnLastWindowClosed(false);  // the client ends the loop with the last browser
    // the toolkit's own dialogs (Save As) in the system's language
    QTranslator toolkitTexts;
    if (toolkitTexts.load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&toolkitTexts);

    QMetaObject::invokeMethod(app, &App::OnContextInitialized, Qt::QueuedConnection);
    QApplication::exec();
    init.join();

    bool started = app->coreStarted();
    // closed browsers go before the profile they were made with
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete app;
    return started ? 0 : 1;
}
