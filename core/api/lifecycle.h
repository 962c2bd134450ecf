#pragma once
// The core's start-up. coreInit (core.h) runs it once per process, on the
// caller's thread, with the log file and database folder that the program
// hands in; every other export first calls waitInit, from any thread. The
// state it sets lives with the layer that owns it (dbRoot with the database,
// win/mx/my with the window service, defaultFileTimestamp with the files, the
// logger in core/log); nothing of it is set up before coreInit.
#include <string>

#include "core/log/rotate_writer.h"

namespace core {

// Blocks until coreInit has completed; returns at once afterwards.
void waitInit();

// Stops the log file's check task; nothing calls it in a running core.
extern logger::CancelFunc loggerCancel;

// Texts that cross into the core: copied at the call.
inline std::string copyIn(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace core
