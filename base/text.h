#pragma once
// ASCII case on the classic locale's facet, splitting on Boost.Algorithm.
// Case follows the classic locale, so a process locale (set by Qt, for one)
// changes nothing and bytes above 0x7F stay as they are. Pure functions; any thread may call them.
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

// Every piece between separators, empty ones included: "a||b" gives
// {"a", "", "b"}, "" gives {""}. The pieces point into text.
std::vector<std::string_view> split(std::string_view text, char sep);

}  // namespace base
