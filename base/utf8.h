#pragma once
// UTF-8 validity and encoding, as the JSON reader and writer, the database
// rows and the HID strings need them. Pure functions; any thread may call them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Appends code point cp (at most U+10FFFF) as UTF-8.
inline void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at p (1 for ASCII), or 0 when invalid:
// overlong forms, surrogates and code points above U+10FFFF included.
inline std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0], lo = 0x80, hi = 0xBF;
    std::size_t n;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    if (static_cast<std::size_t>(end - p) < n || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

// Whether the text is valid UTF-8 throughout.
inline bool isValidUtf8(std::string_view text) {
    auto p = reinterpret_cast<const unsigned char*>(text.data()), end = p + text.size();
    while (p < end) {
        std::size_t n = utf8Length(p, end);
        if (!n) return false;
        p += n;
    }
    return true;
}

// The text with every byte that does not start a valid sequence replaced by
// U+FFFD.
inline std::string validUtf8(std::string_view text) {
    std::string out;
    auto begin = reinterpret_cast<const unsigned char*>(text.data()), end = begin + text.size();
    auto valid = begin;  // the start of the run of valid sequences not yet copied
    for (auto p = begin; p < end;) {
        if (std::size_t n = utf8Length(p, end)) {
            p += n;
            continue;
        }
        if (out.empty()) out.reserve(text.size() + 2);
        out.append(reinterpret_cast<const char*>(valid), p - valid);
        out += "\xEF\xBF\xBD";
        valid = ++p;
    }
    // Most texts are valid: one copy.
    if (valid == begin) return std::string(text);
    out.append(reinterpret_cast<const char*>(valid), end - valid);
    return out;
}

}  // namespace base
