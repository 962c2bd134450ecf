#pragma once
// The core's process-wide state, set up once when the process loads.
// Every export calls waitInit() first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/log/logger.h"
#include "core/log/rotate_writer.h"

namespace core {

// Blocks until the core's initialisation is complete (it runs at most once,
// before main when the core is linked into a program).
void waitInit();

// The shared logger.
inline logger::Logger& log = logger::log;
// Stops the log file's check task; nothing calls it in a running core.
extern logger::CancelFunc loggerCancel;

// The database folder: "caches" in the program's folder, absolute.
extern std::string dbRoot;
// The shell's main window handle; 0 until coreSetHwnd.
extern std::atomic<std::uintptr_t> win;
// The primary screen's size, read at initialisation (0 without a display).
extern int mx, my;
// When the core initialised: the time reported for embedded files.
extern std::chrono::system_clock::time_point defaultFileTimestamp;

// Texts that cross into the core: copied at the call.
inline std::string copyIn(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace core
