#include "updater/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "jdoc/container.h"

namespace updater {

Result<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {{}, Error::make("open " + path + ": " + std::strerror(errno))};
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error err = Error::make("read " + path + ": " + std::strerror(errno));
            ::close(fd);
            return {{}, err};
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return {text, {}};
}

Result<Settings> readSettings(const std::string& root) {
    auto [text, err] = readFile(root + "/application");
    if (err) return {{}, err};
    auto [doc, perr] = jdoc::ParseJSON(text);
    if (perr) return {{}, perr};
    Settings s;
    for (auto [key, field] : {std::pair{"update", &s.versionURL}, {"app", &s.appname}, {"param", &s.appext}}) {
        auto [value, gerr] = doc.GetString({key});
        if (gerr) return {{}, Error::make(std::string(key) + ": " + gerr.text())};
        *field = value;
    }
    // "app" names a program beside the updater, never a path elsewhere
    if (s.appname.empty() || s.appname == "." || s.appname == ".." ||
        s.appname.find('/') != std::string::npos)
        return {{}, Error::make("app: not a file name")};
    return {s, {}};
}

}  // namespace updater
