#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

// Sign-in codes: the scanned text is the record's Base64 form with every
// character mirrored in the code alphabet, then reversed. Pure functions, any
// thread.

namespace core {

// The default code alphabet: the 64 Base64 characters and "=" in the order the
// issuing system uses. A station can override it in its settings.
inline constexpr std::string_view defaultCodeAlphabet =
    "Zq8=Xw7Cer6Vty5Bui4Nop3Mas2Ldf1Kgh0JjkIHlzGFxcEDvbSAnmRQWTYUPO+/9";

// True when text holds the 64 Base64 characters and "=" once each.
bool isCodeAlphabet(std::string_view text);

// Replaces each byte by its mirror (position 64 - j) in the alphabet; a byte
// outside the alphabet is an error. The mapping is its own inverse.
Result<std::string> mirror(std::string_view text, std::string_view alphabet);

// Reverses UTF-8 text code point by code point (a stray byte counts as one).
std::string reverseCodePoints(std::string_view text);

// Decodes a scanned sign-in code into its record text.
Result<std::string> DecodeErr(std::string_view code, std::string_view alphabet);

// The issuer's side: the scanned text of a record.
Result<std::string> EncodeCode(std::string_view record, std::string_view alphabet);

}  // namespace core
