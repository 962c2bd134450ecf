#include "shell/shell_log.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

void setupShellLog(const std::string& file) {
    constexpr std::size_t maxFileSize = 1073741824;  // 1 GiB
    constexpr std::size_t rotatedFiles = 9;          // plus the current one: 10 files
    std::shared_ptr<spdlog::logger> log;
    try {
        log = spdlog::rotating_logger_mt("app", file, maxFileSize, rotatedFiles);
    } catch (const spdlog::spdlog_ex&) {
        log = spdlog::create<spdlog::sinks::null_sink_mt>("app");
    }
    log->set_pattern("%Y-%m-%d %H:%M:%S.%e %-5l [%t] [%!@%#] %v");
    log->set_level(spdlog::level::info);
    log->flush_on(spdlog::level::info);
    spdlog::set_default_logger(log);
}
