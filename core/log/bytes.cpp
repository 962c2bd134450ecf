/*
 * Turns a size text into a byte count: the text is trimmed and upper-cased, split at its first
 * letter into number and unit, and the number is multiplied by 1024 once per unit step. ToBytes
 * hands back one shared error for each kind of bad input, and MustToBytes throws that error's
 * text.
 */
#include "core/log/bytes.h"

#include <cctype>
#include <charconv>
#include <string>

#include "base/text.h"

namespace logger {

// Built on first use and never destroyed, so the reference stays valid while the process exits.
const Error& invalidByteQuantityError() {
    static const Error& err = *new Error(Error::make(
        "byte quantity must be a positive integer with a unit of measurement like M, MB, MiB, G, GiB, or GB"));
    return err;
}

Result<std::uint64_t> ToBytes(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::string s = base::asciiUpper(text);

    // An exponent cannot be written: "1e3" splits into "1" and the unit "E3", which is unknown.
    std::size_t letter = 0;
    while (letter < s.size() && !std::isalpha(static_cast<unsigned char>(s[letter]))) ++letter;
    if (letter == s.size()) return {0, invalidByteQuantityError()};

    double number = 0;
    const char* begin = s.data();
    const char* end = s.data() + letter;
    auto [ptr, ec] = std::from_chars(begin, end, number);
    // The number must fill the whole part before the unit. In "1 KB" from_chars stops at the
    // blank, so ptr is not end and the text is refused.
    if (letter == 0 || ec != std::errc() || ptr != end || !(number > 0)) return {0, invalidByteQuantityError()};

    static const std::pair<std::string_view, int> units[] = {
        {"B", 0},  {"K", 1},  {"KB", 1}, {"KIB", 1}, {"M", 2},  {"MB", 2}, {"MIB", 2}, {"G", 3},
        {"GB", 3}, {"GIB", 3}, {"T", 4}, {"TB", 4},  {"TIB", 4}, {"P", 5}, {"PB", 5}, {"PIB", 5},
        {"E", 6},  {"EB", 6}, {"EIB", 6},
    };
    std::string_view unit = std::string_view(s).substr(letter);
    for (auto& [name, power] : units) {
        if (unit == name) {
            // "1.5K" gives 1.5 * 1024 = 1536.
            double bytes = number;
            for (int i = 0; i < power; ++i) bytes *= 1024;
            // The limit is 2^64, which "16E" reaches exactly. Casting a double that large to
            // uint64_t would be undefined.
            if (bytes >= 18446744073709551616.0) return {0, invalidByteQuantityError()};
            return {static_cast<std::uint64_t>(bytes), {}};
        }
    }
    return {0, invalidByteQuantityError()};
}

std::uint64_t MustToBytes(std::string_view text) {
    auto [bytes, err] = ToBytes(text);
    if (err) throw FatalError(err.text());
    return bytes;
}

}  // namespace logger
