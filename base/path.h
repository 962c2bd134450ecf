#pragma once
// URL paths: percent-decoding, the clean form of a path, percent-encoding;
// and file names as UTF-8 text. Pure functions; any thread may call them.
// Callers decide what a decoded byte may be (a NUL, a "/" from "%2F").
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Every "%XX" (hex digits of either case) as its byte; none when a "%" is
// not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

enum class TrailingSlash { drop, keep };

// "/a/./b//../c" -> "/a/c": no empty, "." or ".." segments, never above "/",
// always absolute. With keep, a path that ends in "/" still does.
std::string cleanPath(std::string_view path, TrailingSlash slash);

// ASCII letters, digits and the bytes of plain stay; every other byte
// becomes "%XX" with upper-case digits.
std::string percentEncode(std::string_view text, std::string_view plain);

// File names are UTF-8 text everywhere; the library's paths built from or
// read as narrow strings would take the system's ANSI code page (Windows).
std::filesystem::path fsPath(std::string_view utf8);
std::string utf8Of(const std::filesystem::path& path);

}  // namespace base
