#include "updater/package_check.h"

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace updater {

Result<Digest> packageDigest(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return {{}, Error::make("open " + path + ": " + std::strerror(errno))};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr);
    std::vector<unsigned char> buf(1 << 20);
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get())) EVP_DigestUpdate(ctx.get(), buf.data(), n);
    if (std::ferror(f.get())) return {{}, Error::make("read " + path + ": " + std::strerror(errno))};
    Digest d{};
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), d.data(), &len);
    return {d, {}};
}

std::string base64Encode(const std::uint8_t* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

Result<std::string> base64Decode(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    auto last = text.find_last_not_of(" \t\r\n");
    std::string core = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    static const Error bad = Error::make("not Base64 text");
    if (core.empty() || core.size() % 4 != 0) return {{}, bad};
    for (size_t i = 0; i < core.size(); ++i) {
        char c = core[i];
        bool pad = c == '=' && i >= core.size() - 2 && (i == core.size() - 1 || core.back() == '=');
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && !pad) return {{}, bad};
    }
    std::string out(core.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(core.data()), static_cast<int>(core.size()));
    if (n < 0) return {{}, bad};
    // DecodeBlock counts the padding as zero bytes
    size_t padding = core.size() - core.find_last_not_of('=') - 1;
    out.resize(static_cast<size_t>(n) - padding);
    return {out, {}};
}

Error verifyPackage(const std::string& path, const std::string& signatureText, const std::string& publicKey) {
    auto [key, kerr] = base64Decode(publicKey);
    if (kerr || key.size() != 32) return Error::make("the built-in public key is not an Ed25519 key");
    auto [sig, serr] = base64Decode(signatureText);
    if (serr || sig.size() != 64) return Error::make("the signature is no Ed25519 signature");
    auto [digest, derr] = packageDigest(path);
    if (derr) return derr;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return Error::make("cannot use the public key");
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(), digest.data(),
                         digest.size()) != 1)
        return Error::make("the package signature does not match");
    return {};
}

}  // namespace updater
