/*
 * Converts between a record and its scanned sign-in code. EncodeCode goes from Base64 through
 * mirror to reverseCodePoints, and DecodeErr undoes these steps in the opposite order; mirror
 * serves both directions because it undoes itself. Both sides must pass the same alphabet.
 */
#include "core/services/station/sign_code.h"

#include <vector>

#include "base/base64.h"
#include "core/log/logger.h"

namespace core {

bool isCodeAlphabet(std::string_view text) {
    static constexpr std::string_view base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    if (text.size() != base64.size()) return false;
    // With the lengths equal, finding all 65 distinct characters leaves no room for a duplicate or
    // a foreign one.
    for (char c : base64)
        if (text.find(c) == std::string_view::npos) return false;
    return true;
}

Result<std::string> mirror(std::string_view text, std::string_view alphabet) {
    // Never destroyed, so that a thread still running at exit can use it.
    static const Error& badAlphabet =
        *new Error(Error::make("the code alphabet must hold the 64 Base64 characters and \"=\" once each"));
    if (!isCodeAlphabet(alphabet)) return {{}, badAlphabet};
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        auto j = alphabet.find(text[i]);
        if (j == std::string_view::npos)
            return {{}, Error::make("illegal character " + std::string(1, text[i]) + " in code")};
        // The checked length of 65 keeps 64 - j in range: position 0 swaps with 64, and 32 maps to
        // itself.
        out[i] = alphabet[64 - j];
    }
    return {out, {}};
}

std::string reverseCodePoints(std::string_view text) {
    std::vector<std::string_view> points;
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the text is taken as single bytes.
        if (i + n > text.size()) n = 1;
        // Setting n to 1 also ends this loop; the bytes after the lead are then read afresh.
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 1;
        points.push_back(text.substr(i, n));
        i += n;
    }
    std::string out;
    out.reserve(text.size());
    for (auto it = points.rbegin(); it != points.rend(); ++it) out += *it;
    return out;
}

Result<std::string> DecodeErr(std::string_view code, std::string_view alphabet) {
    auto reversed = reverseCodePoints(code);
    logger::log.Tracef("code to convert {} {}", reversed, reversed.size());
    auto [b64, err] = mirror(reversed, alphabet);
    if (err) return {{}, err};
    return base::base64Decode(b64);
}

Result<std::string> EncodeCode(std::string_view record, std::string_view alphabet) {
    auto [mirrored, err] = mirror(base::base64Encode(record), alphabet);
    if (err) return {{}, err};
    return {reverseCodePoints(mirrored), {}};
}

}  // namespace core
