/*
 * Reads and replaces files whole, and turns the installation's JSON settings into a Settings.
 * readSettings builds on readFile and fails as a unit: one bad value yields an error and empty
 * settings. The update journal goes through the same readFile and writeWhole, so its crash
 * handling relies on them too.
 */
#include "updater/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/path.h"
#include "platform/files.h"

#include "jdoc/container.h"

namespace updater {

Result<std::string> readFile(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> f(platform::openFile(path, "rb"), std::fclose);
    if (!f) return {{}, Error::make("open " + path + ": " + std::strerror(errno))};
    std::string text;
    char buf[65536];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f.get())) text.append(buf, n);
    // a folder opens, but does not read
    if (std::ferror(f.get())) return {{}, Error::make("read " + path + ": " + std::strerror(errno))};
    return {text, {}};
}

// Until the rename succeeds, path keeps its old content; on failure the temporary file is removed.
Error writeWhole(const std::string& path, const std::string& text) {
    std::string temp = path + kWholeTemp;
    std::FILE* f = platform::openFile(temp, "wb");
    if (!f) return Error::make("open " + temp + ": " + std::strerror(errno));
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose writes out buffered data, so a full disk may show only here. It stands before "&& ok"
    // so that the file is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    // the library's rename replaces an existing file on Windows too
    std::error_code ec;
    if (ok) std::filesystem::rename(base::fsPath(temp), base::fsPath(path), ec);
    if (!ok || ec) {
        Error err = Error::make("write " + path + ": " + (ec ? ec.message() : std::strerror(errno)));
        std::filesystem::remove(base::fsPath(temp), ec);
        return err;
    }
    return {};
}

Result<Settings> readSettings(const std::string& root) {
    auto [text, err] = readFile(root + "/application");
    if (err) return {{}, err};
    auto [doc, perr] = jdoc::ParseJSON(text);
    if (perr) return {{}, perr};
    Settings s;
    // All three keys must be readable as strings, or the installation has no usable settings.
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
