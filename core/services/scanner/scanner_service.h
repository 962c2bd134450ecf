#pragma once
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/services/scanner/hid.h"
#include "base/error.h"

// The scanner service: the process's one set of code scanners, read by a watcher
// task (a thread per device, all waiting at once) into a queue that a reader
// task hands to a page over /scan or to the
// offline sign-in station through BeginScannerChan. The service owns the set and
// its lock (see CurrentScanners): every act on the set from a handler goes
// through the functions at the end of this header, which take turns.

namespace service {
class WsConnJson;
}

namespace core {

// A queue between tasks. Room 0 hands each value over directly: a send waits
// for a taker.
template <class T>
class Chan {
public:
    explicit Chan(size_t room = 0) : room_(room) {}

    enum class Sent { ok, closed, stopped };
    // Waits while the queue is full. Waiting senders go in the order they
    // came, so that under load each source (a scanner) gets its turn.
    Sent send(T value, std::stop_token stop = {}) {
        std::unique_lock l(lock_);
        const auto ticket = nextTicket_++;
        waiting_.push_back(ticket);
        bool ready = changed_.wait(l, stop, [&] {
            return closed_ || (waiting_.front() == ticket && (q_.size() < room_ || (room_ == 0 && takers_ > q_.size())));
        });
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
        changed_.notify_all();
        if (closed_) return Sent::closed;
        if (!ready) return Sent::stopped;
        q_.push_back(std::move(value));
        return Sent::ok;
    }
    // The next value; none once the queue is closed and empty, or when stopped.
    std::optional<T> recv(std::stop_token stop = {}) {
        std::unique_lock l(lock_);
        ++takers_;
        changed_.notify_all();
        changed_.wait(l, stop, [&] { return closed_ || !q_.empty(); });
        --takers_;
        if (stop.stop_requested() || q_.empty()) return std::nullopt;
        T v = std::move(q_.front());
        q_.pop_front();
        changed_.notify_all();
        return v;
    }
    // What is queued, at most max values, waiting for the first; none once
    // the queue is closed (what it still holds then is never taken).
    std::vector<T> recvQueued(size_t max) {
        std::unique_lock l(lock_);
        ++takers_;
        changed_.notify_all();
        changed_.wait(l, [&] { return closed_ || !q_.empty(); });
        --takers_;
        std::vector<T> out;
        while (!closed_ && !q_.empty() && out.size() < max) {
            out.push_back(std::move(q_.front()));
            q_.pop_front();
        }
        changed_.notify_all();
        return out;
    }
    void close() {
        std::lock_guard l(lock_);
        closed_ = true;
        changed_.notify_all();
    }
    size_t size() {
        std::lock_guard l(lock_);
        return q_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable_any changed_;
    std::deque<T> q_;
    size_t room_;
    size_t takers_ = 0;
    std::deque<std::uint64_t> waiting_;  // the tickets of the senders that wait, in order
    std::uint64_t nextTicket_ = 0;
    bool closed_ = false;
};

// Scanned texts: the scanner's index, ":" and the scanned text.
using TextChan = Chan<std::string>;

using Command = std::array<uint8_t, 7>;
extern const Command C_VOICE_0;  // scanning starts
extern const Command C_VOICE_1;  // success
extern const Command C_VOICE_2;  // failure
extern const Command C_VOICE_3;  // timeout
extern const Command S_OPEN_LIGHT_WHITE;
extern const Command S_CLOSE_LIGHT;

extern const Error ErrNoDevices;  // "Get No devices find "

constexpr size_t reportSize = 1025;
// The output report carrying data: report ID 0, the data, zeros.
Result<std::array<uint8_t, reportSize>> GetCommand(std::span<const uint8_t> data);
// The scanned text of an input report; none when the report is not one.
std::optional<std::string> parseReport(std::span<const uint8_t> report);

class Scanners {
public:
    Scanners() = default;
    ~Scanners();
    Scanners(const Scanners&) = delete;
    Scanners& operator=(const Scanners&) = delete;

    // Finds and opens the scanners; ErrNoDevices when there is none.
    Error Init();
    void Begin(std::shared_ptr<service::WsConnJson> conn);
    void BeginChan(std::shared_ptr<TextChan> queue);
    // Light off, tasks stopped, queue emptied; the devices stay open.
    void Stop();
    // A new empty queue; the old one is closed.
    void ResetChannel();
    void CloseReader();
    // Light off, then the watcher stopped.
    void CloseWatcher();
    // Stop, then every device closed.
    void Close();
    // The write errors by device index; empty when every write succeeded.
    std::map<int, Error> SendAll(std::span<const uint8_t> data);
    // index -1 sends to all.
    Error Send(int index, std::span<const uint8_t> data);
    // Queues command for device index (-1: every device) and returns: a
    // writer of each device sends its commands in order, so that the pause
    // each needs holds up neither the caller nor the other devices. A device
    // is not read while tellBacklog commands wait for it.
    void Tell(int index, const Command& command);
    // Starts the watcher task (replacing a running one): it reads every
    // scanner in turn and queues each scanned text as "index:text".
    void Watchers();
    // Starts the reader task: each queued text goes to the page as "DATA:" + text.
    void ReadData(std::shared_ptr<service::WsConnJson> conn);
    // Starts the reader task: each queued text goes on into queue.
    void ReadDataChan(std::shared_ptr<TextChan> queue);

    // The indexes of the scanners in the set.
    std::vector<int> Indexes();

private:
    void newQueue();
    std::shared_ptr<TextChan> currentQueue();  // out, read under lock
    void stopWatcher();
    void stopReader();
    void watch(std::stop_token stop, std::shared_ptr<TextChan> out);
    template <class Body>
    void startReader(Body body);
    void tellLoop(int index);
    // Waits until device index has room for another told command; false when stopped.
    bool roomToRead(int index, std::stop_token stop);
    void stopTellers();

    // lock guards dev and out. The task handles below are changed only by
    // the service's functions, which hold the service's own lock.
    std::mutex lock;
    std::map<int, std::shared_ptr<hide::Device>> dev;  // the open scanners by index
    std::shared_ptr<TextChan> out;                     // the watcher's queue of scanned texts
    std::optional<std::stop_source> cancelReader;
    std::optional<std::stop_source> cancelWatcher;
    std::thread watcher;
    std::thread reader;

    // tellLock guards tellers and closing; told wakes writers and readers.
    struct Teller {
        std::deque<Command> waiting;  // the front one is being written
        std::thread writer;
    };
    std::mutex tellLock;
    std::condition_variable_any told;
    std::map<int, Teller> tellers;  // by device index
    bool closing = false;
};

// Finds the scanners and opens each in order, up to the first that fails.
std::vector<std::shared_ptr<hide::Device>> GetDevices();

// The process's scanner set; null when there is none.
std::shared_ptr<Scanners> CurrentScanners();
// Stops the set, closes its devices and drops it.
void DropScanners();
// Starts the scanners for /scan; the reader writes "DATA:" texts to conn.
Error BeginScanner(std::shared_ptr<service::WsConnJson> conn);
// Searches the scanners again and starts them; each scanned text ("index:text")
// goes into queue.
Error BeginScannerChan(std::shared_ptr<TextChan> queue);

void RegisterScannerService();

}  // namespace core
