#pragma once
// A thread about to sleep for want of work first looks again for a short
// while: waking a thread that sleeps (on a virtual machine above all) takes
// longer than a busy peer takes to send its next request.
#include <chrono>
#include <thread>

namespace base {

// Calls ready() until it gives true (then true) or `most` has passed
// (false), yielding the core between calls.
template <class Ready>
bool spinFor(std::chrono::microseconds most, Ready&& ready) {
    auto until = std::chrono::steady_clock::now() + most;
    do {
        if (ready()) return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

}  // namespace base
