#pragma once
// A log output that keeps every line, for tests that read what was logged.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logger/logger.h"

namespace test {

class MemoryWriter : public logger::Writer {
public:
    Result<std::size_t> Write(std::string_view bytes) override {
        std::lock_guard g(lock_);
        lines_.emplace_back(bytes);
        return {bytes.size(), {}};
    }
    std::vector<std::string> lines() {
        std::lock_guard g(lock_);
        return lines_;
    }
    // The lines that contain text.
    std::vector<std::string> matching(const std::string& text) {
        std::vector<std::string> out;
        for (auto& line : lines()) {
            if (line.find(text) != std::string::npos) out.push_back(line);
        }
        return out;
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Sends the shared logger's lines to a MemoryWriter for one test.
inline std::shared_ptr<MemoryWriter> captureLog(logger::LogLevel level = logger::LogLevel::TRACE) {
    auto memory = std::make_shared<MemoryWriter>();
    logger::log.SetOutput(memory);
    logger::log.SetLevel(level);
    return memory;
}

}  // namespace test
