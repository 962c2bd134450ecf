#include "updater/diag.h"

#include <cstdio>
#include <ctime>

#include "platform/local_time.h"

namespace updater {

void diagLine(const std::string& message, std::source_location where) {
    std::time_t now = std::time(nullptr);
    std::tm local = platform::localTime(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    std::string file = where.file_name();
    file = file.substr(file.rfind('/') + 1);
    // one write per line, so that lines of the tasks never interleave
    std::string line = fmt::format("{} {}:{}: {}\n", stamp, file, where.line(), message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace updater
