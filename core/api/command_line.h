#pragma once
// A program's switches, parsed once from its arguments: "--name=value",
// "-name=value" or "--name" (a switch without a value); "--" ends the
// switches, and it and every later word are plain arguments. tessera and
// tessera-core share it. The owner builds and appends on one thread; reading
// a CommandLine nobody changes is safe from any thread.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
    // The switch's value, or fallback when it is not given.
    std::string valueOr(const std::string& name, const std::string& fallback) const;

    // The first word after the program's name, as written, that is not a
    // switch of one of names; none when every word is one.
    std::optional<std::string> unknownArgument(std::span<const std::string_view> names) const;

    void AppendSwitchWithValue(const std::string& name, const std::string& value);
    // The arguments as given, and the appended switches as "--name=value" in order.
    const std::vector<std::string>& argv() const { return argv_; }
    const std::vector<std::string>& appended() const { return appended_; }

private:
    struct Word {
        std::string text;
        std::optional<std::string> switchName;  // none for a plain argument
    };
    std::vector<std::string> argv_;
    std::vector<Word> words_;
    std::vector<std::string> appended_;
    std::map<std::string, std::string> switches_;
};
