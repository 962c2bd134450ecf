/*
 * Decides whether bytes were signed by the holder of the private key. Both entry points first
 * reduce their input to a SHA-512 digest, a file in pieces and a memory buffer in one call, then
 * share verifyDigest, so packages and version documents follow the same rules. An unreadable file,
 * a malformed key or signature and a mismatch all come back as errors; an empty Error is the sole
 * sign of success.
 */
#include "updater/package_check.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "platform/files.h"

namespace updater {

Result<Digest> packageDigest(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> f(platform::openFile(path, "rb"), std::fclose);
    if (!f) return {{}, Error::make("open " + path + ": " + std::strerror(errno))};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr);
    std::vector<unsigned char> buf(1 << 20);
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get())) EVP_DigestUpdate(ctx.get(), buf.data(), n);
    // fread returns 0 both at the end and on a read error, so without this test the digest of a
    // partly read file would pass for the whole.
    if (std::ferror(f.get())) return {{}, Error::make("read " + path + ": " + std::strerror(errno))};
    Digest d{};
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), d.data(), &len);
    return {d, {}};
}

namespace {

// Blanks around the text are allowed: a signature file ends in a line break.
Result<std::string> decodeTrimmed(const std::string& text) {
    return base::base64Decode(boost::algorithm::trim_copy_if(text, boost::algorithm::is_any_of(" \t\r\n")));
}

// Both texts must decode to exact lengths, 32 bytes for the key and 64 for the signature, before
// OpenSSL is given them.
Error verifyDigest(const Digest& digest, const std::string& signatureText, const std::string& publicKey) {
    auto [key, kerr] = decodeTrimmed(publicKey);
    if (kerr || key.size() != 32) return Error::make("the built-in public key is not an Ed25519 key");
    auto [sig, serr] = decodeTrimmed(signatureText);
    if (serr || sig.size() != 64) return Error::make("the signature is no Ed25519 signature");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest type stays null because Ed25519 hashes internally. The 64 digest bytes are
    // themselves the signed message, so a signing tool must sign the raw SHA-512 value, not the
    // file or a hex text of it.
    if (!pkey || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return Error::make("cannot use the public key");
    // OpenSSL returns 1 only for a match; 0 and negative values both mean failure, hence the
    // comparison with 1.
    if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(), digest.data(),
                         digest.size()) != 1)
        return Error::make("the signature does not match");
    return {};
}

}  // namespace

Digest bytesDigest(const std::string& bytes) {
    Digest d{};
    SHA512(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    return d;
}

Error verifyPackage(const std::string& path, const std::string& signatureText, const std::string& publicKey) {
    auto [digest, derr] = packageDigest(path);
    if (derr) return derr;
    return verifyDigest(digest, signatureText, publicKey);
}

Error verifyBytes(const std::string& bytes, const std::string& signatureText, const std::string& publicKey) {
    return verifyDigest(bytesDigest(bytes), signatureText, publicKey);
}

}  // namespace updater
