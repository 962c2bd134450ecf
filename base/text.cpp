#include "base/text.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <locale>

namespace base {

namespace {

// Looked up once: Boost's case functions look the facet up for every
// character, which costs more than the change itself on short texts.
const std::ctype<char>& classic() {
    static const auto& facet = std::use_facet<std::ctype<char>>(std::locale::classic());
    return facet;
}

}  // namespace

std::string asciiLower(std::string_view text) {
    std::string out(text);
    classic().tolower(out.data(), out.data() + out.size());
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    classic().toupper(out.data(), out.data() + out.size());
    return out;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> pieces;
    boost::algorithm::split(pieces, text, [sep](char c) { return c == sep; });
    return pieces;
}

}  // namespace base
