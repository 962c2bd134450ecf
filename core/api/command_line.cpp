/*
 * Splits the arguments into a map for lookups by name and a list of words in their original order
 * for the check of unknown arguments. Appended switches enter the map and their own list, so
 * lookups find them but unknownArgument does not examine them.
 */
#include "core/api/command_line.h"

#include <algorithm>

CommandLine::CommandLine(const std::vector<std::string>& argv) : argv_(argv) {
    bool switchesEnded = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--") switchesEnded = true;  // it and everything after it are arguments
        // "--db=x" gives 2, "-db=x" gives 1 and "db" gives 0. A lone "-" is as long as its prefix
        // and so becomes a plain argument.
        std::size_t start = a.rfind("--", 0) == 0 ? 2 : a.rfind('-', 0) == 0 ? 1 : 0;
        if (switchesEnded || start == 0 || a.size() == start) {
            words_.push_back({a, std::nullopt});
            continue;
        }
        auto eq = a.find('=', start);
        std::string name = a.substr(start, eq == std::string::npos ? std::string::npos : eq - start);
        // Only the first "=" splits, so a URL value keeps its own. A repeated switch overwrites
        // the earlier value.
        switches_[name] = eq == std::string::npos ? std::string() : a.substr(eq + 1);
        words_.push_back({a, name});
    }
}

std::string CommandLine::GetSwitchValue(const std::string& name) const {
    auto it = switches_.find(name);
    return it == switches_.end() ? std::string() : it->second;
}

std::string CommandLine::valueOr(const std::string& name, const std::string& fallback) const {
    std::string v = GetSwitchValue(name);
    return v.empty() ? fallback : v;
}

std::optional<std::string> CommandLine::unknownArgument(std::span<const std::string_view> names) const {
    for (const Word& w : words_) {
        if (!w.switchName || std::find(names.begin(), names.end(), *w.switchName) == names.end()) return w.text;
    }
    return std::nullopt;
}

void CommandLine::AppendSwitchWithValue(const std::string& name, const std::string& value) {
    appended_.push_back("--" + name + "=" + value);
    switches_[name] = value;
}
