#include "base/base64.h"

#include <openssl/evp.h>

namespace base {

std::string base64Encode(std::string_view bytes) {
    // EVP_EncodeBlock writes a NUL after the text.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

Result<std::string> base64Decode(std::string_view text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // EVP_DecodeBlock would skip blanks around the text and take "=" anywhere.
    if (text.size() % 4 != 0 || text.find_first_not_of(alphabet) < text.size() - pad) return {{}, ErrBase64};
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {{}, ErrBase64};
    // It decodes the padding as zero bytes.
    out.resize(static_cast<std::size_t>(n) - pad);
    return {out, {}};
}

}  // namespace base
