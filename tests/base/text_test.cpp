/*
 * Checks ASCII case mapping and splitting on a separator in the base text helpers, with inputs
 * where touching other bytes or dropping empty pieces would show.
 */
#include <gtest/gtest.h>

#include "base/text.h"

namespace {

using Pieces = std::vector<std::string_view>;

TEST(Text, ChangesTheCaseOfAsciiLettersOnly) {
    EXPECT_EQ(base::asciiLower("HTTP://Ab-Z@[::1]:80"), "http://ab-z@[::1]:80");
    EXPECT_EQ(base::asciiUpper("kib mB"), "KIB MB");
    EXPECT_EQ(base::asciiLower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // UTF-8 bytes untouched
    EXPECT_EQ(base::asciiUpper("\xC3\xA9"), "\xC3\xA9");
}

TEST(Text, SplitsKeepingEmptyPieces) {
    // A text with n separators gives n + 1 pieces, so "|a|" gives three and the empty text gives
    // one empty piece.
    const std::pair<const char*, Pieces> cases[] = {
        {"move|120|80", {"move", "120", "80"}},
        {"a||b", {"a", "", "b"}},
        {"|a|", {"", "a", ""}},
        {"", {""}},
        {"plain", {"plain"}},
    };
    for (const auto& [text, pieces] : cases) EXPECT_EQ(base::split(text, '|'), pieces) << text;
}

}  // namespace
