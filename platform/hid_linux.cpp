// hidapi lists the devices; reads and writes go straight to the hidraw node,
// because hidapi keeps one error text per handle that a concurrent read and
// write would both free.
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/hid_descriptor.h"
#include "platform/hid_sim.h"
#include "platform/hid_system.h"

namespace platform::hid {
namespace {

std::u16string widen(const wchar_t* s) {
    std::u16string out;
    for (; s && *s; ++s) out.push_back(static_cast<char16_t>(*s));
    return out;
}

struct Listed {
    DeviceEntry entry;
    std::optional<std::u16string> serial;
};

Result<std::vector<Listed>> listHidraw() {
    static std::once_flag once;
    static int initErr = 0;
    std::call_once(once, [] { initErr = hid_init(); });
    if (initErr != 0) return {{}, Error::make("hid_init failed")};
    std::vector<Listed> out;
    // An empty list comes back as null; hidapi gives no error for it.
    hid_device_info* all = hid_enumerate(0, 0);
    for (hid_device_info* d = all; d; d = d->next) {
        Listed l;
        l.entry = {d->path ? d->path : "", d->vendor_id, d->product_id, d->release_number,
                   d->interface_number, d->usage_page, d->usage};
        if (d->serial_number) l.serial = widen(d->serial_number);
        out.push_back(std::move(l));
    }
    hid_free_enumeration(all);
    return {std::move(out), {}};
}

bool gone(int err) { return err == ENODEV || err == EIO || err == ENXIO || err == ESHUTDOWN; }

Io fail(int err) {
    if (gone(err)) return {0, Status::disconnected, {}};
    return {0, Status::failed, std::strerror(err)};
}

// Waits for the descriptor to be ready; ok, timeout or the reason it never will be.
Io waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r == 0) return {0, Status::timeout, {}};
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return {0, Status::disconnected, {}};
        return {};
    }
}

class Hidraw final : public Device {
public:
    Hidraw(int fd, Listed l) : fd_(fd), listed_(std::move(l)) {}
    ~Hidraw() override { ::close(fd_); }

    Io read(uint8_t* buf, size_t len, int timeoutMs) override {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int wait = timeoutMs < 0 ? -1 : remaining(deadline);
            Io w = waitFor(fd_, POLLIN, wait);
            if (w.status != Status::ok) return w;
            ssize_t n = ::read(fd_, buf, len);
            if (n >= 0) return {static_cast<int>(n), Status::ok, {}};
            if (errno != EAGAIN && errno != EINTR) return fail(errno);
        }
    }

    Io write(const uint8_t* data, size_t len, int timeoutMs) override {
        Io w = waitFor(fd_, POLLOUT, timeoutMs);
        if (w.status != Status::ok) return w;
        ssize_t n = ::write(fd_, data, len);
        if (n < 0) return errno == EAGAIN ? Io{0, Status::timeout, {}} : fail(errno);
        return {static_cast<int>(n), Status::ok, {}};
    }

    Io getFeature(uint8_t* buf, size_t len) override {
        int n = ::ioctl(fd_, HIDIOCGFEATURE(len), buf);
        if (n < 0) return fail(errno);
        return {n, Status::ok, {}};
    }

    const DeviceEntry& entry() const override { return listed_.entry; }
    std::optional<std::u16string> serialNumber() override { return listed_.serial; }

    Result<Caps> caps() override {
        int size = 0;
        if (::ioctl(fd_, HIDIOCGRDESCSIZE, &size) < 0) return {{}, Error::make(std::strerror(errno))};
        hidraw_report_descriptor desc{};
        desc.size = static_cast<uint32_t>(size);
        if (::ioctl(fd_, HIDIOCGRDESC, &desc) < 0) return {{}, Error::make(std::strerror(errno))};
        Caps c = parseReportDescriptor(desc.value, desc.size);
        c.usage = listed_.entry.usage;
        c.usagePage = listed_.entry.usagePage;
        return {c, {}};
    }

private:
    static int remaining(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() < 0 ? 0 : static_cast<int>(left.count());
    }

    int fd_;
    Listed listed_;
};

class System final : public Backend {
public:
    Result<std::vector<DeviceEntry>> enumerate() override {
        auto [listed, err] = listHidraw();
        if (err) return {{}, err};
        std::vector<DeviceEntry> out;
        for (auto& l : listed) out.push_back(l.entry);
        for (auto& e : sim::entries()) out.push_back(e);
        return {std::move(out), {}};
    }

    Result<std::unique_ptr<Device>> open(const std::string& path) override {
        if (sim::owns(path)) return sim::open(path);
        int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return {nullptr, Error::make(std::strerror(errno))};
        Listed l;
        l.entry.path = path;
        if (auto [listed, err] = listHidraw(); !err) {
            for (auto& x : listed)
                if (x.entry.path == path) l = x;
        }
        return {std::make_unique<Hidraw>(fd, std::move(l)), {}};
    }
};

}  // namespace

Backend& systemBackend() {
    static System system;
    return system;
}

}  // namespace platform::hid
