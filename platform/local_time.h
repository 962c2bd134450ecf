#pragma once
#include <ctime>

// The local calendar time of a moment, as the system's zone rules give it.
// Pure calls; any thread.

namespace platform {

std::tm localTime(std::time_t t);
// Seconds east of UTC at that moment (summer time included).
long utcOffset(std::time_t t);

}  // namespace platform
