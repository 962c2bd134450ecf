/*
 * Wraps a platform HID handle in timed reads and writes whose outcome comes back as a module
 * error, so that callers can tell a time-out, an unplugged device and a closed file apart.
 */
#include "core/services/scanner/hid_file.h"

#include <climits>

namespace hide::asyncio {

const Error ErrTimeout = Error::make("asyncio timeout");
const Error ErrNotConnected = Error::make("The device is not connected.");
const Error ErrClosed = Error::make("use of closed file");

Error ioError(const platform::hid::Io& io) {
    switch (io.status) {
    case platform::hid::Status::ok: return {};
    case platform::hid::Status::timeout: return ErrTimeout;
    case platform::hid::Status::disconnected: return ErrNotConnected;
    case platform::hid::Status::failed: break;
    }
    return Error::make(io.error.empty() ? "invalid argument" : io.error);
}

File::File(std::string n, std::unique_ptr<platform::hid::Device> h) : name(std::move(n)), handle(std::move(h)) {}

File::~File() { Close(); }

// A limit of 0 becomes -1, and the cap keeps large values from turning negative in the cast:
// 3000000000 becomes INT_MAX.
static int limit(uint32_t ms) { return ms == 0 ? -1 : static_cast<int>(std::min<uint32_t>(ms, INT_MAX)); }

Result<int> File::Read(std::span<uint8_t> buf) {
    std::lock_guard l(rl);
    if (!handle) return {0, ErrClosed};
    auto io = handle->read(buf.data(), buf.size(), limit(timeout));
    return {io.n, ioError(io)};
}

Result<int> File::Write(std::span<const uint8_t> data) {
    std::lock_guard l(wl);
    if (!handle) return {0, ErrClosed};
    auto io = handle->write(data.data(), data.size(), limit(timeout));
    return {io.n, ioError(io)};
}

void File::SetTimeout(std::chrono::nanoseconds d) {
    if (d.count() == 0) {
        timeout = 0;
        return;
    }
    // The cast truncates, so 500 microseconds would give 0, which means no limit; the clamp raises
    // that, and negative durations, to 1.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    timeout = static_cast<uint32_t>(std::clamp<long long>(ms, 1, UINT32_MAX));
}

Error File::Close() {
    // Holding both locks keeps the handle from being freed during a transfer. A second Close, as
    // from the destructor, finds a null handle and changes nothing.
    std::scoped_lock l(rl, wl);
    handle.reset();
    return {};
}

Result<std::unique_ptr<File>> Open(const std::string& path) {
    auto [h, err] = platform::hid::backend().open(path);
    if (err) return {nullptr, err};
    return {std::make_unique<File>(path, std::move(h)), {}};
}

}  // namespace hide::asyncio
