#include "shell/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

std::string GetAppDir() { return platform::programDir(); }

Config::Config()
    : dataDir(platform::dataDir()),
      cefLogFile(dataDir + "/logs/cef.log"),
      appLogFile(dataDir + "/logs/app.log"),
      appLogSeverity(4),
      cachePath(dataDir + "/caches"),
      locale("zh_CN"),
      remoteDebuggingPort(9222) {
    // an existing folder or a failure is fine: without "logs" the shell just writes no log
    ::mkdir((dataDir + "/logs").c_str(), 0755);
    ::mkdir(cachePath.c_str(), 0755);
    // a read-only installation works in its data folder, so that what the core
    // keeps beside its working folder (its log, exports) lands there too
    if (dataDir != GetAppDir()) [[maybe_unused]] int rc = ::chdir(dataDir.c_str());
}
