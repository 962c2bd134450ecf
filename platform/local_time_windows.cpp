#include "platform/local_time.h"

namespace platform {

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

// The local fields read back as if they were UTC, less the moment itself.
long utcOffset(std::time_t t) {
    std::tm tm = localTime(t);
    return static_cast<long>(_mkgmtime(&tm) - t);
}

}  // namespace platform
