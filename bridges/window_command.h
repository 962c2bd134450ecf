#pragma once
// The arguments of a WINDOW_COMMAND message and their check, shared by the
// page side (cefwin.js checks the same rules) and the browser side, which
// checks again because a page can reach the transport directly.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace bridges {

// An argument of a type a command cannot carry (null, list, map, ...).
struct BadArg {
    bool operator==(const BadArg&) const = default;
};
using CommandArg = std::variant<BadArg, std::string, std::int64_t, bool, double>;
using CommandArgs = std::vector<CommandArg>;

inline constexpr const char* kWindowCommandMessage = "WINDOW_COMMAND";
inline constexpr const char* kWrongArguments = "WinFrame Called with wrong arguments";
inline constexpr const char* kEmptyArguments = "WinFrame Called with empty arguments";
inline constexpr const char* kArgumentException = "internal: argument passed are wrong type or number";

// The log line for arguments that must not be carried out, or none.
std::optional<std::string> checkCommandArgs(const CommandArgs& args);

}  // namespace bridges
