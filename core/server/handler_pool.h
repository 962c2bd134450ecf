#pragma once
// The threads that run service handlers, which may block (SQL, devices), so
// that the I/O threads never wait for them. A thread is made when a task
// comes and none is free (up to MaxHandlerThreads); one that has been
// without work for HandlerThreadLinger ends. Order between tasks is the
// poster's business: a connection posts its next message only when the
// last one is done. Any thread may call any member; lock_ guards all state.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace service {

class HandlerPool {
public:
    HandlerPool() = default;
    ~HandlerPool() { join(); }
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    // Dropped once join has begun.
    void post(std::function<void()> task);
    // True once no task runs or waits; false at the deadline.
    bool waitIdle(std::chrono::steady_clock::time_point deadline);
    // Drops waiting tasks, waits for running ones and ends every thread.
    void join();
    std::size_t threads();

private:
    void work();
    void reap(std::unique_lock<std::mutex>& held);

    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> tasks_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> ended_;  // ended for want of work, still to join
    std::size_t free_ = 0, running_ = 0;
    std::atomic<std::size_t> queued_{0};  // tasks_.size(), read without the lock by threads about to sleep
    bool stopping_ = false;
};

}  // namespace service
