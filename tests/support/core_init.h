#pragma once
// The core's start-up as the suites and benchmarks run it: the log in
// ./logs/logger.log and the databases in ./caches of the working folder.
// Once per process; any thread, later calls change nothing.
#include "core/api/core.h"

namespace test {

inline void initCore() { coreInit("./logs/logger.log", "./caches"); }

}  // namespace test
