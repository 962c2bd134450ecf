/*
 * Pins down the text of the scanned codes and the AES encryption, both of which other programs
 * must be able to read or write byte for byte. Codes are checked by round trips and by their
 * steps, a character mirror over an alphabet and a reversal, with damaged input expected to come
 * back as an error value. The cipher is held against a published vector, then its padding is
 * tested block by block. Last come the one-call encryption and its piecewise form, which must
 * agree in bytes and in what they print.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/hex.h"
#include "core/services/station/aes.h"
#include "core/services/station/sign_code.h"

namespace {

const std::string alphabet(core::defaultCodeAlphabet);

TEST(Coder, RoundTripsRecords) {
    for (std::string record : {"", "a", "张三|01|110101199001011234|dev-1|某单位|13800000000|u1|1700000000",
                               "x|y|z|\xF0\x9F\x98\x80|=|+|/|-1"}) {
        auto [code, err] = core::EncodeCode(record, alphabet);
        ASSERT_FALSE(err) << err.text();
        auto [back, derr] = core::DecodeErr(code, alphabet);
        ASSERT_FALSE(derr) << derr.text();
        EXPECT_EQ(back, record);
    }
}

TEST(Coder, MirrorIsItsOwnInverseAndReversalIsByCodePoint) {
    auto [once, err] = core::mirror("AZaz09+/=", alphabet);
    ASSERT_FALSE(err);
    // Without this check a mirror that changes nothing would pass as its own inverse.
    EXPECT_NE(once, "AZaz09+/=");
    EXPECT_EQ(core::mirror(once, alphabet).value, "AZaz09+/=");
    // Each of these two Chinese characters takes three bytes in UTF-8; reversing bytes would tear
    // them apart.
    EXPECT_EQ(core::reverseCodePoints("ab张三"), "三张ba");
}

TEST(Coder, RejectsBadCodes) {
    struct Case { std::string code; const char* why; } cases[] = {
        {"abc!def", "a character outside the alphabet"},
        {"张三", "non-ASCII text"},
        {"abc", "a length that is no multiple of four"},
    };
    for (auto& c : cases) EXPECT_TRUE(core::DecodeErr(c.code, alphabet).err) << c.why;
    // valid alphabet characters that mirror into "=" in the middle are no Base64
    auto [bad, err] = core::mirror("AB=C", alphabet);
    ASSERT_FALSE(err);
    // Decoding undoes both the reversal and the mirror and so arrives at AB=C again. Its length of
    // four is fine, which leaves the misplaced padding sign as the reason for the refusal.
    EXPECT_TRUE(core::DecodeErr(core::reverseCodePoints(bad), alphabet).err);
    EXPECT_TRUE(core::mirror("A", "too short").err);
}

TEST(Aes, MatchesTheStandardVectorAndPads) {
    std::string key, plain;
    // The key runs 00 to 0f and the text 00, 11, 22 up to ff, the AES-128 example of FIPS 197.
    for (int i = 0; i < 16; ++i) key += static_cast<char>(i), plain += static_cast<char>(i * 0x11);
    auto [block, err] = core::BlockCipher::make(key);
    ASSERT_FALSE(err);
    auto cipher = core::NewECBEncrypter(block).CryptBlocks(plain).value;
    // an aligned text gets a whole block of padding
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(base::hexEncode(cipher.substr(0, 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
    // 31 bytes need one byte of padding and give 32, while 32 bytes gain a full block and give 48.
    EXPECT_EQ(core::NewECBEncrypter(block).CryptBlocks(std::string(31, 'x')).value.size(), 32u);
    EXPECT_EQ(core::NewECBEncrypter(block).CryptBlocks(std::string(32, 'x')).value.size(), 48u);
}

TEST(Aes, DecryptRemovesThePaddingAndRefusesImpossibleOnes) {
    auto [block, err] = core::BlockCipher::make("0123456789abcdef");
    ASSERT_FALSE(err);
    // In ECB the first cipher block of a longer text is that block alone, so
    // any last block can be made, padding or not.
    auto lastBlock = [&](const std::string& b) { return core::NewECBEncrypter(block).CryptBlocks(b).value.substr(0, 16); };
    struct Case {
        std::string last;
        bool ok;
        std::string plain;
    } cases[] = {
        {std::string(16, '\x10'), true, ""},
        {std::string(15, 'x') + "\x01", true, std::string(15, 'x')},
        {std::string(12, 'x') + "\x04\x04\x04\x04", true, std::string(12, 'x')},
        {std::string(15, 'x') + "\x11", false, ""},
        {std::string(15, 'x') + '\0', false, ""},
        {std::string(13, 'x') + "\x03\x02\x03", false, ""},
        {std::string(16, 'x'), false, ""},
    };
    // The last byte tells how many bytes to drop, from 1 to 16, and each of them must hold that
    // same number. So 0x11 and 'x' are too large, zero is too small, and 03 02 03 fails on its
    // middle byte.
    for (const Case& c : cases) {
        auto [plain, derr] = core::NewECBDecrypter(block).CryptBlocks(lastBlock(c.last));
        EXPECT_EQ(!derr, c.ok) << base::hexEncode(c.last);
        if (c.ok) EXPECT_EQ(plain, c.plain);
        else EXPECT_EQ(derr, core::ErrPadding);
    }
    // Four characters make one block of 16, so the broken lengths are 0, 15 and 17.
    auto cipher = core::NewECBEncrypter(block).CryptBlocks("text").value;
    for (const std::string& broken : {std::string(), cipher.substr(0, 15), cipher + "x"})
        EXPECT_EQ(core::NewECBDecrypter(block).CryptBlocks(broken).err, core::ErrPadding) << broken.size();
}

TEST(Aes, EncryptWritesItsDiagnosticsAndDecryptsBack) {
    const std::string key = "0123456789abcdef";
    testing::internal::CaptureStdout();
    auto cipher = core::AesEncrypt("", key);
    auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cipher.size(), 16u);
    EXPECT_NE(out.find("plain content empty\n"), std::string::npos);
    EXPECT_NE(out.find("base64 result: " + base::base64Encode(cipher) + "\n"), std::string::npos);

    auto text = std::string(40, 'q');
    cipher = core::AesEncrypt(text, key);
    auto [block, err] = core::BlockCipher::make(key);
    ASSERT_FALSE(err);
    EXPECT_EQ(core::NewECBDecrypter(block).CryptBlocks(cipher).value, text);

    // In pieces, on at the end of a text: the same bytes, the same line.
    std::string whole = "key:", pieces = "key:";
    testing::internal::CaptureStdout();
    whole += core::AesEncrypt(text + "z", key);
    auto wholeOut = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    core::AesStream stream(key, pieces);
    // The joints fall at bytes 1 and 20, inside blocks, and one piece is empty, so the stream has
    // to carry a partly filled block from call to call.
    for (std::string_view piece : {"q", "", "qqqqqqqqqqqqqqqqqqq", "qqqqqqqqqqqqqqqqqqqqz"}) stream.add(piece);
    // Padding depends on where the text ends, so the last block can only be written here.
    stream.finish();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), wholeOut);
    EXPECT_EQ(pieces, whole);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(core::AesEncrypt("x", "short").empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("key error1 ", 0), 0u);
}

}  // namespace
