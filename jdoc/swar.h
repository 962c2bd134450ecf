#pragma once
#include <bit>
#include <cstdint>

// Tests of eight bytes at once, held in one 64-bit word, for the reader's and
// the writer's scans over text. Each gives a word with the high bit set in the
// bytes that pass; a byte above the lowest one that passes may be set wrongly,
// so the lowest set byte, or whether any is set, is all they tell. Pure.

namespace jdoc::detail {

inline constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;

// Bytes equal to c.
inline std::uint64_t bytesEqual(std::uint64_t x, unsigned char c) {
    std::uint64_t v = x ^ (kOnes * c);
    return (v - kOnes) & ~v & kHighs;
}

// Bytes below 0x20, or at 0x80 and above.
inline std::uint64_t bytesControlOrHigh(std::uint64_t x) { return ((x - kOnes * 0x20) & ~x & kHighs) | (x & kHighs); }

// The place in memory of the lowest byte that passed, in a word where one did.
inline unsigned firstPassed(std::uint64_t passed) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(passed) / 8;
    else return std::countl_zero(passed) / 8;
}

}  // namespace jdoc::detail
