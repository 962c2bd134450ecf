#pragma once
// Input reports in the scanners' layout, for the scanner tests.
#include <algorithm>
#include <string>
#include <vector>

namespace scantest {

// 00 55 AA 30 00 L(LE) payload, zero-filled to 1025 bytes.
inline std::vector<uint8_t> report(const std::string& text) {
    std::vector<uint8_t> r(1025);
    r[1] = 0x55;
    r[2] = 0xAA;
    r[3] = 0x30;
    r[5] = static_cast<uint8_t>(text.size() & 0xFF);
    r[6] = static_cast<uint8_t>(text.size() >> 8);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 1018), r.begin() + 7);
    return r;
}

}  // namespace scantest
