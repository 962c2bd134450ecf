#pragma once
// The process's switches in the engine's manner: --name=value or --name.
#include <map>
#include <string>
#include <vector>

class CommandLine {
public:
    CommandLine() = default;
    explicit CommandLine(const std::vector<std::string>& argv);

    bool HasSwitch(const std::string& name) const { return switches_.count(name) != 0; }
    // Empty when the switch is absent or written without a value.
    std::string GetSwitchValue(const std::string& name) const;
    // Present only with a non-empty value: "db" alone counts as absent.
    bool given(const std::string& name) const { return !GetSwitchValue(name).empty(); }

    void AppendSwitchWithValue(const std::string& name, const std::string& value);
    // The process's arguments, then the appended switches behind the marker
    // after which the engine takes its own switches.
    std::vector<std::string> engineArgv() const;

private:
    std::vector<std::string> argv_;
    std::vector<std::string> appended_;
    std::map<std::string, std::string> switches_;
};
