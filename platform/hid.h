#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

// HID devices: listing, opening, timed reads and writes, feature reports and the
// description of a device. The system's backend (hidraw, plus the simulated
// scanners named by TESSERA_SIM_SCANNER) serves unless a test installs its own
// with setBackend. Any thread may call; the backend is swapped atomically and
// must outlive every device it opened. A Device belongs to whoever opened it.

namespace platform::hid {

// One present HID interface.
struct DeviceEntry {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t release = 0;  // the device's release number
    int interfaceNumber = -1;  // -1 when the device is not composite
    uint16_t usagePage = 0;
    uint16_t usage = 0;
};

// The report sizes and item counts of a device's report descriptor. Lengths
// include the report ID byte.
struct Caps {
    uint16_t usage = 0;
    uint16_t usagePage = 0;
    int inputLen = 0;
    int outputLen = 0;
    int featureLen = 0;
    int numLinkCollectionNodes = 0;
    int numInputButtonCaps = 0;
    int numInputValueCaps = 0;
    int numInputDataIndices = 0;
    int numOutputButtonCaps = 0;
    int numOutputValueCaps = 0;
    int numOutputDataIndices = 0;
    int numFeatureButtonCaps = 0;
    int numFeatureValueCaps = 0;
    int numFeatureDataIndices = 0;
};

enum class Status { ok, timeout, disconnected, failed };

// The outcome of one transfer: bytes moved, and the reason when it failed.
struct Io {
    int n = 0;
    Status status = Status::ok;
    std::string error;  // the system's text when status is failed
};

// An open device. One read and one write may run at the same time; callers
// serialise reads among themselves and writes among themselves.
class Device {
public:
    virtual ~Device() = default;
    // timeoutMs < 0 waits without limit.
    virtual Io read(uint8_t* buf, size_t len, int timeoutMs) = 0;
    virtual Io write(const uint8_t* data, size_t len, int timeoutMs) = 0;
    // buf[0] holds the report ID on entry.
    virtual Io getFeature(uint8_t* buf, size_t len) = 0;
    virtual const DeviceEntry& entry() const = 0;
    // The serial number string; none when the device has none.
    virtual std::optional<std::u16string> serialNumber() = 0;
    virtual Result<Caps> caps() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual Result<std::vector<DeviceEntry>> enumerate() = 0;
    virtual Result<std::unique_ptr<Device>> open(const std::string& path) = 0;
};

Backend& backend();
// nullptr puts the system's backend back.
void setBackend(Backend* b);

// Code scanners: vendor 0x0525, product 0xA4AC, interface 1.
bool isScanner(const DeviceEntry& e);

// Where simulated devices tell what they were sent; standard error until set.
void setNoticeSink(std::function<void(const std::string&)> sink);
void notice(const std::string& text);

}  // namespace platform::hid
