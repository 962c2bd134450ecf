#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "base/error.h"

// AES in ECB mode with PKCS#5 padding, the cipher of the export files. A
// BlockCipher is immutable once made and may be shared; each encryption makes
// its own OpenSSL context: any thread.

namespace core {

// A block cipher under one key (AES-128, -192 or -256 by the key's length).
class BlockCipher {
public:
    static Result<std::shared_ptr<const BlockCipher>> make(std::string_view key);
    const EVP_CIPHER* cipher() const { return cipher_; }
    const std::string& key() const { return key_; }

private:
    BlockCipher(const EVP_CIPHER* cipher, std::string key) : cipher_(cipher), key_(std::move(key)) {}
    const EVP_CIPHER* cipher_;
    std::string key_;
};

// Encrypts (or decrypts) every 16-byte block on its own.
class ECBMode {
public:
    explicit ECBMode(std::shared_ptr<const BlockCipher> block, bool decrypt = false)
        : block_(std::move(block)), decrypt_(decrypt) {}
    // src must be a whole number of blocks.
    std::string CryptBlocks(std::string_view src) const;

private:
    std::shared_ptr<const BlockCipher> block_;
    bool decrypt_;
};

ECBMode NewECBEncrypter(std::shared_ptr<const BlockCipher> block);
ECBMode NewECBDecrypter(std::shared_ptr<const BlockCipher> block);

std::string PKCS5Padding(std::string_view bytes, size_t blockSize);
// Removes the padding that the last byte gives; an impossible padding is an error.
Result<std::string> PKCS5Unpadding(std::string_view bytes, size_t blockSize);

// Pads and encrypts; writes its diagnostics to standard output.
std::string AesEncrypt(std::string_view plain, std::string_view key);

}  // namespace core
