#include "updater/settings.h"

#include <fstream>
#include <sstream>

#include "jdoc/container.h"

namespace updater {

Result<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {{}, Error::make("cannot open " + path)};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {{}, Error::make("cannot read " + path)};
    return {text.str(), {}};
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
