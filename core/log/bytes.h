#pragma once
#include <cstdint>
#include <string_view>

#include "base/error.h"

// Byte sizes written as text, such as "1MB", "1.5k" or "2GiB" (binary units), as
// the log's rotation size is given. Pure functions, any thread.

namespace logger {

const Error& invalidByteQuantityError();

Result<std::uint64_t> ToBytes(std::string_view text);
// ToBytes, throwing FatalError on a failure.
std::uint64_t MustToBytes(std::string_view text);

}  // namespace logger
