#include "bridges/core_start.h"

#include "shell/shell_log.h"

void selectServices(CoreServer& core, const CoreSwitches& s) {
    const bool offlinePage = s.url == offlineFrontEndUrl;
    // The offline page sets a frame without caption and moves its window
    // through /win; the route goes first so that the folder route "/" cannot hide it.
    if (s.win || offlinePage) core.enableApiServer();

    const bool explicitMode = s.http || s.win || s.scan || s.sman || s.offscan || s.db;
    if (explicitMode) {
        if (s.scan) core.enableScannerServer();
        if (s.offscan) {
            core.enableOffScanServer(true);
            core.enableOfflineWeb();
        }
        if (s.sman) core.enableSMANServer();
        if (s.db) core.enableDBServer();
        if (s.http && !s.dir.empty()) core.enableHttpServer(s.dir);
        if (offlinePage && !s.offscan) {
            core.enableOffScanServer(true);
            core.enableOfflineWeb();
        }
        return;
    }
    core.enableScannerServer();
    core.enableSMANServer();
    core.enableDBServer();
    core.enableOffScanServer(false);
    if (offlinePage) core.enableOfflineWeb();
    if (!s.dir.empty()) core.enableHttpServer(s.dir);
}

bool startCore(CoreServer& core, const CoreSwitches& s, void* hwnd) {
    core.setDebug(2);
    core.setHwnd(hwnd);
    core.setStartPage(s.url);
    selectServices(core, s);
    if (core.start(s.port) == 1) {
        LOGI("port 65530 is using");
        return false;
    }
    return true;
}
