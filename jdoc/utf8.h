#pragma once
#include <cstddef>

// UTF-8 validation shared by jdoc's reader and writer; a pure function, any thread.

namespace jdoc::detail {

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

}  // namespace jdoc::detail
