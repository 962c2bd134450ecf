#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "base/error.h"
#include "platform/hid.h"

// An open device handle with timed reads and writes. One read and one write
// may be in progress at once: rl guards the reads, wl the writes; the time limit
// is atomic, so any task may change it. The File owns its platform handle.

namespace hide::asyncio {

extern const Error ErrTimeout;       // "asyncio timeout"
extern const Error ErrNotConnected;  // "The device is not connected."
extern const Error ErrClosed;        // a handle used after Close

class File {
public:
    File(std::string name, std::unique_ptr<platform::hid::Device> handle);
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    Result<int> Read(std::span<uint8_t> buf);
    Result<int> Write(std::span<const uint8_t> data);
    // 0 waits without limit; otherwise whole milliseconds, at least 1.
    void SetTimeout(std::chrono::nanoseconds d);
    uint32_t Timeout() const { return timeout; }
    // Waits for the read and the write in progress, then releases the handle.
    Error Close();
    const std::string& Name() const { return name; }

protected:
    std::string name;
    std::unique_ptr<platform::hid::Device> handle;
    std::atomic<uint32_t> timeout{0};
    std::mutex rl;
    std::mutex wl;
};

// Errors of a transfer as the callers compare them.
Error ioError(const platform::hid::Io& io);

Result<std::unique_ptr<File>> Open(const std::string& path);

}  // namespace hide::asyncio
