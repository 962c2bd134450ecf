#pragma once
#include "platform/hid.h"

// The system's own backend, one per platform source (hid_linux.cpp,
// hid_windows.cpp); made on first use and kept for the process.

namespace platform::hid {

Backend& systemBackend();

}  // namespace platform::hid
