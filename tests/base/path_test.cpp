/*
 * Checks percent-decoding, cleaning and percent-encoding of paths against exact results. They are
 * also tried in combination: decoding comes before cleaning, so that escaped dots take part in it,
 * and decoding must undo encoding.
 */
#include <gtest/gtest.h>

#include "base/path.h"

namespace {

using base::TrailingSlash;

TEST(Path, DecodesEscapesAndRefusesBrokenOnes) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"/a%20b", "/a b"},
        {"/%2e%2e/%2E%2E", "/../.."},
        {"/a%2Fb", "/a/b"},
        {"/%00", std::string("/\0", 2)},  // callers decide about a NUL
        {"/%ff%C3%a9", "/\xff\xc3\xa9"},
        {"/a+b", "/a+b"},
        {"", ""},
        {"/%", std::nullopt},
        {"/%4", std::nullopt},
        {"/%zz", std::nullopt},
        {"/%g0", std::nullopt},
        {"/%+1", std::nullopt},
        {"/%-1", std::nullopt},
        {"/% 1", std::nullopt},
        {"/%0x1", std::nullopt},
    };
    // nullopt equals only nullopt, so a broken escape must fail the whole text, while an empty
    // text must succeed.
    for (const Case& c : cases) EXPECT_EQ(base::percentDecode(c.text), c.decoded) << c.text;
}

TEST(Path, CleansWithTheTrailingSlashEitherWay) {
    // The results without and with the trailing slash; the root is "/" in both. Climbing stops
    // there: in "/a/b/../../../c/" the third ".." finds nothing left to remove, which leaves "/c".
    // Three dots are an ordinary name.
    struct Case {
        const char* path;
        const char* dropped;
        const char* kept;
    } cases[] = {
        {"/", "/", "/"},
        {"", "/", "/"},
        {"/a/./b//../c", "/a/c", "/a/c"},
        {"//win", "/win", "/win"},
        {"/x//y/", "/x/y", "/x/y/"},
        {"/a/b/", "/a/b", "/a/b/"},
        {"a/b/", "/a/b", "/a/b/"},
        {"/a/./", "/a", "/a/"},
        {"/a/..", "/", "/"},
        {"/a/../", "/", "/"},
        {"/../..", "/", "/"},
        {"/../etc/passwd", "/etc/passwd", "/etc/passwd"},
        {"/a/.", "/a", "/a"},
        {"/.../a", "/.../a", "/.../a"},
        {"/a/b/../../../c/", "/c", "/c/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::cleanPath(c.path, TrailingSlash::drop), c.dropped) << c.path;
        EXPECT_EQ(base::cleanPath(c.path, TrailingSlash::keep), c.kept) << c.path;
    }
    // decoded first, "%2e%2e" climbs like ".."
    EXPECT_EQ(base::cleanPath(*base::percentDecode("/a/%2e%2e/%2e%2e/b"), TrailingSlash::keep), "/b");
}

TEST(Path, EncodesAllButLettersDigitsAndTheGivenBytes) {
    EXPECT_EQ(base::percentEncode("/a b/é?#%:", "/"), "/a%20b/%C3%A9%3F%23%25%3A");
    // With % among the kept bytes the result can no longer be decoded, as "%:" is a broken escape.
    EXPECT_EQ(base::percentEncode("/a b/é?#%:", "/:%"), "/a%20b/%C3%A9%3F%23%:");
    EXPECT_EQ(base::percentEncode(std::string("\0\x7f", 2), ""), "%00%7F");
    // The literal "%2e" must survive: it is encoded as "%252e", which decodes to "%2e" and not to
    // a dot.
    const std::string all = "/x y/%2e/ü";
    EXPECT_EQ(base::percentDecode(base::percentEncode(all, "/")), all);
}

}  // namespace
