#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "base/error.h"

// AES in ECB mode with PKCS#5 padding (OpenSSL's own), the cipher of the
// export files. A BlockCipher is immutable once made and may be shared; each
// encryption makes its own OpenSSL context: any thread.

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

inline const Error ErrPadding = Error::make("invalid padding");

// Encrypts (or decrypts) every 16-byte block on its own. Encrypting pads to
// whole blocks (p bytes of value p, 1 to 16) and cannot fail; decrypting
// removes the padding and fails with ErrPadding when src is no whole number
// of blocks or its padding is impossible.
class ECBMode {
public:
    explicit ECBMode(std::shared_ptr<const BlockCipher> block, bool decrypt = false)
        : block_(std::move(block)), decrypt_(decrypt) {}
    Result<std::string> CryptBlocks(std::string_view src) const;

private:
    std::shared_ptr<const BlockCipher> block_;
    bool decrypt_;
};

ECBMode NewECBEncrypter(std::shared_ptr<const BlockCipher> block);
ECBMode NewECBDecrypter(std::shared_ptr<const BlockCipher> block);

// Pads and encrypts; writes its diagnostics to standard output.
std::string AesEncrypt(std::string_view plain, std::string_view key);

// AesEncrypt over a text handed in pieces, so that it is never held whole:
// the cipher bytes go on at the end of out as they are made (the caller may
// take them away between calls), and the diagnostics go out as AesEncrypt
// writes them. One thread.
class AesStream {
public:
    AesStream(std::string_view key, std::string& out);
    ~AesStream();
    void add(std::string_view plain);
    // Pads the last block; nothing may be added afterwards.
    void finish();

private:
    void printed(std::size_t at);
    std::string& out_;
    EVP_CIPHER_CTX* ctx_ = nullptr;
    std::string pending_;  // cipher bytes not yet printed: fewer than three
    bool any_ = false, prefixed_ = false;
};

}  // namespace core
