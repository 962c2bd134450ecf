/*
 * Runs posted tasks on a set of threads that grows and shrinks. post queues a task and wakes a
 * thread or makes one; work takes tasks from the front until it idles too long or join sets
 * stopping_. A thread cannot join itself, so an idle one moves its handle from threads_ to ended_,
 * where a later post or join picks it up. lock_ is never held while a task runs.
 */
#include "core/server/handler_pool.h"

#include "base/spin.h"
#include "core/log/logger.h"
#include "core/server/limits.h"

namespace service {

void HandlerPool::reap(std::unique_lock<std::mutex>& held) {
    if (ended_.empty()) return;
    // Taken into a local because ended_ may change while the lock is released for the joins.
    auto ended = std::move(ended_);
    ended_.clear();
    held.unlock();
    for (auto& t : ended) t.join();
    held.lock();
}

void HandlerPool::post(std::function<void()> task) {
    std::unique_lock l(lock_);
    if (stopping_) return;
    reap(l);
    tasks_.push_back(std::move(task));
    queued_.store(tasks_.size(), std::memory_order_relaxed);
    // free_ still counts threads that were notified but have not woken. With one free thread and
    // two queued tasks, 1 >= 2 fails and another thread is made.
    if (free_ >= tasks_.size() || threads_.size() >= limits::MaxHandlerThreads) {
        wake_.notify_one();
        return;
    }
    try {
        // The new thread waits for lock_, held here, so its entry is in threads_ before it can
        // look itself up.
        std::thread t([this] { work(); });
        threads_.emplace(t.get_id(), std::move(t));
    } catch (const std::system_error& e) {
        // The threads there are take the task.
        logger::log.Errorf("no thread for a handler: {}", e.what());
    }
}

void HandlerPool::work() {
    base::Spinner spinner(limits::HandlerSpin);
    std::unique_lock l(lock_);
    for (;;) {
        ++free_;
        bool woken = spinner.waitFor(
            l, wake_, limits::HandlerThreadLinger, [&] { return queued_.load(std::memory_order_relaxed) > 0; },
            [&] { return stopping_ || !tasks_.empty(); });
        --free_;
        // join has already moved the handles out of threads_, so nothing is looked up there.
        if (stopping_) return;
        if (!woken) {
            auto self = threads_.find(std::this_thread::get_id());
            ended_.push_back(std::move(self->second));
            threads_.erase(self);
            return;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        queued_.store(tasks_.size(), std::memory_order_relaxed);
        ++running_;
        l.unlock();
        task();
        task = nullptr;  // what it holds goes before the pool counts it done
        l.lock();
        --running_;
        if (running_ == 0 && tasks_.empty()) idle_.notify_all();
    }
}

bool HandlerPool::waitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock l(lock_);
    return idle_.wait_until(l, deadline, [&] { return running_ == 0 && tasks_.empty(); });
}

// Must not be called from a task, as a thread cannot join itself. A second call finds the lists
// empty.
void HandlerPool::join() {
    std::unique_lock l(lock_);
    stopping_ = true;
    auto dropped = std::move(tasks_);
    tasks_.clear();
    queued_.store(0, std::memory_order_relaxed);
    wake_.notify_all();
    auto threads = std::move(threads_);
    threads_.clear();
    // Running tasks need lock_ to finish, so joining with it held would deadlock. Dropped tasks
    // also go unlocked, since destroying them runs the destructors of what they hold.
    l.unlock();
    dropped.clear();
    for (auto& [id, t] : threads) t.join();
    l.lock();
    reap(l);
    idle_.notify_all();
}

std::size_t HandlerPool::threads() {
    std::lock_guard l(lock_);
    return threads_.size();
}

}  // namespace service
