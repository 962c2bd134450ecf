#include "core/services/database/database_service.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/beast/core/string.hpp>

#include "base/path.h"
#include "base/spin.h"
#include "core/log/logger.h"
#include "core/server/commander.h"
#include "core/server/limits.h"
#include "core/server/registry.h"
#include "core/services/database/db.h"
#include "core/services/database/own_databases.h"
#include "jdoc/write.h"
#include "core/services/manager/manager_service.h"

namespace core {

bool isOwnDatabase(std::string_view name) {
    for (auto own : ownDatabases)
        if (boost::beast::iequals(name, own)) return true;
    return false;
}

namespace {

const Error& fixed(const char* text) { return *new Error(Error::make(text)); }
const Error& errOpened() {
    static const Error& e = fixed("database already opened");
    return e;
}
const Error& errOpenedByOther() {
    static const Error& e = fixed("database already opened by other session");
    return e;
}
const Error& errNotOpened() {
    static const Error& e = fixed("no such database opened,use OPEN first");
    return e;
}
const Error& errOwnDatabase() {
    static const Error& e = fixed("database is kept by the core itself and is not open to pages");
    return e;
}

// Messages of one connection that may wait for its worker, in bytes; a page
// that sends faster waits, as it would for a connection that reads no further.
constexpr std::size_t maxWaitingBytes = std::size_t(64) << 20;
// A page's worker ends after this long without a message that must wait, so
// that many quiet pages do not mean as many threads.
constexpr auto workerLinger = std::chrono::seconds(10);

// client (remote address) -> database name -> its record. The lock is held
// only while the maps are read (shared: every statement looks its name up)
// or changed, never while a statement runs.
// Never destroyed: connection tasks may still release entries while the process exits.
std::shared_mutex& poolLock = *new std::shared_mutex;
auto& dbPool = *new std::map<std::string, std::map<std::string, std::shared_ptr<DB>>>;

bool hasDB(const std::string& name) {
    for (auto& [client, dbs] : dbPool)
        if (dbs.count(name)) return true;
    return false;
}

Error openDB(const std::string& client, const std::string& name, const std::string& pwd,
             const std::shared_ptr<Interrupt>& interrupt) {
    std::lock_guard g(poolLock);
    auto it = dbPool.find(client);
    if (it != dbPool.end() && it->second.count(name)) return errOpened();
    if (hasDB(name)) return errOpenedByOther();
    auto d = std::make_shared<DB>();
    if (auto err = d->Open(name, pwd)) return err;  // touches no file, so fine under the lock
    d->interrupt = interrupt;
    d->keep = true;  // the name's connection, until it is closed
    dbPool[client][name] = std::move(d);
    return {};
}

Result<std::shared_ptr<DB>> lookupDB(const std::string& client, const std::string& name) {
    std::shared_lock g(poolLock);
    auto it = dbPool.find(client);
    if (it == dbPool.end()) return {nullptr, errNotOpened()};
    auto d = it->second.find(name);
    if (d == it->second.end()) return {nullptr, errNotOpened()};
    return {d->second, {}};
}

// Takes the client's record of name out of the pool; the caller releases it
// outside poolLock if it means to close the file now.
std::shared_ptr<DB> takeDB(const std::string& client, const std::string& name) {
    auto it = dbPool.find(client);
    if (it == dbPool.end()) return nullptr;
    auto d = it->second.find(name);
    if (d == it->second.end()) return nullptr;
    auto taken = std::move(d->second);
    it->second.erase(d);
    if (it->second.empty()) dbPool.erase(it);
    return taken;
}

void closeDB(const std::string& client, const std::string& name) {
    std::shared_ptr<DB> d;
    {
        std::lock_guard g(poolLock);
        d = takeDB(client, name);
    }
    if (d) d->Release();
}

Error removeFile(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::remove(base::fsPath(path), ec)) return {};
    return Error::make("remove " + path + ": " + (ec ? ec.message() : std::strerror(ENOENT)));
}

// The file goes under the lock, so that no client can open the name and
// start writing it in between.
Error deleteDB(const std::string& client, const std::string& name) {
    std::lock_guard g(poolLock);
    if (hasDB(name)) return errOpenedByOther();
    // its connection first: an open file cannot be removed on Windows
    if (auto d = takeDB(client, name)) d->Release();
    std::string path = dbPath(name);
    // A journal left by a crash would otherwise be played into a new file of the same name.
    std::error_code ec;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) std::filesystem::remove(base::fsPath(path + suffix), ec);
    forgetLogins(path);
    return removeFile(path);
}

void releaseClient(const std::string& client) {
    std::lock_guard g(poolLock);
    dbPool.erase(client);
}

// A name that stays one file inside dbRoot.
bool plainName(const std::string& name) {
    return name != "." && name != ".." && name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

Error runStatements(service::WsConnJson& conn, const std::string& id, const jdoc::Container& frame, bool exec,
                    Mode mode) {
    const std::string client = conn.RemoteAddr();
    auto name = frame.MustGetString({"name"});
    std::string query;
    if (frame.Exists({"query"})) query = frame.MustGetString({"query"});
    if (name.empty()) return conn.SendErrorResponse(id, ErrCmdFormat());
    if (isOwnDatabase(name)) return conn.SendErrorResponse(id, errOwnDatabase());

    std::vector<std::string> list;
    bool isList = false;
    if (query.empty()) {
        if (!frame.IsArray({"querys"})) return conn.SendErrorResponse(id, ErrCmdFormat());
        isList = true;
        if (exec) {
            list = frame.MustGetStringSlice({"querys"});
        } else {
            // A list with other than texts runs nothing.
            auto [texts, err] = frame.GetStringSlice({"querys"});
            if (!err) list = std::move(texts);
        }
    }
    // A list takes the file's write lock, which may have to wait.
    if (isList && mode == Mode::quick) return ErrWouldWait();
    auto [d, err] = lookupDB(client, name);
    if (err) return conn.SendErrorResponse(id, err);
    auto result = !isList ? d->QueryJSON(query, {}, mode) : exec ? d->ExecsJSON(list) : d->QuerysJSON(list);
    if (result.err == ErrWouldWait()) return result.err;
    // A wrong password keeps no one else from the name.
    if (result.err == ErrNotAuthorized()) closeDB(client, name);
    return SendData(conn, id, std::move(result));
}

// Quick, it runs what cannot wait and answers ErrWouldWait, having done
// nothing, for the rest.
Error command(service::WsConnJson& conn, const std::string& id, const jdoc::Container& frame,
              const std::shared_ptr<Interrupt>& interrupt, Mode mode) {
    const auto cmd = boost::algorithm::to_lower_copy(frame.MustGetString({"cmd"}), std::locale::classic());
    const std::string client = conn.RemoteAddr();
    if (cmd == "open") {
        auto name = frame.MustGetString({"name"});
        auto pwd = frame.MustGetString({"pwd"});
        if (name.empty() || pwd.empty() || !plainName(name)) return conn.SendErrorResponse(id, ErrCmdFormat());
        if (isOwnDatabase(name)) return conn.SendErrorResponse(id, errOwnDatabase());
        if (auto err = openDB(client, name, pwd, interrupt)) return conn.SendErrorResponse(id, err);
        return conn.SendResponseSuccess(id);
    }
    if (cmd == "query" || cmd == "exec") return runStatements(conn, id, frame, cmd == "exec", mode);
    // Closing a file may write it (a checkpoint), deleting one is file work.
    if ((cmd == "close" || cmd == "delete") && mode == Mode::quick) return ErrWouldWait();
    if (cmd == "close") {
        closeDB(client, frame.MustGetString({"name"}));
        return conn.SendResponseSuccess(id);
    }
    if (cmd == "delete") {
        auto name = frame.MustGetString({"name"});
        if (!plainName(name)) return conn.SendErrorResponse(id, ErrCmdFormat());
        if (isOwnDatabase(name)) return conn.SendErrorResponse(id, errOwnDatabase());
        if (auto err = deleteDB(client, name)) return conn.SendErrorResponse(id, err);
        return conn.SendResponseSuccess(id);
    }
    return {};
}

// The command function of the service: open, query, exec, close, delete.
Error databaseCommander(service::WsConnJson& conn, const std::string& id, const jdoc::Container& frame,
                        const std::shared_ptr<Interrupt>& interrupt, Mode mode) {
    try {
        return command(conn, id, frame, interrupt, mode);
    } catch (const FatalError&) {
        return conn.SendErrorResponse(id, ErrCmdFormat());
    }
}

// One page's connection. Its messages are handled one at a time, in arrival
// order: on the I/O thread when nothing is ahead of one and it need not wait
// (a quick command), else on a worker of the page's own, so that the
// connection's read task reads on and sees the connection end while a
// statement still runs. The worker is made when a message must wait and ends
// after workerLinger without one. post and end are called by the read task
// (end also by the core's stop); lock guards waiting, waitingBytes, running,
// full, ended and whether a worker runs (working).
class Client {
public:
    explicit Client(std::shared_ptr<service::WsConnJson> conn) : conn(std::move(conn)) {
        auto commander = [stop = interrupt](Mode mode) {
            return service::WsJdocCommander([stop, mode](service::WsConnJson& c, int, const std::string& id,
                                                         jdoc::Container frame) {
                return databaseCommander(c, id, frame, stop, mode);
            });
        };
        commands = commander(Mode::full);
        quickCommands = commander(Mode::quick);
    }

    // On the I/O thread when there is room; else ErrWouldBlock, and the
    // same message comes again on a handler thread, which waits for room.
    Error post(int type, const std::string& message) {
        std::unique_lock l(lock);
        if (ended) return {};
        if (waiting.empty() && !running) {
            full = false;
            // Nothing of the page's is ahead of it, and nothing can come
            // before it returns: the read task hands over one message at a time.
            l.unlock();
            Error result = quickCommands(conn.get(), {}, type, &message);
            if (!(result == ErrWouldWait())) return result;
            l.lock();
        }
        auto room = [&] { return ended || waiting.empty() || waitingBytes + message.size() <= maxWaitingBytes; };
        if (!room()) {
            if (!full) {
                full = true;
                return service::ErrWouldBlock();
            }
            roomy.wait(l, room);
        }
        full = false;
        if (ended) return {};
        waitingBytes += message.size();
        waiting.emplace_back(type, message);
        queued.store(true, std::memory_order_relaxed);
        if (!working) {
            // One that ended for want of work has returned, or is about to.
            if (worker.joinable()) worker.join();
            worker = std::thread([this] { work(); });
            working = true;
        }
        ready.notify_one();
        return {};
    }

    // Stops the statement that runs, drops what waits, waits for the worker.
    void end() {
        {
            std::lock_guard l(lock);
            ended = true;
            waiting.clear();
            waitingBytes = 0;
        }
        interrupt->stop();
        ready.notify_one();
        roomy.notify_all();
        // No post makes another now that ended is set.
        if (worker.joinable()) worker.join();
    }

private:
    void work() {
        base::Spinner spinner(service::limits::HandlerSpin);
        std::unique_lock l(lock);
        for (;;) {
            running = false;
            if (!spinner.waitFor(
                    l, ready, workerLinger, [&] { return queued.load(std::memory_order_relaxed); },
                    [&] { return ended || !waiting.empty(); })) {
                working = false;
                return;
            }
            if (ended) return;
            auto [type, message] = std::move(waiting.front());
            waiting.pop_front();
            queued.store(!waiting.empty(), std::memory_order_relaxed);
            waitingBytes -= message.size();
            running = true;
            roomy.notify_all();
            l.unlock();
            // As the server does for a handler that fails: the read task then sees the end.
            if (commands(conn.get(), {}, type, &message)) {
                conn->WriteControl(service::CloseMessage, "");
                conn->Close();
            }
            l.lock();
        }
    }

    const std::shared_ptr<service::WsConnJson> conn;
    const std::shared_ptr<Interrupt> interrupt = std::make_shared<Interrupt>();
    service::WsHandlerFunction commands, quickCommands;
    std::mutex lock;
    std::condition_variable ready, roomy;
    std::deque<std::pair<int, std::string>> waiting;
    std::size_t waitingBytes = 0;
    std::atomic<bool> queued{false};  // !waiting.empty(), read without the lock by a worker about to sleep
    bool running = false;  // the worker handles a message
    bool full = false;     // the last message was handed back to come on a handler thread
    bool ended = false;
    bool working = false;
    std::thread worker;
};

// The page connections, each from its start to its end; the lock is shared
// where a message looks its page up. Never destroyed, as dbPool.
std::shared_mutex& clientsLock = *new std::shared_mutex;
auto& clients = *new std::map<service::WsConnJson*, std::shared_ptr<Client>>;

}  // namespace

Error SendData(service::WsConnJson& conn, const std::string& id, Result<std::string> r) {
    if (r.err) return conn.SendErrorResponse(id, r.err);
    // In place: a large result is not copied.
    std::string text = std::move(r.value);
    text.insert(0, "{\"data\":");
    text += ",\"id\":";
    if (auto err = jdoc::AppendJSON(text, jdoc::Value(id))) return conn.SendErrorResponse(id, err);
    text += ",\"status\":true}";
    return conn.WriteRaw(std::move(text), service::TextMessage);
}

Error SendDataInPieces(service::WsConnJson& conn, const std::string& id, const MakePieces& make) {
    std::string idText;
    if (auto err = jdoc::AppendJSON(idText, jdoc::Value(id))) return conn.SendErrorResponse(id, err);
    std::string text = "{\"data\":";
    bool started = false;
    Error sent;  // the connection's, which ends the reply
    auto send = [&](bool fin) {
        sent = started || !fin ? conn.WriteMessagePiece(service::TextMessage, std::move(text), fin)
                               : conn.WriteRaw(std::move(text), service::TextMessage);
        started = true;
        text.clear();
        return sent;
    };
    auto err = make([&](std::string_view piece) {
        text += piece;
        return text.size() < DB::pieceBytes ? Error() : send(false);
    });
    if (sent) return sent;
    if (err && !started) return conn.SendErrorResponse(id, err);
    if (err) {
        // the elements sent, then the error reply's members
        text += "],\"id\":" + idText + ",\"message\":";
        jdoc::AppendJSON(text, jdoc::Value(err.text()));
        text += ",\"status\":false}";
    } else {
        text += ",\"id\":" + idText + ",\"status\":true}";
    }
    return send(true);
}

void DropDBClients() {
    std::map<service::WsConnJson*, std::shared_ptr<Client>> all;
    {
        std::lock_guard g(clientsLock);
        all.swap(clients);
    }
    for (auto& [conn, client] : all) {
        client->end();
        releaseClient(conn->RemoteAddr());  // the client holds the connection
    }
}

void RegisterDBService() {
    auto handler = [](service::WsConnJson* conn, const Error& err, int type, const std::string* message) -> Error {
        if (!conn) return err;
        if (type == 0) {
            auto client = std::make_shared<Client>(std::static_pointer_cast<service::WsConnJson>(conn->shared_from_this()));
            std::lock_guard g(clientsLock);
            clients[conn] = std::move(client);
            return {};
        }
        if (type == -1) {
            // The page has gone: what it still runs is stopped, and its names are released.
            std::shared_ptr<Client> client;
            {
                std::lock_guard g(clientsLock);
                auto it = clients.find(conn);
                if (it != clients.end()) client = std::move(it->second), clients.erase(it);
            }
            if (client) client->end();
            releaseClient(conn->RemoteAddr());
            return err;
        }
        std::shared_ptr<Client> client;
        {
            std::shared_lock g(clientsLock);
            auto it = clients.find(conn);
            if (it != clients.end()) client = it->second;
        }
        if (client && message) return client->post(type, *message);
        return {};
    };
    // A message is answered, or queued for the page's worker, on the I/O thread.
    service::NewWebsocketService("database", "/db", handler, 4096, 4096, service::Blocking::no);
}

}  // namespace core
