#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/hid.h"

// Report sizes and item counts from a raw HID report descriptor; a pure
// function of the bytes, any thread.

namespace platform::hid {

Caps parseReportDescriptor(const uint8_t* desc, size_t len);

}  // namespace platform::hid
