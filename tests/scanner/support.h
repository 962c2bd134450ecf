#pragma once
// Helpers shared by the scanner tests: a capture of the core's log and
// input reports in the scanners' layout.
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/logger/logger.h"

namespace scantest {

class LogCapture : public logger::Writer {
public:
    Result<std::size_t> Write(std::string_view bytes) override {
        std::lock_guard l(lock_);
        text_.append(bytes);
        changed_.notify_all();
        return {bytes.size(), {}};
    }
    bool has(const std::string& part) {
        std::lock_guard l(lock_);
        return text_.find(part) != std::string::npos;
    }
    bool waitFor(const std::string& part, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::unique_lock l(lock_);
        return changed_.wait_for(l, wait, [&] { return text_.find(part) != std::string::npos; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::string text_;
};

// Installs a capture as the core log's only output while it lives.
struct CapturedLog {
    std::shared_ptr<LogCapture> log = std::make_shared<LogCapture>();
    CapturedLog() { logger::log.SetOutput(log); }
    ~CapturedLog() { logger::log.SetOutput(logger::Console()); }
};

// 00 55 AA 30 00 L(LE) payload, zero-filled to 1025 bytes.
inline std::vector<uint8_t> report(const std::string& text) {
    std::vector<uint8_t> r(1025);
    r[1] = 0x55;
    r[2] = 0xAA;
    r[3] = 0x30;
    r[5] = static_cast<uint8_t>(text.size() & 0xFF);
    r[6] = static_cast<uint8_t>(text.size() >> 8);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 1018), r.begin() + 7);
    return r;
}

}  // namespace scantest
