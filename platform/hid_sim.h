#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/hid.h"

// Simulated code scanners over named pipes: each line written to a pipe arrives
// as one input report; output reports are told through notice(). The system's
// backend calls these; a simulated device is one reader's and one writer's, as
// any Device.

namespace platform::hid::sim {

// The scanners named by TESSERA_SIM_SCANNER (paths separated by ":"); missing
// pipes are created.
std::vector<DeviceEntry> entries();
bool owns(const std::string& path);
Result<std::unique_ptr<Device>> open(const std::string& path);

}  // namespace platform::hid::sim
