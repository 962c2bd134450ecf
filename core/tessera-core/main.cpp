// tessera-core: the service core alone, without a window, configured by the
// shell's switches.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "core/api/service_selection.h"
#include "core/server/registry.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

const char* const usage =
    "usage: tessera-core [--port=:65530] [--dir=./ext] [--url=START_PAGE]\n"
    "                    [--http=1] [--scan=1] [--offscan=1] [--sman=1] [--db=1] [--win=1]\n"
    "A switch counts only with a value. Without any service switch the scanner, service\n"
    "manager, database and offline sign-in (switched off) services run and --dir is served.\n";

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl(platform::arguments(argc, argv));
    if (cl.HasSwitch("help") || cl.HasSwitch("h")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (auto unknown = cl.unknownArgument(coreSwitchNames)) {
        std::fprintf(stderr, "tessera-core: unknown argument %s\n%s", unknown->c_str(), usage);
        return 2;
    }
    CoreSwitches switches = readCoreSwitches(cl, "", "./ext", ":65530");

    // A console that went away must not end the core.
    platform::ignoreBrokenPipes();
    CoreServer::init("./logs/logger.log", platform::dataDir() + "/caches");
    CoreServer core;  // at debug level 2
    if (!switches.url.empty()) core.setStartPage(switches.url);
    if (selectServices(core, switches) != 1)
        std::fprintf(stderr, "tessera-core: %s is not a folder; not served\n", switches.dir.c_str());

    if (core.start(switches.port) != 0) return 1;
    std::printf("tessera-core listening on http://127.0.0.1:%u\n", static_cast<unsigned>(service::ServingPort()));
    std::fflush(stdout);

    boost::asio::io_context ioc;
    boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([](const boost::system::error_code&, int) {});
    ioc.run();

    // The server and its handlers end, then the scanners' tasks, so that
    // nothing runs when the statics go.
    core.close();
    std::printf("tessera-core stopped\n");
    return 0;
}
