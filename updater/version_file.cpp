#include "updater/version_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "jdoc/container.h"
#include "updater/settings.h"

namespace updater {

Result<int> installedVersion(const std::string& root) {
    std::string path = root + "/version";
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return {-1, {}};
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
    auto secs = floor<seconds>(since);
    long nanos = static_cast<long>(duration_cast<nanoseconds>(since - secs).count());
    std::time_t tt = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&tt, &local);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out = base;
    if (nanos > 0) {
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%09ld", nanos);
        std::string f = frac;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    long offset = local.tm_gmtoff / 60;
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                  std::labs(offset) % 60);
    return out + zone;
}

Error writeVersion(const std::string& root, int version) {
    auto doc = jdoc::New();
    doc.Set(rfc3339Nano(std::chrono::system_clock::now()), {"date"});
    doc.Set(version, {"version"});
    std::string text = doc.Bytes();
    // write beside it and rename, so that a failed write never leaves half a file
    std::string path = root + "/version";
    std::string temp = path + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Error::make("open " + temp + ": " + std::strerror(errno));
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (ok) saved = errno;
        ::unlink(temp.c_str());
        return Error::make("write " + path + ": " + std::strerror(saved ? saved : EIO));
    }
    return {};
}

}  // namespace updater
