#pragma once
#include <QObject>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "core/api/command_line.h"
#include "core/api/core_server.h"
#include "shell/config.h"

// The application object: the process's switches, the one main window, its
// icon, the core start and the scheme handlers. main() owns the one App, which
// owns the core facade and the Client; all of it lives on the GUI thread.

class Client;
class QWebEngineProfile;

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
    // False when the core could not listen and the window was closed.
    bool coreStarted() const { return coreStarted_; }

private:
    std::string defaultUrl;
    std::string defaultPort;
    std::string defaultDir;
    bool flashEnabled;
    void* windowHandle = nullptr;
    BrowserSettings browserSettings;
    const Config& conf;
    CoreServer* core;  // lives until the process ends: the core is never stopped through it

    QStringList listedOrigins_;
    std::string settingsFile_;
    QWebEngineProfile* profile_ = nullptr;
    Client* client_ = nullptr;
    bool coreStarted_ = false;
};
