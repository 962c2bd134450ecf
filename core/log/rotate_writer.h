#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/log/logger.h"

// A log file that is moved aside under a time-suffixed name once it has grown
// past a size, checked by a task of its own; of the files moved aside, the
// newest maxRotatedFiles are kept. The logger's writes and the check
// task meet in the RotateWriter: lock_ guards fp_ (the open file). The task is
// detached and shares the writer; the handle's cancel ends it at its next wake.

namespace logger {

inline constexpr std::size_t maxRotatedFiles = 10;

class RotateWriter : public Writer {
public:
    RotateWriter(std::string filename, std::uint64_t size) : filename_(std::move(filename)), size_(size) {}
    ~RotateWriter() override;

    Result<std::size_t> Write(std::string_view bytes) override;
    // Closes the live file; moves it aside when it is at least size bytes
    // long (or size is 0), removes the oldest files moved aside beyond
    // maxRotatedFiles, and starts a new one; else reopens it for appending.
    Error Rotate();
    const std::string& filename() const { return filename_; }

private:
    std::mutex lock_;
    std::string filename_;
    std::FILE* fp_ = nullptr;
    std::uint64_t size_;
};

// Stops a check task; safe to call more than once.
using CancelFunc = std::function<void()>;

struct RotateHandle {
    std::shared_ptr<RotateWriter> writer;
    CancelFunc cancel;
};

// Makes the writer, rotates once, and starts the check task that rotates
// every interval until cancelled or until a rotation fails. A failed first
// rotation logs "could not rotate file %+v" and gives no writer.
RotateHandle NewRotateWriter(const std::string& path, std::uint64_t size, std::chrono::milliseconds interval);

// The name a live file is moved to: path + "." + local time as
// 2018-06-04T10_20_30+08_00 (Z in UTC).
std::string rotatedName(const std::string& path, std::chrono::system_clock::time_point when);

}  // namespace logger
