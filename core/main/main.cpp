// tessera-core: the service core alone, without a window, configured by the
// shell's switches.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "core/service/registry.h"
#include "core/srv/core.h"

// Services come from other parts of the core; a build without one of them
// still runs the rest.
#pragma weak coreScannerServer
#pragma weak coreOfflineScannerServer
#pragma weak coreOfflineWeb
#pragma weak coreUseDBServer
#pragma weak coreUseHttpServer
#pragma weak coreUseApiServer

namespace {

const char* const usage =
    "usage: tessera-core [--port=:65530] [--dir=./ext] [--url=START_PAGE]\n"
    "                    [--http=1] [--scan=1] [--offscan=1] [--sman=1] [--db=1] [--win=1]\n"
    "A switch counts only with a value. Without any service switch the scanner, service\n"
    "manager, database and offline sign-in (switched off) services run and --dir is served.\n";

// Compared with --url as a whole text; only an exact match selects the offline page.
const char* const offlineAddress = "http://127.0.0.1:65530/offline";

// A weak function that was not linked in has a null address, and calling it would crash. Each weak
// service function is therefore tested here before its call; coreUseSMANServer is not weak and
// needs no test.
bool has(const void* fn, const char* name) {
    if (!fn) std::fprintf(stderr, "tessera-core: the %s service is not part of this build\n", name);
    return fn != nullptr;
}

void scan() {
    if (has(reinterpret_cast<const void*>(&coreScannerServer), "scanner")) coreScannerServer();
}
// main passes 1 when the service is asked for, and 0 in the default set, where it runs switched
// off.
void offscan(int status) {
    if (has(reinterpret_cast<const void*>(&coreOfflineScannerServer), "offline sign-in")) coreOfflineScannerServer(status);
}
void offlineWeb() {
    if (has(reinterpret_cast<const void*>(&coreOfflineWeb), "offline web")) coreOfflineWeb();
}
void db() {
    if (has(reinterpret_cast<const void*>(&coreUseDBServer), "database")) coreUseDBServer();
}
void window() {
    if (has(reinterpret_cast<const void*>(&coreUseApiServer), "window")) coreUseApiServer();
}
void folder(const std::string& dir) {
    if (!has(reinterpret_cast<const void*>(&coreUseHttpServer), "folder")) return;
    if (coreUseHttpServer(dir.c_str()) != 1) std::fprintf(stderr, "tessera-core: %s is not a folder; not served\n", dir.c_str());
}

}  // namespace

// Reads the switches, sets the services up, starts the server and blocks until a signal comes. The
// exit status is 0 after help or a normal stop, 1 when the server does not start, and 2 for an
// unknown argument.
int main(int argc, char** argv) {
    std::map<std::string, std::string> sw;
    static const char* const known[] = {"port", "dir", "url", "http", "scan", "offscan", "sman", "db", "win"};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        // Split at the first '=', so "--dir=./a=b" has the value "./a=b". Without one, the whole
        // argument is the name.
        auto eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        // The length test refuses a bare "--" and "--=x", whose names would be empty.
        bool ok = name.size() > 2 && name.starts_with("--");
        if (ok) {
            name = name.substr(2);
            ok = std::find(std::begin(known), std::end(known), name) != std::end(known);
        }
        if (!ok) {
            std::fprintf(stderr, "tessera-core: unknown argument %s\n%s", arg.c_str(), usage);
            return 2;
        }
        // A repeated switch keeps its last value, and one without '=' is stored empty, which
        // counts as not given.
        sw[name] = eq == std::string::npos ? "" : arg.substr(eq + 1);
    }
    // Looking up a missing name adds an empty entry, which reads the same as a switch without a
    // value.
    auto given = [&](const char* name) { return !sw[name].empty(); };
    std::string port = given("port") ? sw["port"] : ":65530";
    std::string dir = given("dir") ? sw["dir"] : "./ext";
    std::string url = sw["url"];
    bool offlinePage = url == offlineAddress;

    // A console that went away must not end the core.
    std::signal(SIGPIPE, SIG_IGN);
    coreSetDebug(2);
    if (!url.empty()) coreSetStartPage(url.c_str());

    // port, dir and url do not count as service switches: "--port=:8080" alone still runs the
    // default set, while "--scan=1 --dir=./web" runs the scanner without serving the folder.
    bool explicitMode = false;
    for (const char* s : {"http", "win", "scan", "sman", "offscan", "db"}) explicitMode = explicitMode || given(s);
    if (explicitMode) {
        if (given("scan")) scan();
        if (given("offscan")) {
            offscan(1);
            offlineWeb();
        }
        if (given("sman")) coreUseSMANServer();
        if (given("db")) db();
        if (given("win") || offlinePage) window();
        if (given("http") && !dir.empty()) folder(dir);
        // The offline page needs the sign-in service and its web part; the test keeps them from
        // being set up twice when --offscan was given too.
        if (offlinePage && !given("offscan")) {
            offscan(1);
            offlineWeb();
        }
    } else {
        scan();
        coreUseSMANServer();
        db();
        offscan(0);
        if (offlinePage) {
            offlineWeb();
            window();
        }
        folder(dir);
    }

    // Services are registered before this point. The port printed next is asked of the running
    // server, not taken from the switch.
    if (coreStartServer(port.c_str()) != 0) return 1;
    std::printf("tessera-core listening on http://127.0.0.1:%u\n", static_cast<unsigned>(service::ServingPort()));
    // Standard output is usually block-buffered when it is a pipe, so without the flush a parent
    // process might not see the line until exit.
    std::fflush(stdout);

    boost::asio::io_context ioc;
    boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
    // The handler does nothing: once it has run, the io_context has no work left and run returns,
    // which lets the stop below happen.
    signals.async_wait([](const boost::system::error_code&, int) {});
    ioc.run();

    coreStopServer();
    std::printf("tessera-core stopped\n");
    return 0;
}
