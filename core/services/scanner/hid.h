#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/services/scanner/hid_file.h"

// HID devices as the scanner service sees them: listing, opening and describing
// them over platform::hid. A Device is shared by the scanner set's tasks: its
// reads and writes take the locks of asyncio::File (one read and one write at once).

namespace hide {

struct Attr {
    uint16_t VendorId = 0;
    uint16_t ProductId = 0;
    uint16_t Version = 0;
    std::string SerialNo;
};

struct Caps {
    uint16_t Usage = 0;
    uint16_t UsagePage = 0;
    int InputLen = 0;
    int OutputLen = 0;
    int FeatureLen = 0;
    int NumLinkCollectionNodes = 0;
    int NumInputButtonCaps = 0;
    int NumInputValueCaps = 0;
    int NumInputDataIndices = 0;
    int NumOutputButtonCaps = 0;
    int NumOutputValueCaps = 0;
    int NumOutputDataIndices = 0;
    int NumFeatureButtonCaps = 0;
    int NumFeatureValueCaps = 0;
    int NumFeatureDataIndices = 0;
};

struct DeviceInfo {
    std::string Name;
    std::optional<hide::Attr> Attr;
    std::optional<hide::Caps> Caps;
};

// The module's error for a device operation: "Func Path: Err".
Error deviceError(const std::string& func, const std::string& path, const Error& err);

class Device : public asyncio::File {
public:
    using File::File;

    Result<hide::DeviceInfo> DeviceInfo();
    // report[0] is the report ID.
    Error SetOutputReport(std::span<const uint8_t> report);
};

// Paths of every present HID interface.
Result<std::vector<std::string>> Names();
Result<std::vector<std::string>> FindDevices();
// The same listing with vendor, product and interface, which choose scanners here.
Result<std::vector<platform::hid::DeviceEntry>> Entries();

Result<std::unique_ptr<Device>> Open(const std::string& path);

std::string GetSerialNo(platform::hid::Device& handle);

// What simulated devices are sent goes to the core's log (set by the core's start-up).
void LogNotices();

}  // namespace hide
