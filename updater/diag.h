#pragma once
// Diagnostic lines on standard error: date, time, source position, message.
#include <fmt/format.h>

#include <source_location>
#include <string>

namespace updater {

void diagLine(const std::string& message, std::source_location where);

template <class... A>
struct diag {
    diag(fmt::format_string<A...> format, A&&... args,
         std::source_location where = std::source_location::current()) {
        diagLine(fmt::format(format, std::forward<A>(args)...), where);
    }
};
template <class... A>
diag(fmt::format_string<A...>, A&&...) -> diag<A...>;

}  // namespace updater
