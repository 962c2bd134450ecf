/*
 * Puts a logger of its own in place of spdlog's default one, keeps up to 1000 lines as level and
 * text, and brings the earlier logger back at the end. Only what is logged through the default
 * logger during the object's life is caught.
 */
#pragma once
// The shell log's lines, kept in memory for one test.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

struct LogCapture {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();

    LogCapture() {
        sink->set_pattern("%l %v");
        auto log = std::make_shared<spdlog::logger>("test", sink);
        // Needed because a new logger starts at info level and would drop debug lines.
        log->set_level(spdlog::level::debug);
        spdlog::set_default_logger(log);
    }
    ~LogCapture() { spdlog::set_default_logger(previous); }
    std::vector<std::string> lines() {
        auto out = sink->last_formatted();
        for (auto& line : out) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();  // the system's line end
        }
        return out;
    }
};
