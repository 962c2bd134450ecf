/*
 * Builds the process-wide logger: a rotating file, or a sink that discards everything when the
 * file cannot be opened. Either one gets the same pattern and level and becomes the default the
 * LOG macros write to.
 */
#include "shell/shell_log.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

namespace {

// The configured severity counts as plog's: 1 fatal ... 4 info, 5 debug, 6 verbose.
spdlog::level::level_enum levelOf(int severity) {
    switch (severity) {
    case 1: return spdlog::level::critical;
    case 2: return spdlog::level::err;
    case 3: return spdlog::level::warn;
    case 4: return spdlog::level::info;
    case 5: return spdlog::level::debug;
    // Zero and below switch logging off; 6 and above mean trace.
    default: return severity <= 0 ? spdlog::level::off : spdlog::level::trace;
    }
}

}  // namespace

void setupShellLog(const std::string& file, int severity) {
    constexpr std::size_t maxFileSize = 1073741824;  // 1 GiB
    constexpr std::size_t rotatedFiles = 9;          // plus the current one: 10 files
    std::shared_ptr<spdlog::logger> log;
    try {
        log = spdlog::rotating_logger_mt("app", file, maxFileSize, rotatedFiles);
    } catch (const spdlog::spdlog_ex&) {
        log = spdlog::create<spdlog::sinks::null_sink_mt>("app");
    }
    log->set_pattern("%Y-%m-%d %H:%M:%S.%e %-5l [%t] [%!@%#] %v");
    log->set_level(levelOf(severity));
    // The same level as the filter, so each record that passes is flushed at once.
    log->flush_on(levelOf(severity));
    spdlog::set_default_logger(log);
}
