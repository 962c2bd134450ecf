/*
 * Converts with localtime_r, whose tm_gmtoff field already holds the offset in seconds.
 */
#include "platform/local_time.h"

namespace platform {

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

long utcOffset(std::time_t t) { return localTime(t).tm_gmtoff; }

}  // namespace platform
