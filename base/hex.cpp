/*
 * Converts between bytes and hex digits through Boost, turning its exceptions on malformed text
 * into an empty optional.
 */
#include "base/hex.h"

#include <boost/algorithm/hex.hpp>
#include <iterator>

namespace base {

std::string hexEncode(std::string_view bytes, HexCase digits) {
    std::string out;
    out.reserve(bytes.size() * 2);
    if (digits == HexCase::upper) boost::algorithm::hex(bytes.begin(), bytes.end(), std::back_inserter(out));
    else boost::algorithm::hex_lower(bytes.begin(), bytes.end(), std::back_inserter(out));
    return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    try {
        // Throws on a non-digit or an odd length, dropping what out already holds; empty text
        // gives an empty string, not nullopt.
        boost::algorithm::unhex(text.begin(), text.end(), std::back_inserter(out));
    } catch (const boost::algorithm::hex_decode_error&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace base
