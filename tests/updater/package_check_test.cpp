/*
 * Signs one package, then checks it again with one thing changed at a time: blanks around the
 * signature, the key, the signature and at last the package file. The result of verifyPackage
 * reads as an error, so EXPECT_FALSE means accepted and EXPECT_TRUE means refused.
 */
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
    EXPECT_FALSE(updater::verifyPackage(pkg.string(), " \t" + sig + "\r\n", key));  // blanks around it

    const std::string otherKey = "nxTVAyQK0TP+N2OVSQBNolXrzNtv79kb6iJdAjmkbww=";
    EXPECT_TRUE(updater::verifyPackage(pkg.string(), sig, otherKey));

    std::string bad = sig;
    // Takes B where the character is already A, so the altered signature is sure to differ.
    bad[10] = bad[10] == 'A' ? 'B' : 'A';
    EXPECT_TRUE(updater::verifyPackage(pkg.string(), bad, key));
    for (const std::string& junk : std::vector<std::string>{"", "<html>404 Not Found</html>", "AAAA", sig + sig})
        EXPECT_TRUE(updater::verifyPackage(pkg.string(), junk, key)) << junk;

    std::string tampered = readFile(pkg);
    tampered[1000] ^= 1;
    writeFile(pkg, tampered);
    EXPECT_TRUE(updater::verifyPackage(pkg.string(), sig, key));

    // The cut at 1000 also drops the changed byte, so what remains is a true beginning of the
    // signed content and just its length is wrong.
    writeFile(pkg, tampered.substr(0, 1000));  // truncated
    EXPECT_TRUE(updater::verifyPackage(pkg.string(), sig, key));
}

}  // namespace
