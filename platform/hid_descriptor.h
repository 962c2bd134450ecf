#pragma once
// Report sizes and item counts from a raw HID report descriptor.
#include <cstddef>
#include <cstdint>

#include "platform/hid.h"

namespace platform::hid {

Caps parseReportDescriptor(const uint8_t* desc, size_t len);

}  // namespace platform::hid
