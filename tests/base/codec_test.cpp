/*
 * Checks the hex and base64 codecs by exact texts and by round trips. Lists of near misses pin
 * down how strict decoding is: a failed hex decode tests as false, while base64 returns an error
 * beside the bytes.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/hex.h"

namespace {

const std::string allBytes = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}();

TEST(Hex, EncodesInEitherCaseAndDecodesBoth) {
    // The explicit length keeps the leading zero byte, at which a C string would end.
    EXPECT_EQ(base::hexEncode(std::string("\x00\x7f\xab\xff", 4)), "007fabff");
    EXPECT_EQ(base::hexEncode(std::string("\x00\x7f\xab\xff", 4), base::HexCase::upper), "007FABFF");
    EXPECT_EQ(base::hexDecode(base::hexEncode(allBytes)), allBytes);
    EXPECT_EQ(base::hexDecode("ABcd"), "\xab\xcd");
    EXPECT_EQ(base::hexDecode(""), "");
    // An odd length and a wrong digit, then signs, a blank and a prefix that strtol-like parsers
    // would let through.
    for (const char* bad : {"abc", "0g", "+1", "-1", " 01", "0x01"}) EXPECT_FALSE(base::hexDecode(bad)) << bad;
}

TEST(Base64, RoundTripsEveryLength) {
    for (std::size_t n = 0; n <= 7; ++n) {
        // The n bytes just before 250: 7 gives 243 to 249, 0 an empty string.
        std::string bytes = allBytes.substr(250 - n, n);
        std::string text = base::base64Encode(bytes);
        // Each started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8.
        EXPECT_EQ(text.size(), 4 * ((n + 2) / 3));
        EXPECT_EQ(base::base64Decode(text).value, bytes) << text;
    }
    std::string long_ = allBytes + allBytes;
    EXPECT_EQ(base::base64Encode(long_).find('\n'), std::string::npos);  // no line breaks
    EXPECT_EQ(base::base64Decode(base::base64Encode(long_)).value, long_);
}

TEST(Base64, DecodesOnlyStrictText) {
    // The refused texts have blanks, missing or misplaced padding, foreign characters, the
    // URL-safe alphabet or a NUL.
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"aGVsbG8=", true, "hello"},
        {"aGk=", true, "hi"},
        {"aGVsbG8h", true, "hello!"},
        {"", true, ""},
        {"+/+/", true, "\xfb\xff\xbf"},
        {" aGk=", false, ""},
        {"aGk=\n", false, ""},
        {"aG k", false, ""},
        {"aGk", false, ""},
        {"a=Gk", false, ""},
        {"aG=k", false, ""},
        {"a===", false, ""},
        {"====", false, ""},
        {"aG!k", false, ""},
        {"aG-_", false, ""},
        {std::string("aG\0k", 4), false, ""},
    };
    for (const Case& c : cases) {
        auto [bytes, err] = base::base64Decode(c.text);
        EXPECT_EQ(!err, c.ok) << c.text;
        if (c.ok) EXPECT_EQ(bytes, c.bytes) << c.text;
        else EXPECT_EQ(err, base::ErrBase64) << c.text;
    }
}

}  // namespace
