/*
 * Turns a duration text into nanoseconds by adding up its pairs of number and unit, with the sign
 * applied at the end. For "1m30s" the loop adds 60000000000 and 30000000000 to reach 90000000000.
 */
#include "core/services/station/duration.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace core {

namespace {

constexpr std::pair<std::string_view, std::int64_t> units[] = {
    {"ns", 1},          {"us", 1000},           {"\xC2\xB5s", 1000},       {"\xCE\xBCs", 1000},
    {"ms", 1000000},    {"s", 1000000000},      {"m", 60000000000},        {"h", 3600000000000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
    const Error invalid = Error::make("time: invalid duration \"" + std::string(text) + "\"");
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) negative = s[0] == '-', s.remove_prefix(1);
    // Zero alone needs no unit, signed or not; "00" goes on to the loop and fails for its missing
    // unit.
    if (s == "0") return {std::chrono::nanoseconds(0), {}};
    if (s.empty()) return {{}, invalid};

    long double total = 0;
    while (!s.empty()) {
        size_t i = 0;
        long double value = 0;
        bool digits = false;
        for (; i < s.size() && isDigit(s[i]); ++i) value = value * 10 + (s[i] - '0'), digits = true;
        if (i < s.size() && s[i] == '.') {
            long double scale = 0.1L;
            for (++i; i < s.size() && isDigit(s[i]); ++i) value += (s[i] - '0') * scale, scale /= 10, digits = true;
        }
        // Digits on one side of the point are enough: ".5s" and "5.s" pass, ".s" does not.
        if (!digits) return {{}, invalid};
        s.remove_prefix(i);
        // The unit runs to the next digit or point and must match a table name as a whole, so "ms"
        // is not taken for "m".
        size_t u = 0;
        while (u < s.size() && !isDigit(s[u]) && s[u] != '.') ++u;
        std::int64_t factor = 0;
        for (auto& [name, ns] : units)
            if (s.substr(0, u) == name) factor = ns;
        if (!factor) return {{}, Error::make("time: " + std::string(u ? "unknown unit \"" + std::string(s.substr(0, u)) + "\"" : "missing unit") + " in duration \"" + std::string(text) + "\"")};
        s.remove_prefix(u);
        total += value * factor;
        if (total > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) return {{}, invalid};
    }
    // The cast drops fractions of a nanosecond: "1.9ns" gives 1.
    auto ns = static_cast<std::int64_t>(total);
    return {std::chrono::nanoseconds(negative ? -ns : ns), {}};
}

}  // namespace core
