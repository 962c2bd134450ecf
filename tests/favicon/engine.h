#pragma once
// The shell's Client and browsers in the test process, on the display that
// scripts/with-display provides, with the toolkit's events run by the tests.
#include <QWebEngineProfile>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "shell/browser.h"
#include "shell/client.h"

namespace enginetest {

using namespace std::chrono_literals;

// Runs the toolkit's events until pred holds; false when the time ran out.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s);
void pumpFor(std::chrono::milliseconds time);

// The first image of a window's _NET_WM_ICON, as xprop shows it.
struct WmIcon {
    int width = 0, height = 0;
    std::vector<unsigned long> argb;
    bool operator==(const WmIcon&) const = default;
};
WmIcon wmIcon(unsigned long window);

// The clients' cache folder: one of the test process, made on first use.
std::string cachePath();

// A client on an off-the-record profile; its browsers go with it.
class Engine {
public:
    Engine();
    ~Engine();
    Client& client() { return *client_; }
    QWebEngineProfile& profile() { return *profile_; }
    // A shown main browser on url, once its page has loaded.
    Browser* open(const std::string& url);
    // Loads url into browser and waits for the load to end.
    bool load(Browser* browser, const std::string& url);

private:
    QWebEngineProfile* profile_;
    Client* client_;
};

// main() of a suite: the toolkit's application, then the tests.
int runTests(int argc, char** argv);

}  // namespace enginetest
