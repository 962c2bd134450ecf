// tessera-core: the service core alone, without a window, configured by the
// shell's switches.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "core/api/service_selection.h"
#include "core/server/registry.h"
#include "platform/paths.h"

namespace {

const char* const usage =
    "usage: tessera-core [--port=:65530] [--dir=./ext] [--url=START_PAGE]\n"
    "                    [--http=1] [--scan=1] [--offscan=1] [--sman=1] [--db=1] [--win=1]\n"
    "A switch counts only with a value. Without any service switch the scanner, service\n"
    "manager, database and offline sign-in (switched off) services run and --dir is served.\n";

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> sw;
    static const char* const known[] = {"port", "dir", "url", "http", "scan", "offscan", "sman", "db", "win"};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        auto eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        bool ok = name.size() > 2 && name.starts_with("--");
        if (ok) {
            name = name.substr(2);
            ok = std::find(std::begin(known), std::end(known), name) != std::end(known);
        }
        if (!ok) {
            std::fprintf(stderr, "tessera-core: unknown argument %s\n%s", arg.c_str(), usage);
            return 2;
        }
        sw[name] = eq == std::string::npos ? "" : arg.substr(eq + 1);
    }
    auto given = [&](const char* name) { return !sw[name].empty(); };
    std::string port = given("port") ? sw["port"] : ":65530";
    std::string dir = given("dir") ? sw["dir"] : "./ext";
    std::string url = sw["url"];

    // A console that went away must not end the core.
    std::signal(SIGPIPE, SIG_IGN);
    CoreServer::init("./logs/logger.log", platform::programDir() + "/caches");
    CoreServer core;  // at debug level 2
    if (!url.empty()) core.setStartPage(url);
    CoreSwitches switches{url, dir, port, given("http"), given("win"), given("scan"), given("offscan"), given("sman"), given("db")};
    if (selectServices(core, switches) != 1) std::fprintf(stderr, "tessera-core: %s is not a folder; not served\n", dir.c_str());

    if (core.start(port) != 0) return 1;
    std::printf("tessera-core listening on http://127.0.0.1:%u\n", static_cast<unsigned>(service::ServingPort()));
    std::fflush(stdout);

    boost::asio::io_context ioc;
    boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([](const boost::system::error_code&, int) {});
    ioc.run();

    core.close();
    std::printf("tessera-core stopped\n");
    return 0;
}
