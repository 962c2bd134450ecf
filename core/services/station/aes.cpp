/*
 * Encrypts and decrypts with AES through OpenSSL, in one call or piece by piece. BlockCipher::make
 * checks the key and picks the cipher that ECBMode and AesStream then use. A stream is
 * constructed, fed by add and ended by finish; a null ctx_ marks one that has no usable key or is
 * already finished, and add and finish then do nothing. AesEncrypt runs that sequence over a
 * single text.
 */
#include "core/services/station/aes.h"

#include <cstdio>

#include "base/base64.h"

namespace core {

Result<std::shared_ptr<const BlockCipher>> BlockCipher::make(std::string_view key) {
    const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_ecb()
                          : key.size() == 24 ? EVP_aes_192_ecb()
                          : key.size() == 32 ? EVP_aes_256_ecb()
                                             : nullptr;
    if (!c) return {nullptr, Error::make("crypto/aes: invalid key size " + std::to_string(key.size()))};
    // The constructor is private, out of reach of std::make_shared. The key is copied, so the
    // caller's view may end.
    return {std::shared_ptr<const BlockCipher>(new BlockCipher(c, std::string(key))), {}};
}

Result<std::string> ECBMode::CryptBlocks(std::string_view src) const {
    // One spare block is enough: 20 bytes encrypt to 32, 16 from the update and 16 from the final
    // call. Decrypting those 32 gives 16 and then 4, as the last block is held back until its
    // padding is checked.
    std::string out(src.size() + 16, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, tail = 0;
    auto* key = reinterpret_cast<const unsigned char*>(block_->key().data());
    // padding is on by default
    bool ok = ctx && EVP_CipherInit_ex(ctx.get(), block_->cipher(), nullptr, key, nullptr, decrypt_ ? 0 : 1) == 1 &&
              EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                               reinterpret_cast<const unsigned char*>(src.data()), static_cast<int>(src.size())) == 1 &&
              EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
    if (!ok) return {{}, ErrPadding};
    out.resize(static_cast<size_t>(n + tail));
    return {out, {}};
}

ECBMode NewECBEncrypter(std::shared_ptr<const BlockCipher> block) { return ECBMode(std::move(block), false); }
ECBMode NewECBDecrypter(std::shared_ptr<const BlockCipher> block) { return ECBMode(std::move(block), true); }

std::string AesEncrypt(std::string_view plain, std::string_view key) {
    std::string out;
    AesStream stream(key, out);
    stream.add(plain);
    stream.finish();
    return out;
}

AesStream::AesStream(std::string_view key, std::string& out) : out_(out) {
    auto [block, err] = BlockCipher::make(key);
    if (err) {
        std::printf("key error1 %s\n", err.text().c_str());
        return;
    }
    ctx_ = EVP_CIPHER_CTX_new();
    if (ctx_ && EVP_EncryptInit_ex(ctx_, block->cipher(), nullptr,
                                   reinterpret_cast<const unsigned char*>(block->key().data()), nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

AesStream::~AesStream() { EVP_CIPHER_CTX_free(ctx_); }

// Prints the Base64 text of the cipher bytes that out_ got from at on, in
// whole groups of three bytes (the rest with the next), so that the pieces
// read as the Base64 text of the whole. out_ may be emptied between calls.
void AesStream::printed(std::size_t at) {
    pending_.append(out_, at);
    // Three bytes make four characters without Base64 padding. Of 16 bytes 15 are printed as 20
    // characters and 1 waits; 16 more make 17, of which 2 wait.
    std::size_t whole = pending_.size() / 3 * 3;
    if (whole == 0) return;
    if (!prefixed_) std::printf("base64 result: ");
    prefixed_ = true;
    std::fputs(base::base64Encode(std::string_view(pending_).substr(0, whole)).c_str(), stdout);
    pending_.erase(0, whole);
}

void AesStream::add(std::string_view plain) {
    if (!ctx_ || plain.empty()) return;
    any_ = true;
    std::size_t at = out_.size();
    // OpenSSL holds a partial block back: pieces of 5 and 20 bytes yield 0 and then 16, with 9
    // held. The resize after the call cuts out_ to what was written.
    out_.resize(at + plain.size() + 16);
    int n = 0;
    EVP_EncryptUpdate(ctx_, reinterpret_cast<unsigned char*>(out_.data() + at), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    out_.resize(at + static_cast<std::size_t>(n));
    printed(at);
}

void AesStream::finish() {
    if (!ctx_) return;
    if (!any_) std::printf("plain content empty\n");
    std::size_t at = out_.size();
    out_.resize(at + 16);
    int n = 0;
    EVP_EncryptFinal_ex(ctx_, reinterpret_cast<unsigned char*>(out_.data() + at), &n);
    out_.resize(at + static_cast<std::size_t>(n));
    printed(at);  // the padding makes at least one group
    // At most two bytes are left over to end the text, so Base64 padding can appear only here.
    std::fputs(base::base64Encode(pending_).c_str(), stdout);
    std::printf("\n");
    std::fflush(stdout);
    // Clearing ctx_ keeps the destructor from freeing the context twice.
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
}

}  // namespace core
