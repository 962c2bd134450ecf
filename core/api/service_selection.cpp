/*
 * Reads the switches into a plain structure and turns them into service registrations. Any service
 * switch selects exactly the named services, otherwise a default set is started; the offline start
 * page adds what it needs in both cases.
 */
#include "core/api/service_selection.h"

CoreSwitches readCoreSwitches(const CommandLine& cl, const std::string& url, const std::string& dir,
                              const std::string& port) {
    // The values follow the field order of CoreSwitches, so reordering its fields would silently
    // swap the flags.
    return {cl.valueOr("url", url), cl.valueOr("dir", dir), cl.valueOr("port", port), cl.given("http"),
            cl.given("win"),        cl.given("scan"),       cl.given("offscan"),      cl.given("sman"),
            cl.given("db")};
}

int selectServices(CoreServer& core, const CoreSwitches& s) {
    const bool offlinePage = s.url == offlineFrontEndUrl;
    // The offline page sets a frame without caption and moves its window
    // through /win; the route goes first so that the folder route "/" cannot hide it.
    if (s.win || offlinePage) core.enableApiServer();

    // dir does not count: "--dir=web" alone keeps the default set and serves the folder, while
    // adding "--win=1" drops both unless http is given too.
    const bool explicitMode = s.http || s.win || s.scan || s.sman || s.offscan || s.db;
    if (explicitMode) {
        if (s.scan) core.enableScannerServer();
        if (s.offscan) {
            core.enableOffScanServer(true);
            core.enableOfflineWeb();
        }
        if (s.sman) core.enableSMANServer();
        if (s.db) core.enableDBServer();
        int folder = s.http && !s.dir.empty() ? core.enableHttpServer(s.dir) : 1;
        // The offscan test avoids registering the same two services twice.
        if (offlinePage && !s.offscan) {
            core.enableOffScanServer(true);
            core.enableOfflineWeb();
        }
        return folder;
    }
    core.enableScannerServer();
    core.enableSMANServer();
    core.enableDBServer();
    core.enableOffScanServer(false);
    if (offlinePage) core.enableOfflineWeb();
    return s.dir.empty() ? 1 : core.enableHttpServer(s.dir);
}
