#pragma once
#include <chrono>
#include <string_view>

#include "base/error.h"

// Duration texts such as "5s", "1m30s", "-1.5h", "300ms" or "0", as the station's
// start command gives them. A pure function, any thread.

namespace core {

// An optional sign, then numbers with an optional fraction, each followed by
// one of the units ns, us (or µs), ms, s, m, h.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace core
