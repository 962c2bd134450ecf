#pragma once
// Simulated code scanners over named pipes: each line written to a pipe
// arrives as one input report; output reports are told through notice().
#include <memory>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace platform::hid::sim {

// The scanners named by TESSERA_SIM_SCANNER (paths separated by ":"); missing
// pipes are created.
std::vector<DeviceEntry> entries();
bool owns(const std::string& path);
Result<std::unique_ptr<Device>> open(const std::string& path);

}  // namespace platform::hid::sim
