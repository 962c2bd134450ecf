// What every backend shares: the installed backend, the notice sink and the
// scanner test.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/hid_system.h"

namespace platform::hid {
namespace {

std::atomic<Backend*> installed{nullptr};

// Function statics, so that another unit's static initialiser may set the
// sink; never destroyed, so that no first use registers a destructor while
// the process exits.
std::mutex& sinkLock() {
    static std::mutex& m = *new std::mutex;
    return m;
}
std::function<void(const std::string&)>& sink() {
    static auto& s = *new std::function<void(const std::string&)>;
    return s;
}

}  // namespace

Backend& backend() {
    Backend* b = installed.load();
    return b ? *b : systemBackend();
}

void setBackend(Backend* b) { installed.store(b); }

bool isScanner(const DeviceEntry& e) {
    return e.vendorId == 0x0525 && e.productId == 0xA4AC && e.interfaceNumber == 1;
}

void setNoticeSink(std::function<void(const std::string&)> s) {
    std::lock_guard lock(sinkLock());
    sink() = std::move(s);
}

void notice(const std::string& text) {
    std::lock_guard lock(sinkLock());
    if (sink())
        sink()(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace platform::hid
