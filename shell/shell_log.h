#pragma once
#include <spdlog/spdlog.h>

// The shell's log: logs/app.log in the program folder, info and above. Every
// record carries the function and line that wrote it. Set up once by main()
// before the other threads start; spdlog's sinks are thread-safe afterwards.

#define LOGD(...) SPDLOG_DEBUG(__VA_ARGS__)
#define LOGI(...) SPDLOG_INFO(__VA_ARGS__)
#define LOGE(...) SPDLOG_ERROR(__VA_ARGS__)

// Installs the rolling file log as spdlog's default logger, at the given
// severity (plog's scale). Without a writable log folder nothing is logged.
void setupShellLog(const std::string& file, int severity);
