/*
 * Makes short log forms of outside texts: Redacted shows the length and the first four bytes of
 * the SHA-256 digest, Clipped a prefix.
 */
#include "core/log/redact.h"

#include <openssl/sha.h>

#include <fmt/format.h>

namespace logger {

std::string Redacted(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return fmt::format("{} bytes #{:02x}{:02x}{:02x}{:02x}", text.size(), digest[0], digest[1], digest[2], digest[3]);
}

std::string Clipped(std::string_view text) {
    if (text.size() <= maxLoggedText) return std::string(text);
    // A 300-byte text keeps 256 bytes and ends in "... (44 more bytes)".
    return fmt::format("{}... ({} more bytes)", text.substr(0, maxLoggedText), text.size() - maxLoggedText);
}

}  // namespace logger
