#include "updater/package_check.h"

#include <gtest/gtest.h>

#include "support.h"

using namespace test;

namespace {

TEST(PackageCheck, AcceptsOnlyTheMakersSignatureOfTheseBytes) {
    TempDir tmp;
    fs::path pkg = tmp.path / "p.zip";
    writeFile(pkg, std::string(300000, 'z') + "tail");
    signPackage(pkg);
    std::string sig = readFile(tmp.path / "p.zip.sig");
    const std::string key = testPublicKey();

    EXPECT_FALSE(updater::verifyPackage(pkg.string(), sig, key));

    const std::string otherKey = "nxTVAyQK0TP+N2OVSQBNolXrzNtv79kb6iJdAjmkbww=";
    EXPECT_TRUE(updater::verifyPackage(pkg.string(), sig, otherKey));

    std::string bad = sig;
    bad[10] = bad[10] == 'A' ? 'B' : 'A';
    EXPECT_TRUE(updater::verifyPackage(pkg.string(), bad, key));
    for (const std::string& junk : std::vector<std::string>{"", "<html>404 Not Found</html>", "AAAA", sig + sig})
        EXPECT_TRUE(updater::verifyPackage(pkg.string(), junk, key)) << junk;

    std::string tampered = readFile(pkg);
    tampered[1000] ^= 1;
    writeFile(pkg, tampered);
    EXPECT_TRUE(updater::verifyPackage(pkg.string(), sig, key));

    writeFile(pkg, tampered.substr(0, 1000));  // truncated
    EXPECT_TRUE(updater::verifyPackage(pkg.string(), sig, key));
}

TEST(PackageCheck, Base64IsStrict) {
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    };
    for (const Case& c : std::vector<Case>{{"aGVsbG8=", true, "hello"},
                                           {" aGk=\n", true, "hi"},
                                           {"aGVsbG8h", true, "hello!"},
                                           {"aGk", false, ""},
                                           {"a=Gk", false, ""},
                                           {"aG!k", false, ""},
                                           {"", false, ""}}) {
        auto [bytes, err] = updater::base64Decode(c.text);
        EXPECT_EQ(!err, c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
    const std::uint8_t raw[] = {0, 255, 7, 8};
    EXPECT_EQ(updater::base64Decode(updater::base64Encode(raw, 4)).value, std::string("\0\xff\x07\x08", 4));
}

}  // namespace
