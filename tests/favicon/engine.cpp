/*
 * Drives a real client and its browsers inside a test process, where no event loop runs by itself:
 * events are handled only while a test pumps them. runTests prepares the environment, then creates
 * the application, and the tests run inside its lifetime. An Engine owns the profile and the
 * client, and its loads pump until the page reports an end. wmIcon asks the X server through a
 * separate program, so it sees what the window manager would. Settings, downloads and caches share
 * one home folder named after the process.
 */
#include "engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace enginetest {

// pred is tried before any event is handled, so a condition that already holds returns at once.
bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents leaves deleteLater() requests alone, so they are sent by hand; otherwise a
        // closed window would never go away here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void pumpFor(std::chrono::milliseconds time) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < time.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// On any failure the result is an empty 0 x 0 icon, which lets callers simply poll.
WmIcon wmIcon(unsigned long window) {
    std::string cmd = "xprop -id " + std::to_string(window) + " -notype 32c _NET_WM_ICON 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    // _NET_WM_ICON = 32, 32, 4294901760, ...
    WmIcon icon;
    auto eq = out.find(" = ");
    if (eq == std::string::npos) return icon;
    std::istringstream in(out.substr(eq + 3));
    std::vector<unsigned long> values;
    unsigned long v;
    char comma;
    // After the last number there is no comma to read, and the next number fails and ends the
    // loop.
    while (in >> v) {
        values.push_back(v);
        in >> comma;
    }
    if (values.size() < 2) return icon;
    icon.width = static_cast<int>(values[0]);
    icon.height = static_cast<int>(values[1]);
    size_t count = static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height);
    // A 32 x 32 image needs 2 + 1,024 values. Further images after it are ignored; with too few
    // values argb stays empty.
    if (values.size() >= 2 + count) icon.argb.assign(values.begin() + 2, values.begin() + 2 + static_cast<long>(count));
    return icon;
}

namespace {

// The process's own home, removed when the suite ends.
std::filesystem::path testHome() {
    return std::filesystem::temp_directory_path() / ("engine-test-" + std::to_string(::getpid()));
}

}  // namespace

std::string cachePath() {
    std::filesystem::path caches = testHome() / "caches";
    std::filesystem::create_directories(caches);
    return caches.string();
}

Engine::Engine() : profile_(new QWebEngineProfile), client_(new Client(profile_, cachePath())) {}

Engine::~Engine() {
    // Works on a copy of the list, since closing a browser may change the client's own.
    for (Browser* b : std::vector<Browser*>(client_->browsers())) b->close();
    // The browsers' pages must be gone before their profile is deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete client_;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete profile_;
}

// Counts any end of the load, a failed one too.
bool Engine::load(Browser* browser, const std::string& url) {
    QSignalSpy done(browser->page(), &QWebEnginePage::loadFinished);
    browser->view()->load(QUrl(QString::fromStdString(url)));
    return pumpUntil([&] { return done.count() > 0; });
}

Browser* Engine::open(const std::string& url) {
    Browser* browser = client_->createBrowser();
    browser->resize(400, 300);
    browser->show();
    client_->setWin(browser->handle());
    EXPECT_TRUE(load(browser, url)) << url;
    return browser;
}

int runTests(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // a home of its own: the file dialog keeps its last folder in the settings
    std::filesystem::path home = testHome();
    std::filesystem::create_directories(home / "Downloads");
    qputenv("HOME", home.string().c_str());
    qputenv("XDG_CONFIG_HOME", (home / ".config").string().c_str());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");  // no session bus started for the test
    testing::InitGoogleTest(&argc, argv);
    int rc;
    {
        // The inner block ends the application before its home is removed.
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        rc = RUN_ALL_TESTS();
    }
    std::filesystem::remove_all(home);
    return rc;
}

}  // namespace enginetest
