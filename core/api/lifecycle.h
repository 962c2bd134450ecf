#pragma once
// The core's start-up: sets the process-wide state up once, before any export
// does its work; the state itself lives with the layer that owns it (dbRoot
// with the database, win/mx/my with the window service, defaultFileTimestamp
// with the files, the logger in core/log). Any thread may call waitInit.
#include <string>

#include "core/log/rotate_writer.h"

namespace core {

// Blocks until the core's initialisation is complete (it runs at most once,
// before main when the core is linked into a program).
void waitInit();

// Stops the log file's check task; nothing calls it in a running core.
extern logger::CancelFunc loggerCancel;

// Texts that cross into the core: copied at the call.
inline std::string copyIn(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace core
