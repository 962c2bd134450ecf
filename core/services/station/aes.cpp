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
    return {std::shared_ptr<const BlockCipher>(new BlockCipher(c, std::string(key))), {}};
}

Result<std::string> ECBMode::CryptBlocks(std::string_view src) const {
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
    auto [block, err] = BlockCipher::make(key);
    if (err) {
        std::printf("key error1 %s\n", err.text().c_str());
        return {};
    }
    if (plain.empty()) std::printf("plain content empty\n");
    auto cipher = NewECBEncrypter(block).CryptBlocks(plain).value;
    std::printf("base64 result: %s\n", base::base64Encode(cipher).c_str());
    std::fflush(stdout);
    return cipher;
}

}  // namespace core
