#pragma once
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

// The read end of one simulated scanner's pipe: a FIFO on Linux, a named
// pipe (\\.\pipe\...) whose server this end is on Windows. Writers may come
// and go. One reader owns it.

namespace platform::hid::sim {

class Pipe {
public:
    virtual ~Pipe() = default;
    // False once the pipe was removed or replaced: the scanner is unplugged.
    virtual bool present() = 0;
    // Appends what arrives within waitMs (>= 0) to out; the system's text when
    // reading failed.
    virtual std::optional<std::string> readSome(std::string& out, int waitMs) = 0;
};

// Makes the pipe when it is missing; false (with a notice) when the name is
// something else.
bool ensurePipe(const std::string& name);
Result<std::unique_ptr<Pipe>> openPipe(const std::string& name);

}  // namespace platform::hid::sim
