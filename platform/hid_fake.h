#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/hid.h"

// A scripted HID backend for tests: devices play the input reports pushed to
// them and record the output reports written to them. Installed as the backend
// while it lives. The test and the core's tasks use it at once: each FakeDevice's
// lock_ guards its reports and unplugged flag, FakeHid's lock_ its device list and
// open errors; failEnumerate is set before the core enumerates.

namespace platform::hid {

class FakeDevice {
public:
    explicit FakeDevice(DeviceEntry e) : entry(std::move(e)) {}

    void push(std::vector<uint8_t> report);
    void unplug();
    // While held, a write waits (as to a device that is slow to take it).
    void holdWrites(bool held);
    // The output reports written so far.
    std::vector<std::vector<uint8_t>> outputs();
    // Waits until at least n output reports were written; false after the wait.
    bool waitOutputs(size_t n, std::chrono::milliseconds wait = std::chrono::seconds(5));

    const DeviceEntry entry;
    std::optional<std::u16string> serial;
    std::optional<std::vector<uint8_t>> feature;  // answer to any feature read
    Caps caps;

private:
    friend class FakeHandle;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> inputs_;
    std::vector<std::vector<uint8_t>> outputs_;
    bool unplugged_ = false;
    bool writesHeld_ = false;
};

class FakeHid final : public Backend {
public:
    FakeHid();
    ~FakeHid() override;

    std::shared_ptr<FakeDevice> add(DeviceEntry e);
    // A scanner at a made-up path.
    std::shared_ptr<FakeDevice> addScanner();
    void remove(const std::string& path);
    void failEnumerate(Error err) { enumerateErr_ = std::move(err); }
    void failOpen(const std::string& path, Error err);

    Result<std::vector<DeviceEntry>> enumerate() override;
    Result<std::unique_ptr<Device>> open(const std::string& path) override;

private:
    std::mutex lock_;
    std::vector<std::shared_ptr<FakeDevice>> devices_;
    std::map<std::string, Error> openErr_;
    Error enumerateErr_;
    int made_ = 0;
};

}  // namespace platform::hid
