/*
 * Gives the core its debug level, start page and services before start(), and turns a result of 1
 * into false.
 */
#include "bridges/core_start.h"

#include <spdlog/spdlog.h>

bool startCore(CoreServer& core, const CoreSwitches& s) {
    core.setDebug(2);
    core.setStartPage(s.url);
    selectServices(core, s);
    if (core.start(s.port) == 1) {
        SPDLOG_INFO("port 65530 is using");
        return false;
    }
    return true;
}
