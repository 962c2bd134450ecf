// Makes the maker's key pair and signs update packages.
//   package-sign keygen PRIVATE-KEY-FILE      writes the private key, prints the public key
//   package-sign pubkey PRIVATE-KEY-FILE      prints the public key
//   package-sign sign PRIVATE-KEY-FILE PACKAGE  writes PACKAGE.sig
//   package-sign verify PUBLIC-KEY PACKAGE [SIGNATURE-FILE]
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "base/base64.h"
#include "updater/package_check.h"

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

int fail(const std::string& message) {
    std::cerr << "package-sign: " << message << "\n";
    return 1;
}

Key loadKey(const std::string& path) {
    Key key(nullptr, EVP_PKEY_free);
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
        std::fclose(f);
    }
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    return key;
}

std::string publicKey(EVP_PKEY* key) {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &len);
    return base::base64Encode(std::string_view(reinterpret_cast<const char*>(raw), len));
}

int keygen(const std::string& path) {
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
        return fail("cannot make a key");
    Key key(made, EVP_PKEY_free);
    // the private key is readable by its owner only, and never overwritten
    FILE* f = std::fopen(path.c_str(), "wx");
    if (!f) return fail(path + ": " + std::strerror(errno));
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    bool ok = !ec && PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return fail("cannot write " + path);
    std::cout << publicKey(key.get()) << "\n";
    return 0;
}

int sign(const std::string& keyPath, const std::string& package) {
    Key key = loadKey(keyPath);
    if (!key) return fail(keyPath + ": no Ed25519 private key");
    auto [digest, err] = updater::packageDigest(package);
    if (err) return fail(err.text());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t len = sizeof sig;
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, digest.data(), digest.size()) != 1)
        return fail("cannot sign");
    std::ofstream out(package + ".sig", std::ios::binary | std::ios::trunc);
    out << base::base64Encode(std::string_view(reinterpret_cast<const char*>(sig), len)) << "\n";
    if (!out.flush()) return fail("cannot write " + package + ".sig");
    std::cout << package << ".sig\n";
    return 0;
}

int verify(const std::string& key, const std::string& package, const std::string& sigPath) {
    std::ifstream in(sigPath, std::ios::binary);
    if (!in) return fail("cannot read " + sigPath);
    std::ostringstream text;
    text << in.rdbuf();
    if (Error err = updater::verifyPackage(package, text.str(), key)) return fail(err.text());
    std::cout << "good signature\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "keygen" && argc == 3) return keygen(argv[2]);
    if (cmd == "pubkey" && argc == 3) {
        Key key = loadKey(argv[2]);
        if (!key) return fail(std::string(argv[2]) + ": no Ed25519 private key");
        std::cout << publicKey(key.get()) << "\n";
        return 0;
    }
    if (cmd == "sign" && argc == 4) return sign(argv[2], argv[3]);
    if (cmd == "verify" && (argc == 4 || argc == 5))
        return verify(argv[2], argv[3], argc == 5 ? argv[4] : std::string(argv[3]) + ".sig");
    std::cerr << "usage: package-sign keygen PRIVATE-KEY-FILE\n"
                 "       package-sign pubkey PRIVATE-KEY-FILE\n"
                 "       package-sign sign PRIVATE-KEY-FILE PACKAGE\n"
                 "       package-sign verify PUBLIC-KEY PACKAGE [SIGNATURE-FILE]\n";
    return 2;
}
