#include "platform/hid_fake.h"

#include <algorithm>
#include <cstring>

namespace platform::hid {

void FakeDevice::push(std::vector<uint8_t> report) {
    std::lock_guard l(lock_);
    inputs_.push_back(std::move(report));
    changed_.notify_all();
}

void FakeDevice::unplug() {
    std::lock_guard l(lock_);
    unplugged_ = true;
    changed_.notify_all();
}

void FakeDevice::holdWrites(bool held) {
    std::lock_guard l(lock_);
    writesHeld_ = held;
    changed_.notify_all();
}

std::vector<std::vector<uint8_t>> FakeDevice::outputs() {
    std::lock_guard l(lock_);
    return outputs_;
}

bool FakeDevice::waitOutputs(size_t n, std::chrono::milliseconds wait) {
    std::unique_lock l(lock_);
    return changed_.wait_for(l, wait, [&] { return outputs_.size() >= n; });
}

class FakeHandle final : public Device {
public:
    explicit FakeHandle(std::shared_ptr<FakeDevice> d) : d_(std::move(d)) {}

    Io read(uint8_t* buf, size_t len, int timeoutMs) override {
        std::unique_lock l(d_->lock_);
        auto ready = [&] { return d_->unplugged_ || !d_->inputs_.empty(); };
        if (timeoutMs < 0)
            d_->changed_.wait(l, ready);
        else if (!d_->changed_.wait_for(l, std::chrono::milliseconds(timeoutMs), ready))
            return {0, Status::timeout, {}};
        if (d_->unplugged_) return {0, Status::disconnected, {}};
        auto r = std::move(d_->inputs_.front());
        d_->inputs_.pop_front();
        size_t n = std::min(len, r.size());
        std::memcpy(buf, r.data(), n);
        return {static_cast<int>(n), Status::ok, {}};
    }

    Io write(const uint8_t* data, size_t len, int) override {
        std::unique_lock l(d_->lock_);
        d_->changed_.wait(l, [&] { return d_->unplugged_ || !d_->writesHeld_; });
        if (d_->unplugged_) return {0, Status::disconnected, {}};
        d_->outputs_.emplace_back(data, data + len);
        d_->changed_.notify_all();
        return {static_cast<int>(len), Status::ok, {}};
    }

    Io getFeature(uint8_t* buf, size_t len) override {
        std::lock_guard l(d_->lock_);
        if (!d_->feature) return {0, Status::failed, "Broken pipe"};
        size_t n = std::min(len, d_->feature->size());
        std::memcpy(buf, d_->feature->data(), n);
        return {static_cast<int>(n), Status::ok, {}};
    }

    const DeviceEntry& entry() const override { return d_->entry; }
    std::optional<std::u16string> serialNumber() override { return d_->serial; }
    Result<Caps> caps() override { return {d_->caps, {}}; }

private:
    std::shared_ptr<FakeDevice> d_;
};

FakeHid::FakeHid() { setBackend(this); }
FakeHid::~FakeHid() { setBackend(nullptr); }

std::shared_ptr<FakeDevice> FakeHid::add(DeviceEntry e) {
    std::lock_guard l(lock_);
    auto d = std::make_shared<FakeDevice>(std::move(e));
    devices_.push_back(d);
    return d;
}

std::shared_ptr<FakeDevice> FakeHid::addScanner() {
    int n;
    {
        std::lock_guard l(lock_);
        n = made_++;
    }
    return add({"/dev/fake-scanner" + std::to_string(n), 0x0525, 0xA4AC, 0x0100, 1, 0xFF00, 1});
}

void FakeHid::remove(const std::string& path) {
    std::lock_guard l(lock_);
    std::erase_if(devices_, [&](auto& d) { return d->entry.path == path; });
}

void FakeHid::failOpen(const std::string& path, Error err) {
    std::lock_guard l(lock_);
    openErr_[path] = std::move(err);
}

Result<std::vector<DeviceEntry>> FakeHid::enumerate() {
    std::lock_guard l(lock_);
    if (enumerateErr_) return {{}, enumerateErr_};
    std::vector<DeviceEntry> out;
    for (auto& d : devices_) out.push_back(d->entry);
    return {std::move(out), {}};
}

Result<std::unique_ptr<Device>> FakeHid::open(const std::string& path) {
    std::lock_guard l(lock_);
    if (auto it = openErr_.find(path); it != openErr_.end()) return {nullptr, it->second};
    for (auto& d : devices_)
        if (d->entry.path == path) return {std::make_unique<FakeHandle>(d), {}};
    return {nullptr, Error::make("No such file or directory")};
}

}  // namespace platform::hid
