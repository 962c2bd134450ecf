#include "bridges/core_start.h"

#include "shell/shell_log.h"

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
