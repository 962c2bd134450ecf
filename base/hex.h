#pragma once
// Bytes as hexadecimal text and back: two digits a byte, no separators.
// Pure functions on Boost.Algorithm; any thread may call them.
#include <optional>
#include <string>
#include <string_view>

namespace base {

enum class HexCase { lower, upper };

std::string hexEncode(std::string_view bytes, HexCase digits = HexCase::lower);

// Digits of either case, an even number of them; none for anything else.
std::optional<std::string> hexDecode(std::string_view text);

}  // namespace base
