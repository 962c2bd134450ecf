/*
 * Reads and writes the small JSON file that records the installed version. Writing stamps it with
 * the current local time, formatted here; reading looks at the number alone and ignores the date.
 */
#include "updater/version_file.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "jdoc/container.h"
#include "platform/local_time.h"
#include "updater/settings.h"

namespace updater {

Result<int> installedVersion(const std::string& root) {
    std::string path = root + "/version";
    std::error_code ec;
    // The link itself is examined, not what it points to, so a dangling link counts as present and
    // goes on to the read.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {-1, {}};
    auto [text, err] = readFile(path);
    if (err) return {0, err};
    auto [doc, perr] = jdoc::ParseJSON(text);
    if (perr) return {-1, {}};
    auto [version, gerr] = doc.GetInt({"version"});
    if (gerr) return {-1, {}};
    return {version, {}};
}

std::string rfc3339Nano(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto since = t.time_since_epoch();
    // Rounding down keeps the fraction non-negative before 1970 too: -0.25 s becomes second -1
    // plus 750000000 ns.
    auto secs = floor<seconds>(since);
    long nanos = static_cast<long>(duration_cast<nanoseconds>(since - secs).count());
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm local = platform::localTime(tt);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out = base;
    if (nanos > 0) {
        char frac[32];
        // Padding to nine digits keeps leading zeros: 50000000 ns gives ".050000000", trimmed to
        // ".05". As nanos is above zero, trimming stops at a digit before reaching the point.
        std::snprintf(frac, sizeof frac, ".%09ld", nanos);
        std::string f = frac;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    long offset = platform::utcOffset(tt) / 60;
    char zone[32];
    // The sign is printed apart from the hours, which would lose it for offsets under an hour: -30
    // minutes gives "-00:30".
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                  std::labs(offset) % 60);
    return out + zone;
}

Error writeVersion(const std::string& root, int version) {
    auto doc = jdoc::New();
    doc.Set(rfc3339Nano(std::chrono::system_clock::now()), {"date"});
    doc.Set(version, {"version"});
    return writeWhole(root + "/version", doc.Bytes());
}

}  // namespace updater
