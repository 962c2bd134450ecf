/*
 * Rewrites URL paths in one pass over bytes or segments, with the hex functions handling the
 * digits of an escape. No function here calls another: cleanPath sees "%2E%2E" as an ordinary
 * segment unless the caller decoded it first. File names pass through char8_t strings, which
 * std::filesystem takes as UTF-8.
 */
#include "base/path.h"

#include <vector>

#include "base/hex.h"

namespace base {

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // substr stops at the end of text: "%4" leaves one digit, which hexDecode refuses, but a
        // final "%" leaves none, which decodes to zero bytes, hence the size check.
        auto byte = hexDecode(text.substr(i + 1, 2));
        if (!byte || byte->size() != 1) return std::nullopt;
        out += *byte;
        i += 2;
    }
    return out;
}

std::string cleanPath(std::string_view path, TrailingSlash slash) {
    std::vector<std::string_view> segments;
    for (std::string_view rest = path; !rest.empty();) {
        auto end = rest.find('/');
        std::string_view seg = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (seg == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
    }
    std::string clean;
    for (auto seg : segments) {
        clean += '/';
        clean += seg;
    }
    // Returning here keeps the root from becoming "//" below. The slash test reads the original
    // path, so "/a/." gives "/a" even with keep.
    if (clean.empty()) return "/";
    if (slash == TrailingSlash::keep && path.ends_with('/')) clean += '/';
    return clean;
}

std::string percentEncode(std::string_view text, std::string_view plain) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    plain.find(c) != std::string_view::npos;
        if (keep) {
            out += c;
        } else {
            out += '%';
            out += hexEncode(std::string_view(&c, 1), HexCase::upper);
        }
    }
    return out;
}

std::filesystem::path fsPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const std::filesystem::path& path) {
    std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace base
