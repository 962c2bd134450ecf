#pragma once
// A thread about to sleep for want of work first looks again for a short
// while: waking a thread that sleeps (on a virtual machine above all) takes
// longer than a busy peer takes to send its next request. It looks only
// while that pays, so that sparse work costs no CPU beside it, and no more
// threads look at once than half the cores, so that on a busy machine they
// leave the cores to the threads that have work.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

// One thread's looking: after kMisses looks in a row that found nothing it
// looks no more, until a sleep ends within the time a look takes.
class Spinner {
public:
    explicit Spinner(std::chrono::microseconds most) : most_(most) {}

    // Before the thread sleeps: true when ready() gave true meanwhile.
    template <class Ready>
    bool look(Ready&& ready) {
        if (misses_ >= kMisses) return false;
        struct Looking {
            bool admitted = looking().fetch_add(1, std::memory_order_relaxed) < maxLooking();
            ~Looking() { looking().fetch_sub(1, std::memory_order_relaxed); }
        } one;
        if (!one.admitted) return false;
        if (spinFor(most_, ready)) {
            misses_ = 0;
            return true;
        }
        ++misses_;
        return false;
    }
    // After a sleep that began at `from`.
    void woke(std::chrono::steady_clock::time_point from) {
        if (std::chrono::steady_clock::now() - from < most_) misses_ = 0;
    }
    // cv.wait_for(l, timeout, done), looking first, without the lock, while
    // nothing came: came() reads without the lock what done() reads with it.
    template <class Came, class Done>
    bool waitFor(std::unique_lock<std::mutex>& l, std::condition_variable& cv, std::chrono::milliseconds timeout,
                 Came&& came, Done&& done) {
        if (!done()) {
            l.unlock();
            look(came);
            l.lock();
        }
        auto from = std::chrono::steady_clock::now();
        bool result = cv.wait_for(l, timeout, done);
        woke(from);
        return result;
    }

private:
    static std::atomic<int>& looking() {
        static std::atomic<int> n{0};
        return n;
    }
    static int maxLooking() {
        static const int most = std::max(1u, std::thread::hardware_concurrency() / 2);
        return most;
    }
    static constexpr int kMisses = 2;
    const std::chrono::microseconds most_;
    int misses_ = 0;
};

}  // namespace base
