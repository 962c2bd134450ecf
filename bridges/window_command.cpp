/*
 * Accepts arguments when the first is a non-empty string and no later one is a BadArg; otherwise
 * returns the line to log.
 */
#include "bridges/window_command.h"

namespace bridges {

std::optional<std::string> checkCommandArgs(const CommandArgs& args) {
    if (args.empty() || !std::holds_alternative<std::string>(args[0])) return kWrongArguments;
    if (std::get<std::string>(args[0]).empty()) return kEmptyArguments;
    for (size_t i = 1; i < args.size(); ++i) {
        if (std::holds_alternative<BadArg>(args[i])) return kEmptyArguments;
    }
    return std::nullopt;
}

}  // namespace bridges
