#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) on
// OpenSSL. Pure functions; any thread may call them.
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

inline const Error ErrBase64 = Error::make("illegal base64 data");

std::string base64Encode(std::string_view bytes);

// Strict: only the alphabet, a length that is a multiple of four and at most
// two "=" at the very end; no blanks anywhere. The empty text is no bytes.
Result<std::string> base64Decode(std::string_view text);

}  // namespace base
