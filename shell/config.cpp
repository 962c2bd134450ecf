#include "shell/config.h"

#include <sys/stat.h>

#include "platform/paths.h"

std::string GetAppDir() { return platform::programDir(); }

Config::Config()
    : cefLogFile(GetAppDir() + "/logs/cef.log"),
      appLogFile(GetAppDir() + "/logs/app.log"),
      appLogSeverity(4),
      cachePath(GetAppDir() + "/caches"),
      locale("zh_CN"),
      remoteDebuggingPort(9222) {
    // an existing folder or a failure is fine: without "logs" the shell just writes no log
    ::mkdir((GetAppDir() + "/logs").c_str(), 0755);
    ::mkdir(cachePath.c_str(), 0755);
}
