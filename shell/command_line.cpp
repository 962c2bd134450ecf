/*
 * Parses switches into a map for lookups and keeps the original arguments for the engine's list.
 * An appended switch goes into the map too, so lookups see it at once.
 */
#include "shell/command_line.h"

CommandLine::CommandLine(const std::vector<std::string>& argv) : argv_(argv) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--") break;  // everything after it is an argument
        // 0 marks a plain argument; two dashes are tested first because "--db" also begins with
        // one.
        std::size_t start = a.rfind("--", 0) == 0 ? 2 : a.rfind('-', 0) == 0 ? 1 : 0;
        if (start == 0 || a.size() == start) continue;
        auto eq = a.find('=', start);
        std::string name = a.substr(start, eq == std::string::npos ? std::string::npos : eq - start);
        // The last duplicate wins; "--a=b=c" gives a the value "b=c".
        switches_[name] = eq == std::string::npos ? std::string() : a.substr(eq + 1);
    }
}

std::string CommandLine::GetSwitchValue(const std::string& name) const {
    auto it = switches_.find(name);
    return it == switches_.end() ? std::string() : it->second;
}

void CommandLine::AppendSwitchWithValue(const std::string& name, const std::string& value) {
    appended_.push_back("--" + name + "=" + value);
    switches_[name] = value;
}

std::vector<std::string> CommandLine::engineArgv() const {
    std::vector<std::string> out = argv_;
    if (appended_.empty()) return out;
    out.push_back("--webEngineArgs");
    out.insert(out.end(), appended_.begin(), appended_.end());
    return out;
}
