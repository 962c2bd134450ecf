#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridges/trusted_origins.h"
#include "core/api/command_line.h"
#include "core/api/core_server.h"
#include "shell/config.h"

// The application object: the process's switches, the one main window, its
// icon, the core start and the scheme handlers. main() owns the one App, which
// owns the core facade and the Client; all of it lives on the GUI thread,
// except the core's start: a thread of the App's own selects the services and
// listens while the GUI thread loads the start page and shows the window, and
// only a page that the core serves waits for the listen. The start's result
// (coreResult_) is the one field both threads touch.

class Browser;
class Client;
class QWebEngineProfile;
class WindowSchemeHandlerFactory;

struct BrowserSettings {
    bool universalAccessFromFileUrls = true;
    bool fileAccessFromFileUrls = true;
    bool webSecurity = false;
};

// The process's arguments, then the appended switches behind the marker
// after which the engine takes its own switches.
std::vector<std::string> engineArgv(const CommandLine& commandLine);

class App : public QObject {
    Q_OBJECT
public:
    // conf: the program's configuration, which outlives the application object.
    App(std::string dir, std::string port, std::string url, BrowserSettings settings, bool flash, const Config& conf);
    ~App() override;

    // Before the engine starts: the Flash switches for the engine's command line.
    void OnBeforeCommandLineProcessing(CommandLine& commandLine);
    // Before the application object of the toolkit exists.
    static void OnRegisterCustomSchemes();
    // Once the engine runs: the start sequence.
    void OnContextInitialized();

    // Origins trusted besides the start page's and the core's own, and the
    // settings file that lists them; before OnContextInitialized.
    void setTrustedOrigins(QStringList origins, std::string settingsFile);

    const BrowserSettings& settings() const { return browserSettings; }
    // False when the core could not listen and the window was closed. Waits
    // for the end of the core's start (showing its error box meanwhile).
    bool coreStarted();

private:
    enum CoreResult { kCoreStarting = -1, kCoreListening = 0, kCoreAddressTaken = 1 };
    // Until the core's start has a result, with the GUI thread's events going
    // on: the core's error box is shown on this thread.
    void waitForCoreResult();
    // Posted by the start; before the start sequence has run through, it
    // leaves the result to that.
    void onCoreStarted();
    // The start's result, once: the scheme handlers and the page the core
    // serves, or the window closed.
    void useCore();

    std::string defaultUrl;
    std::string defaultPort;
    std::string defaultDir;
    bool flashEnabled;
    void* windowHandle = nullptr;
    BrowserSettings browserSettings;
    const Config& conf;
    CoreServer* core = nullptr;  // from the start sequence; lives until the process ends: the core is never stopped through it

    QStringList listedOrigins_;
    std::string settingsFile_;
    QWebEngineProfile* profile_ = nullptr;
    Client* client_ = nullptr;
    std::shared_ptr<const TrustedOrigins> trust_;
    QPointer<Browser> browser_;  // the main window; gone once closed
    QUrl startUrl_;
    bool ownPage_ = false;       // the start page is the core's own
    WindowSchemeHandlerFactory* windowScheme_ = nullptr;
    std::thread coreStart_;
    std::atomic<int> coreResult_{kCoreStarting};
    bool started_ = false;  // the start sequence has run through
    bool coreHandled_ = false;
};
