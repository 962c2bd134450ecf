/*
 * Opens the process's one set of scanners, reads scans from them and sends them light and voice
 * commands. A scan goes from a device's reader thread through parseReport into the set's queue,
 * and from there a single reader task passes it to a page or to a caller's queue. Commands go the
 * other way, written by the caller in Send and SendAll or queued per device by Tell. Starting
 * needs an order: a fresh queue first, then the watcher and the reader, since both keep the queue
 * they find when they start. Handlers take turns on sc under scLock.
 */
#include "core/services/scanner/scanner_service.h"

#include "core/log/redact.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "core/log/logger.h"
#include "core/log/redact.h"
#include "core/server/registry.h"
#include "core/server/ws_conn.h"

namespace core {

const Command C_VOICE_0 = {0x55, 0xAA, 0x29, 0x01, 0x00, 0x00, 0xD7};
const Command C_VOICE_1 = {0x55, 0xAA, 0x29, 0x01, 0x00, 0x01, 0xD6};
const Command C_VOICE_2 = {0x55, 0xAA, 0x29, 0x01, 0x00, 0x02, 0xD5};
const Command C_VOICE_3 = {0x55, 0xAA, 0x29, 0x01, 0x00, 0x03, 0xD4};
const Command S_OPEN_LIGHT_WHITE = {0x55, 0xAA, 0x24, 0x01, 0x00, 0x01, 0xDB};
const Command S_CLOSE_LIGHT = {0x55, 0xAA, 0x24, 0x01, 0x00, 0x00, 0xDA};

const Error ErrNoDevices = Error::make("Get No devices find ");

namespace {

const Error errCommandTooLong = Error::make("command longer than 1024 bytes");
constexpr auto readLimit = std::chrono::milliseconds(50);
constexpr auto sendPause = std::chrono::milliseconds(2);
// Commands a device may lag behind its scans: a participant hears his within
// a few device pauses, and a device is read no faster than it can be told.
constexpr size_t tellBacklog = 8;

std::mutex scLock;  // guards sc, and every handler-level act on it
std::shared_ptr<Scanners> sc;  // the process's one scanner set; null while there is none

// The predicate is never true, so only a stop request ends the wait; the stop_token overload wakes
// the local condition variable by itself.
void waitForStop(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock l(m);
    cv.wait(l, stop, [] { return false; });
}

}  // namespace

Result<std::array<uint8_t, reportSize>> GetCommand(std::span<const uint8_t> data) {
    std::array<uint8_t, reportSize> report{};
    // One byte is kept for the report ID, so 1024 bytes of data still fit and 1025 do not.
    if (data.size() > reportSize - 1) return {report, errCommandTooLong};
    std::copy(data.begin(), data.end(), report.begin() + 1);
    return {report, {}};
}

std::optional<std::string> parseReport(std::span<const uint8_t> r) {
    if (r.size() < 7 || r[1] != 0x55 || r[2] != 0xAA || r[4] != 0x00) return std::nullopt;
    // The length is little-endian: r[5] = 0x05 and r[6] = 0x01 give 5 + 256 = 261 bytes of text,
    // which start at r[7]. A length of 0, or one that runs past the report, yields no text.
    size_t len = r[5] | (size_t(r[6]) << 8);
    if (len == 0 || 7 + len > r.size()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(r.data() + 7), len);
}

std::vector<std::shared_ptr<hide::Device>> GetDevices() {
    std::vector<std::shared_ptr<hide::Device>> found;
    auto [entries, err] = hide::Entries();
    if (err) {
        log.Errorf("Get No Devices");
        return found;
    }
    for (auto& e : entries) {
        if (!platform::hid::isScanner(e)) continue;
        auto [d, openErr] = hide::Open(e.path);
        if (openErr) {
            log.Errorf("open {} {} ", e.path, openErr);
            // The devices opened before the failure are kept and returned. A failed listing gives
            // an empty vector, which Init reports as ErrNoDevices, just as when no scanner is
            // present.
            break;
        }
        found.push_back(std::move(d));
    }
    return found;
}

Scanners::~Scanners() { Close(); }

Error Scanners::Init() {
    auto found = GetDevices();
    if (found.empty()) return ErrNoDevices;
    std::lock_guard l(lock);
    // The place in the listing becomes the device's index, counted from 0, which prefixes its
    // scans and addresses its commands. The queue has room for five texts per device, so 15 for
    // three.
    for (size_t i = 0; i < found.size(); ++i) dev[static_cast<int>(i)] = std::move(found[i]);
    out = std::make_shared<TextChan>(5 * dev.size());
    return {};
}

std::vector<int> Scanners::Indexes() {
    std::lock_guard l(lock);
    std::vector<int> indexes;
    for (auto& [i, d] : dev) indexes.push_back(i);
    return indexes;
}

void Scanners::newQueue() {
    std::lock_guard l(lock);
    // Closing wakes whoever still waits on the old queue; tasks hold it by shared_ptr, so it
    // outlives the replacement. With no devices left the new room is 0, and a send then waits for
    // a taker.
    if (out) out->close();
    out = std::make_shared<TextChan>(5 * dev.size());
}

void Scanners::Begin(std::shared_ptr<service::WsConnJson> conn) {
    newQueue();
    Watchers();
    SendAll(C_VOICE_0);
    SendAll(S_OPEN_LIGHT_WHITE);
    ReadData(std::move(conn));
}

void Scanners::BeginChan(std::shared_ptr<TextChan> queue) {
    newQueue();
    Watchers();
    SendAll(C_VOICE_0);
    SendAll(S_OPEN_LIGHT_WHITE);
    ReadDataChan(std::move(queue));
}

// The devices stay open and the Tell writers keep running; only Close ends those. The queue is
// replaced last, once both tasks have ended, so unread texts are dropped and no old task feeds the
// new queue.
void Scanners::Stop() {
    SendAll(S_CLOSE_LIGHT);
    CloseWatcher();
    CloseReader();
    ResetChannel();
}

void Scanners::ResetChannel() { newQueue(); }

void Scanners::CloseReader() { stopReader(); }

void Scanners::CloseWatcher() {
    // cancelWatcher stays set after a watcher thread has ended on its own, so this asks whether
    // one was started and not yet joined.
    if (!cancelWatcher) return;
    SendAll(S_CLOSE_LIGHT);
    stopWatcher();
}

// Every task is joined before the devices are closed, and lock is taken only after the joins: the
// watcher takes it to remove a device and the writers take it in Send, so holding it here would
// deadlock. Running again from the destructor finds no threads and no devices left.
void Scanners::Close() {
    SendAll(S_CLOSE_LIGHT);
    stopReader();
    stopWatcher();
    stopTellers();
    std::lock_guard l(lock);
    for (auto& [i, d] : dev) d->Close();
    dev.clear();
    if (out) out->close();
}

std::map<int, Error> Scanners::SendAll(std::span<const uint8_t> data) {
    std::this_thread::sleep_for(sendPause);
    std::map<int, Error> failed;
    auto [report, err] = GetCommand(data);
    // The lock is held through all the writes, so other users of dev wait until the last device is
    // written. A command that is too long is recorded as the error of each device, and nothing is
    // written.
    std::lock_guard l(lock);
    for (auto& [i, d] : dev) {
        if (err) {
            failed[i] = err;
            continue;
        }
        if (auto [n, werr] = d->Write(report); werr) failed[i] = werr;
    }
    return failed;
}

Error Scanners::Send(int index, std::span<const uint8_t> data) {
    if (index == -1) {
        // Errors of single devices are dropped here; callers that need them use SendAll directly.
        SendAll(data);
        return {};
    }
    std::shared_ptr<hide::Device> d;
    {
        std::lock_guard l(lock);
        auto it = dev.find(index);
        if (it == dev.end()) return Error::make(fmt::format("Not Found Device of {} ", index));
        // The shared_ptr copy lets the pause and the write run without the lock, and keeps the
        // device alive if the watcher removes it meanwhile.
        d = it->second;
    }
    std::this_thread::sleep_for(sendPause);
    auto [report, err] = GetCommand(data);
    if (err) return err;
    return d->Write(report).err;
}

void Scanners::Tell(int index, const Command& command) {
    // Indexes takes and releases lock before tellLock is taken, so the two are not held together
    // here. An index outside the set still gets a writer, whose Send then finds no device.
    std::vector<int> to = index == -1 ? Indexes() : std::vector<int>{index};
    std::lock_guard l(tellLock);
    if (closing) return;
    for (int i : to) {
        auto& t = tellers[i];
        t.waiting.push_back(command);
        if (!t.writer.joinable()) t.writer = std::thread([this, i] { tellLoop(i); });
    }
    told.notify_all();
}

void Scanners::tellLoop(int index) {
    std::unique_lock l(tellLock);
    // This reference stays valid while Tell adds other devices, because inserting into a std::map
    // does not move its elements.
    auto& waiting = tellers[index].waiting;
    for (;;) {
        told.wait(l, [&] { return closing || !waiting.empty(); });
        if (closing) return;
        // The command is copied because the lock is released for the write, but it stays at the
        // front until written, so it still counts towards tellBacklog. Only this thread pops, so
        // the later pop_front removes the same command.
        Command c = waiting.front();
        l.unlock();
        Send(index, c);  // a device that fails is the watcher's to report
        l.lock();
        waiting.pop_front();
        told.notify_all();
    }
}

bool Scanners::roomToRead(int index, std::stop_token stop) {
    std::unique_lock l(tellLock);
    // With 7 commands waiting the device may be read; with 8 the reader waits until its writer
    // pops one. The predicate can hold even after a stop, so the stop is tested separately, or a
    // device with room would be read once more.
    return told.wait(l, stop, [&] {
        auto it = tellers.find(index);
        return it == tellers.end() || it->second.waiting.size() < tellBacklog;
    }) && !stop.stop_requested();
}

// What is still to be told is dropped: the devices are closing.
void Scanners::stopTellers() {
    {
        std::lock_guard l(tellLock);
        closing = true;
        told.notify_all();
    }
    // The joins run without tellLock, which the writers need in order to see closing and return.
    // Walking the map unlocked works because Tell adds nothing once closing is set.
    for (auto& [i, t] : tellers)
        if (t.writer.joinable()) t.writer.join();
}

void Scanners::stopWatcher() {
    if (cancelWatcher) cancelWatcher->request_stop();
    // The join is needed even for a thread that has already ended: assigning a new thread over a
    // joinable one terminates the process.
    if (watcher.joinable()) watcher.join();
    cancelWatcher.reset();
}

void Scanners::stopReader() {
    if (cancelReader) cancelReader->request_stop();
    if (reader.joinable()) reader.join();
    cancelReader.reset();
}

std::shared_ptr<TextChan> Scanners::currentQueue() {
    std::lock_guard l(lock);
    return out;
}

void Scanners::Watchers() {
    if (cancelWatcher) {
        log.Debugf("will close old watcher");
        stopWatcher();
    }
    log.Debugf("will start watcher");
    std::shared_ptr<TextChan> queue = currentQueue();
    cancelWatcher.emplace();
    watcher = std::thread([this, stop = cancelWatcher->get_token(), queue] { watch(stop, queue); });
}

// One reader per device, so that a scan never waits for another device's
// time-out; the time-out only bounds how soon a reader sees a stop. The first
// read error ends every reader, and is acted on once all have ended, so that
// no device is read after it is told.
void Scanners::watch(std::stop_token stop, std::shared_ptr<TextChan> queue) {
    std::vector<std::pair<int, std::shared_ptr<hide::Device>>> devices;
    {
        std::lock_guard l(lock);
        // The readers work on this copy, so they need no lock to read, and the shared_ptrs keep
        // each device alive for the whole run.
        devices.assign(dev.begin(), dev.end());
    }
    if (devices.empty()) return waitForStop(stop);
    // A separate source lets one failing device end all readers without marking the outer token as
    // stopped; the callback passes an outer stop on to it.
    std::stop_source end;
    std::stop_callback relay(stop, [&] { end.request_stop(); });
    std::mutex failedLock;
    std::optional<std::pair<size_t, Error>> failed;  // the first read error, by place in devices
    auto read = [&](size_t k) {
        auto& [i, d] = devices[k];
        d->SetTimeout(readLimit);
        while (roomToRead(i, end.get_token())) {
            // The buffer is zeroed on each pass, so bytes of an earlier scan cannot show up in a
            // shorter one; parseReport gets the whole buffer and relies on the length field.
            std::array<uint8_t, reportSize> buf{};
            auto [n, err] = d->Read(buf);
            if (err == hide::asyncio::ErrTimeout) continue;
            if (err) {
                std::lock_guard l(failedLock);
                if (!failed) failed.emplace(k, err);
                end.request_stop();
                return;
            }
            auto text = parseReport(buf);
            if (!text) continue;
            log.Infof("Write to Channel on {} {}", i, logger::Redacted(*text));
            // A text read while another device failed still goes out.
            if (queue->send(std::to_string(i) + ":" + *text, stop) != TextChan::Sent::ok) {
                end.request_stop();
                return;
            }
        }
    };
    {
        std::vector<std::jthread> readers;
        // The jthreads join when this block ends, so failed can be read below without failedLock.
        for (size_t k = 0; k < devices.size(); ++k) readers.emplace_back(read, k);
    }
    if (!failed) return;
    auto& [k, err] = *failed;
    auto& [i, d] = devices[k];
    if (err.text() == hide::asyncio::ErrNotConnected.text()) {
        std::lock_guard l(lock);
        // The other devices keep their indexes: after 1 is removed from 0, 1 and 2, the set holds
        // 0 and 2. After either kind of error this task ends, and Watchers has to start a new one
        // before the set is read again.
        dev.erase(i);
        log.Errorf("Error removed {} {}\n", d->Name(), err);
    } else {
        log.Errorf("Error read from {} {}\n", d->Name(), err);
    }
}

template <class Body>
void Scanners::startReader(Body body) {
    if (cancelReader) {
        log.Debugf("close old reader");
        stopReader();
    }
    log.Debugf("create new reader");
    std::shared_ptr<TextChan> queue = currentQueue();
    std::stop_source stop;
    try {
        // Writes to a page only queue, so a stopped reader ends at once.
        reader = std::thread([stop = stop.get_token(), queue, body] { body(stop, *queue); });
    } catch (const std::exception& e) {
        log.Errorf("Error restart Reader {}", e.what());
        return;
    }
    // Set only once the thread exists, so a failed start leaves cancelReader empty, which means no
    // reader.
    cancelReader = std::move(stop);
}

// A text queued as "0:ABC" reaches the page as "DATA:0:ABC", while ReadDataChan forwards it
// unchanged. With no devices the page gets an error and no reader starts.
void Scanners::ReadData(std::shared_ptr<service::WsConnJson> conn) {
    if (Indexes().empty()) {
        conn->WriteMessage(service::TextMessage, "ERROR Not Found Device");
        return;
    }
    startReader([conn](std::stop_token stop, TextChan& queue) {
        while (auto text = queue.recv(stop)) conn->WriteMessage(service::TextMessage, "DATA:" + *text);
    });
}

void Scanners::ReadDataChan(std::shared_ptr<TextChan> target) {
    startReader([target](std::stop_token stop, TextChan& queue) {
        while (auto text = queue.recv(stop)) {
            // The same stop token covers this send, so a full target queue cannot hold up
            // stopReader; the text in hand is then dropped.
            auto sent = target->send(std::move(*text), stop);
            if (sent == TextChan::Sent::closed) {
                log.Errorf("error on send scanner result {}", "send on closed channel");
                return;
            }
            if (sent == TextChan::Sent::stopped) return;
        }
    });
}

namespace {

Error initScanners() {
    sc = std::make_shared<Scanners>();
    return sc->Init();
}

// An existing set is stopped and started again on its open devices, without a new search;
// BeginScannerChan searches each time. The caller must hold scLock.
Error beginScanner(const std::shared_ptr<service::WsConnJson>& conn) {
    log.Infof("will start scanner");
    if (sc) {
        sc->Stop();
    } else {
        log.Infof("will init scanner");
        if (Error err = initScanners()) {
            conn->WriteMessage(service::TextMessage, "ERROR " + err.text());
            return err;
        }
    }
    log.Infof("will start scanner reader");
    sc->Begin(conn);
    return {};
}

// Expects scLock to be held. Code already under it must call this and not DropScanners, which
// would lock the same non-recursive mutex again.
void dropScanners() {
    if (!sc) return;
    sc->Close();
    sc.reset();
}

// A decimal integer with an optional sign, nothing else.
std::optional<int> parseIndex(std::string_view text) {
    // from_chars accepts a minus but no plus, so the plus is removed here: "+2" gives 2, "-1"
    // gives -1, and "+-1", "2x" or a number too large for int give none.
    bool plus = !text.empty() && text[0] == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text[0] == '-')) return std::nullopt;
    int value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// "SUCCESS", "SUCCESS:2", "FAIL:-1": the prompt to all or to one scanner.
void prompt(service::WsConnJson& conn, const std::string& cmd, const Command& voice) {
    // Without a colon the prompt goes to all scanners, as it does for "FAIL:-1". "FAIL:1:2" and
    // "FAIL:" are each answered with an error, and this check comes before the one for a running
    // set.
    int index = -1;
    if (size_t colon = cmd.find(':'); colon != std::string::npos) {
        if (cmd.find(':', colon + 1) != std::string::npos) {
            conn.WriteMessage(service::TextMessage, "ERROR COMMAND ERROR");
            return;
        }
        auto parsed = parseIndex(std::string_view(cmd).substr(colon + 1));
        if (!parsed) {
            conn.WriteMessage(service::TextMessage, "ERROR COMMAND ERROR OF ID");
            return;
        }
        index = *parsed;
    }
    if (!sc) {
        conn.WriteMessage(service::TextMessage, "ERROR NOT START");
        return;
    }
    sc->Send(index, voice);
}

// scLock is held for the whole command, so commands of several pages run one after another.
// Matching is by prefix for the prompts, and other texts are ignored without a reply.
void command(const std::shared_ptr<service::WsConnJson>& conn, const std::string& cmd) {
    std::lock_guard l(scLock);
    if (cmd == "START") {
        if (Error err = beginScanner(conn)) log.Errorf("Open Scanner failed {} ", err);
    } else if (cmd == "STOP") {
        dropScanners();
    } else if (cmd.starts_with("SUCCESS")) {
        prompt(*conn, cmd, C_VOICE_1);
    } else if (cmd.starts_with("FAIL")) {
        prompt(*conn, cmd, C_VOICE_2);
    } else if (cmd.starts_with("TIMEOUT")) {
        prompt(*conn, cmd, C_VOICE_3);
    }
}

Error scannerConnection(service::WsConnJson* conn, const Error& err, int type, const std::string* msg) {
    // Type -1 reports a connection error rather than a message. Only a close by the peer drops the
    // set; other errors on an open connection leave it running.
    if (type == -1) {
        if (!conn) log.Errorf("ws error : {}", err);
        // a page that closes its socket is done with the scanners
        else if (err == service::ErrClosedByPeer()) DropScanners();
        return {};
    }
    if (type != service::TextMessage || !msg) return {};
    // The command is what fits in 1024 bytes, up to the first zero byte.
    std::string cmd = msg->substr(0, 1024);
    if (size_t zero = cmd.find('\0'); zero != std::string::npos) cmd.resize(zero);
    try {
        command(conn->shared_from_this(), cmd);
    } catch (const std::exception& e) {
        log.Errorf("{}", e.what());
        return Error::make(e.what());
    }
    return {};
}

// With offline_scanner enabled, /scan drops the current set and answers not found instead of
// upgrading.
void scannerHandler(service::Exchange& ex) {
    if (service::HasEnableService("offline_scanner")) {
        DropScanners();
        ex.respond(service::http::status::not_found);
        return;
    }
    ex.Upgrade(scannerConnection, 1024, 4096);
}

}  // namespace

// The returned pointer keeps the set alive after DropScanners, but it is closed by then: Send
// finds no device and Tell does nothing.
std::shared_ptr<Scanners> CurrentScanners() {
    std::lock_guard l(scLock);
    return sc;
}

void DropScanners() {
    std::lock_guard l(scLock);
    dropScanners();
}

Error BeginScanner(std::shared_ptr<service::WsConnJson> conn) {
    std::lock_guard l(scLock);
    return beginScanner(conn);
}

Error BeginScannerChan(std::shared_ptr<TextChan> queue) {
    std::lock_guard l(scLock);
    log.Infof("will start scanner");
    if (sc) {
        sc->Stop();
        // Stop leaves the devices open; releasing the last reference closes them through the
        // destructor, before initScanners opens them again.
        sc.reset();
    }
    if (Error err = initScanners()) return err;
    log.Infof("will start scanner reader");
    sc->BeginChan(std::move(queue));
    return {};
}

void RegisterScannerService() { service::NewService("scanner", "/scan", scannerHandler); }

}  // namespace core
