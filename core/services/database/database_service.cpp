#include "core/services/database/database_service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>

#include "core/server/commander.h"
#include "core/server/registry.h"
#include "core/api/core.h"
#include "core/services/database/db.h"
#include "core/api/lifecycle.h"
#include "core/services/manager/manager_service.h"

namespace core {
namespace {

const Error errOpened = Error::make("database already opened");
const Error errOpenedByOther = Error::make("database already opened by other session");
const Error errNotOpened = Error::make("no such database opened,use OPEN first");

// client (remote address) -> database name -> its record. The lock is held
// only while the maps are read or changed, never while a statement runs.
// Never destroyed: connection tasks may still release entries while the process exits.
std::mutex& poolLock = *new std::mutex;
auto& dbPool = *new std::map<std::string, std::map<std::string, std::shared_ptr<DB>>>;

bool hasDB(const std::string& name) {
    for (auto& [client, dbs] : dbPool)
        if (dbs.count(name)) return true;
    return false;
}

Error openDB(const std::string& client, const std::string& name, const std::string& pwd) {
    std::lock_guard g(poolLock);
    auto it = dbPool.find(client);
    if (it != dbPool.end() && it->second.count(name)) return errOpened;
    if (hasDB(name)) return errOpenedByOther;
    auto d = std::make_shared<DB>();
    if (auto err = d->Open(name, pwd)) return err;  // touches no file, so fine under the lock
    dbPool[client][name] = std::move(d);
    return {};
}

Result<std::shared_ptr<DB>> lookupDB(const std::string& client, const std::string& name) {
    std::lock_guard g(poolLock);
    auto it = dbPool.find(client);
    if (it == dbPool.end()) return {nullptr, errNotOpened};
    auto d = it->second.find(name);
    if (d == it->second.end()) return {nullptr, errNotOpened};
    return {d->second, {}};
}

void closeDB(const std::string& client, const std::string& name) {
    std::lock_guard g(poolLock);
    auto it = dbPool.find(client);
    if (it == dbPool.end()) return;
    it->second.erase(name);
    if (it->second.empty()) dbPool.erase(it);
}

Error removeFile(const std::string& path) {
    if (std::remove(path.c_str()) == 0) return {};
    return Error::make("remove " + path + ": " + std::strerror(errno));
}

// The file goes under the lock, so that no client can open the name and
// start writing it in between.
Error deleteDB(const std::string& client, const std::string& name) {
    std::lock_guard g(poolLock);
    if (hasDB(name)) return errOpenedByOther;
    auto it = dbPool.find(client);
    if (it != dbPool.end()) {
        it->second.erase(name);
        if (it->second.empty()) dbPool.erase(it);
    }
    std::string path = dbPath(name);
    // A journal left by a crash would otherwise be played into a new file of the same name.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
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

Error reply(service::WsConnJson& conn, const std::string& id, Result<jdoc::Container> r) {
    if (r.err) return conn.SendErrorResponse(id, r.err);
    auto out = jdoc::New();
    out.Set(r.value.Data(), {"data"});
    out.Set(true, {"status"});
    return conn.SendResponse(id, out);
}

Error runStatements(service::WsConnJson& conn, const std::string& id, const jdoc::Container& frame, bool exec) {
    const std::string client = conn.RemoteAddr();
    auto name = frame.MustGetString({"name"});
    std::string query;
    if (frame.Exists({"query"})) query = frame.MustGetString({"query"});
    if (name.empty()) return conn.SendErrorResponse(id, ErrCmdFormat());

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
    auto [d, err] = lookupDB(client, name);
    if (err) return conn.SendErrorResponse(id, err);
    if (!isList) return reply(conn, id, d->Query(query));
    return reply(conn, id, exec ? d->Execs(list) : d->Querys(list));
}

Error command(service::WsConnJson& conn, const std::string& id, const jdoc::Container& frame) {
    const auto cmd = boost::algorithm::to_lower_copy(frame.MustGetString({"cmd"}), std::locale::classic());
    const std::string client = conn.RemoteAddr();
    if (cmd == "open") {
        auto name = frame.MustGetString({"name"});
        auto pwd = frame.MustGetString({"pwd"});
        if (name.empty() || pwd.empty() || !plainName(name)) return conn.SendErrorResponse(id, ErrCmdFormat());
        if (auto err = openDB(client, name, pwd)) return conn.SendErrorResponse(id, err);
        return conn.SendResponseSuccess(id);
    }
    if (cmd == "query" || cmd == "exec") return runStatements(conn, id, frame, cmd == "exec");
    if (cmd == "close") {
        closeDB(client, frame.MustGetString({"name"}));
        return conn.SendResponseSuccess(id);
    }
    if (cmd == "delete") {
        auto name = frame.MustGetString({"name"});
        if (!plainName(name)) return conn.SendErrorResponse(id, ErrCmdFormat());
        if (auto err = deleteDB(client, name)) return conn.SendErrorResponse(id, err);
        return conn.SendResponseSuccess(id);
    }
    return {};
}

}  // namespace

Error databaseCommander(service::WsConnJson& conn, int, const std::string& id, jdoc::Container frame) {
    try {
        return command(conn, id, frame);
    } catch (const FatalError&) {
        return conn.SendErrorResponse(id, ErrCmdFormat());
    }
}

void RegisterDBService() {
    auto commands = service::WsJdocCommander(databaseCommander);
    // A client's names are released when its connection ends, so that a page
    // that reloads can open them again.
    auto handler = [commands](service::WsConnJson* conn, const Error& err, int type, const std::string* message) {
        Error result = commands(conn, err, type, message);
        if (conn && (type == -1 || result)) releaseClient(conn->RemoteAddr());
        return result;
    };
    service::NewWebsocketService("database", "/db", handler, 4096, 4096);
}

}  // namespace core

extern "C" void coreUseDBServer(void) {
    core::waitInit();
    core::log.Debugf("will enable db service");
    core::RegisterDBService();
}
