#pragma once
// A log output that keeps every line, for tests that read what was logged.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/logger.h"

namespace test {

class LogCapture : public logger::Writer {
public:
    Result<std::size_t> Write(std::string_view bytes) override {
        std::lock_guard l(lock_);
        lines_.emplace_back(bytes);
        text_.append(bytes);
        changed_.notify_all();
        return {bytes.size(), {}};
    }
    std::vector<std::string> lines() {
        std::lock_guard l(lock_);
        return lines_;
    }
    // Everything logged, as one text.
    std::string text() {
        std::lock_guard l(lock_);
        return text_;
    }
    // The lines that contain text.
    std::vector<std::string> matching(const std::string& text) {
        std::vector<std::string> out;
        for (auto& line : lines()) {
            if (line.find(text) != std::string::npos) out.push_back(line);
        }
        return out;
    }
    bool has(const std::string& part) { return text().find(part) != std::string::npos; }
    bool waitFor(const std::string& part, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::unique_lock l(lock_);
        return changed_.wait_for(l, wait, [&] { return text_.find(part) != std::string::npos; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string text_;
};

// Makes a new capture the shared logger's only output, at level.
inline std::shared_ptr<LogCapture> captureLog(logger::LogLevel level = logger::LogLevel::Trace) {
    auto capture = std::make_shared<LogCapture>();
    logger::log.SetOutput(capture);
    logger::log.SetLevel(level);
    return capture;
}

}  // namespace test
