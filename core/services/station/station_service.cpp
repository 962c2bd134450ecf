#include "core/services/station/station_service.h"

#include <openssl/rand.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/hex.h"
#include "base/path.h"
#include "core/log/logger.h"
#include "core/log/redact.h"
#include "core/server/commander.h"
#include "core/server/registry.h"
#include "core/services/database/database_service.h"
#include "core/services/database/db.h"
#include "core/services/database/own_databases.h"
#include "core/services/scanner/scanner_service.h"
#include "core/services/station/aes.h"
#include "core/services/station/duration.h"
#include "core/services/station/settings.h"
#include "core/services/station/sign_code.h"
#include "core/services/station/xlsx_export.h"
#include "jdoc/write.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/process.h"

namespace core {

namespace {

const Error ErrCmdFormat = Error::make("command format error");
const Error ErrDBNotOpened = Error::make("db not opened");
const Error ErrMeetingNotOpened = Error::make("meeting not opened");
const Error ErrCodeTimeout = Error::make("code timeout");
const Error ErrDeviceUsed = Error::make("device used by other phone");

const char* const createTables =
    "CREATE TABLE IF NOT EXISTS meetings ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
    " name TEXT NOT NULL,"
    " create_at datetime NOT NULL DEFAULT (datetime('now','localtime')));"
    "CREATE UNIQUE INDEX IF NOT EXISTS uniqueName ON meetings (name ASC);"
    "CREATE TABLE IF NOT EXISTS signs ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,"
    " meeting integer NOT NULL,"
    " name TEXT NOT NULL,"
    " device_id text NOT NULL,"
    " phone TEXT NOT NULL,"
    " tenant TEXT NOT NULL,"
    " sign_in timestamp DEFAULT (datetime('now','localtime')),"
    " sign_off timestamp,"
    " user_id TEXT,"
    " id_card TEXT,"
    " card_type TEXT,"
    " create_time timestamp DEFAULT (datetime('now','localtime')));"
    // The lookups of a sign-in: by phone or by device within a meeting.
    "CREATE INDEX IF NOT EXISTS signsByPhone ON signs (meeting, phone);"
    "CREATE INDEX IF NOT EXISTS signsByDevice ON signs (meeting, device_id)";

// Process state, changed only by commands; the sign-in task reads it per text.
// Never destroyed: the sign-in task may still run while the process exits.
std::mutex& stateLock = *new std::mutex;                          // guards ofs, ch and signInConn
std::shared_ptr<DB>& ofs = *new std::shared_ptr<DB>;              // the station's own database; absent until a command needs it
std::shared_ptr<TextChan>& ch = *new std::shared_ptr<TextChan>;   // the scanned texts for the sign-in task; absent while no sign-in runs
// The connection the running sign-in pushes to; compared, never used.
const service::WsConnJson*& signInConn = *new const service::WsConnJson*(nullptr);
std::atomic<std::int64_t> meeting{-1};
std::atomic<std::int64_t> durNs{0};

std::shared_ptr<DB> currentDB() {
    std::lock_guard l(stateLock);
    return ofs;
}

// A record of the station's file; every confirmed sign-in must outlive a
// crash or a power cut.
Result<std::shared_ptr<DB>> stationDB(bool keep) {
    auto db = std::make_shared<DB>();
    if (auto err = db->Open(std::string(stationDatabase), settings().signDbPassword)) return {nullptr, err};
    db->writeAhead = true;
    db->keep = keep;
    return {db, {}};
}

Result<std::shared_ptr<DB>> openDB() {
    std::lock_guard l(stateLock);
    if (!ofs) {
        auto [db, err] = stationDB(false);
        if (err) return {nullptr, err};
        ofs = db;
    }
    return {ofs, {}};
}

// A JSON value of a command's param list, bound as it came.
DBArg toArg(const jdoc::Container& c) {
    auto v = c.Data();
    switch (v.kind()) {
    case jdoc::Kind::Number: {
        double d = v.Number();
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) return static_cast<std::int64_t>(d);
        return d;
    }
    case jdoc::Kind::String: return v.Text();
    case jdoc::Kind::Bool: return static_cast<std::int64_t>(v.Bool());
    case jdoc::Kind::Null: return nullptr;
    default: return c.Bytes();
    }
}

std::string localTime(const char* format) {
    auto now = std::time(nullptr);
    std::tm tm = platform::localTime(now);
    char text[32];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

jdoc::Container failure(const std::string& message) {
    auto push = jdoc::New();
    push.Set(false, {"status"});
    push.Set(message, {"message"});
    return push;
}

// Queued to the scanner set's writer of that device: a sign-in never waits
// for a device.
void prompt(int index, const Command& command) {
    if (auto set = CurrentScanners()) set->Tell(index, command);
}

void push(service::WsConnJson* conn, jdoc::Container payload) {
    if (conn) conn->SendRaw(std::move(payload));
}

Result<jdoc::Container> crudMeeting(DB& db, const std::string& act, const std::vector<jdoc::Container>& param) {
    std::string shown;
    for (auto& p : param) shown += (shown.empty() ? "" : " ") + p.Bytes();
    log.Tracef("Query {} [{}]", act, shown);
    auto need = [&](size_t n) { return param.size() >= n; };
    if (boost::beast::iequals(act, "edit")) {
        if (!need(2)) return {{}, ErrCmdFormat};
        return db.ExecParam("UPDATE meetings SET name = ? WHERE id = ?", {toArg(param[1]), toArg(param[0])});
    }
    if (boost::beast::iequals(act, "create")) {
        if (!need(1)) return {{}, ErrCmdFormat};
        return db.ExecParam("INSERT INTO meetings (name) VALUES (?)", {toArg(param[0])});
    }
    if (boost::beast::iequals(act, "remove")) {
        if (!need(1)) return {{}, ErrCmdFormat};
        auto [removed, err] = db.ExecParam("DELETE FROM meetings WHERE id = ?", {toArg(param[0])});
        if (err) return {{}, err};
        return db.ExecParam("DELETE FROM signs WHERE meeting = ?", {toArg(param[0])});
    }
    return db.Query(
        "SELECT m.id AS id, m.name AS name, m.create_at AS create_at,"
        " (SELECT COUNT(*) FROM signs s WHERE s.meeting = m.id) AS count FROM meetings m");
}

// Sign acts: remove, and anything else lists the meeting's signs.
Result<jdoc::Container> removeSign(DB& db, const std::vector<jdoc::Container>& param) {
    if (param.size() < 2) return {{}, ErrCmdFormat};
    return db.ExecParam("DELETE FROM signs WHERE meeting = ? AND id = ?", {toArg(param[0]), toArg(param[1])});
}

const char* const signsOfMeeting = "SELECT * FROM signs WHERE meeting = ?";

// The signs of a meeting, the reply sent as the rows are read.
Error sendSigns(service::WsConnJson& conn, const std::string& id, DB& db, const std::vector<jdoc::Container>& param) {
    if (param.empty()) return conn.SendErrorResponse(id, ErrCmdFormat);
    return SendDataInPieces(conn, id, [&](const auto& piece) {
        return db.QueryJSONPieces(signsOfMeeting, {toArg(param[0])}, piece);
    });
}

// 0 a new participant, 1 this phone and device signed in before, 2 one of
// them belongs to another participant.
int partnerStatus(DB& db, std::int64_t mid, const std::string& phone, const std::string& device) {
    // Two index lookups: SQLite would scan the meeting for the OR of both.
    auto [info, err] = db.QueryParam(
        "SELECT COUNT(*) AS total, COUNT(CASE WHEN phone = ?1 AND device_id = ?2 THEN 1 END) AS pair FROM"
        " (SELECT id, phone, device_id FROM signs WHERE meeting = ?3 AND phone = ?1"
        " UNION SELECT id, phone, device_id FROM signs WHERE meeting = ?3 AND device_id = ?2)",
        {phone, device, mid});
    int status = 0;
    if (err) {
        log.Errorf("check device {} {}", info.Bytes(), err);
    } else {
        log.Tracef("info {}", info.Bytes());
        auto [total, terr] = info.Index(0).GetFloat64({"total"});
        auto [pair, perr] = info.Index(0).GetFloat64({"pair"});
        if (terr || perr)
            log.Errorf("out2 {} {}", info.Bytes(), terr ? terr : perr);
        else
            status = total == 0 ? 0 : pair > 0 ? 1 : 2;
    }
    log.Tracef("status {}", status);
    return status;
}

// Scans that one transaction takes at most: the last of a group waits for
// the others' work before it is confirmed.
constexpr std::size_t maxGroup = 64;

// The scans the sign-in task took at once. Their writes go into one
// transaction on the task's connection, a savepoint for each scan, so that
// a group costs one sync; their prompts and pushes wait, in scan order,
// until the commit is durable, so that no sign-in is confirmed before it
// outlives a crash. Used by the sign-in task alone.
class Group {
public:
    explicit Group(service::WsConnJson* conn) : conn(conn) {}

    // One scan's prompt and push (none when missing).
    void reply(int index, const Command& command, jdoc::Container push) {
        replies.push_back({index, command, std::move(push), std::nullopt});
    }
    // One scan's confirmation of signer's write, which turns into a failure
    // when that write is undone.
    void confirm(int index, jdoc::Container push, const std::string& signer) {
        replies.push_back({index, C_VOICE_1, std::move(push), signer});
    }

    // The group's transaction on db, begun by its first writer. A failed
    // begin holds for the rest of the group, so that each scan is not held
    // up by the busy time-out again.
    Error open(DB& db) {
        if (tx || begun) return begun;
        begun = db.Exec("BEGIN IMMEDIATE").err;
        if (!begun) tx = &db;
        return begun;
    }

    // Runs one scan's writes under a savepoint: when write fails, none of
    // them stays, and the group's other writes are kept.
    Error atomically(const std::function<Error()>& write) {
        if (auto err = tx->Exec("SAVEPOINT sign").err) return err;
        Error err = write();
        if (!err) err = tx->Exec("RELEASE sign").err;
        if (!err) return {};
        // SQLite rolls back the whole transaction on some failures (a full
        // disk): then the savepoint is gone, and so is every write before it.
        if (tx->Exec("ROLLBACK TO sign").err) lose(err);
        else tx->Exec("RELEASE sign");
        return err;
    }

    // Commits, then prompts and pushes in scan order.
    void settle() {
        if (tx) {
            if (auto err = tx->Exec("COMMIT").err) {
                log.Errorf("commit of the sign-ins failed: {}", err);
                lose(err);
            }
            tx = nullptr;
        }
        for (auto& r : replies) {
            prompt(r.index, r.command);
            if (r.push) push(conn, r.push);
        }
        replies.clear();
        begun = {};
    }

private:
    // The transaction is gone: the writes it held are not confirmed.
    void lose(const Error& err) {
        tx->Exec("ROLLBACK");
        tx = nullptr;
        for (auto& r : replies)
            if (r.signer) r = {r.index, C_VOICE_2, failure(*r.signer + " 签到失败,系统故障" + err.text()), std::nullopt};
    }

    struct Reply {
        int index;
        Command command;
        jdoc::Container push;
        std::optional<std::string> signer;  // whose write this reply confirms
    };
    service::WsConnJson* conn;
    DB* tx = nullptr;  // the open transaction's database; null when none is open
    Error begun;       // why the group's transaction could not begin
    std::vector<Reply> replies;
};

// Records the sign of one decoded code read by scanner index into the group,
// on the sign-in task's own connection (own), made once the station's file
// is open.
Error newSign(Group& group, int index, const std::vector<std::string>& f, std::int64_t t, std::shared_ptr<DB>& own) {
    if (!currentDB()) return ErrDBNotOpened;
    if (!own) {
        auto [made, err] = stationDB(true);
        if (err) return err;
        own = made;
    }
    DB& db = *own;
    auto mid = meeting.load();
    if (mid == -1) return ErrMeetingNotOpened;

    auto now = std::chrono::system_clock::now() - std::chrono::nanoseconds(durNs.load());
    auto oldest = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (oldest > t) {
        group.reply(index, C_VOICE_3, failure(f[0] + " 签到失败,二维码过期"));
        return ErrCodeTimeout;
    }

    jdoc::Container rows;
    Error err = group.open(db);
    if (!err) {
        int status = partnerStatus(db, mid, f[5], f[3]);
        if (status == 2) {
            group.reply(index, C_VOICE_2, failure(f[0] + " 签到失败,该设备已经被不同帐号使用签到"));
            return ErrDeviceUsed;
        }
        err = group.atomically([&] {
            auto written = status == 0
                ? db.ExecParam("INSERT INTO signs (meeting, name, device_id, phone, tenant, user_id, id_card, card_type)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                               {mid, f[0], f[3], f[5], f[4], f[6], f[2], f[1]})
                : db.ExecParam("UPDATE signs SET sign_off = ? WHERE meeting = ? AND name = ? AND phone = ?",
                               {localTime("%Y-%m-%dT%H:%M:%SZ"), mid, f[0], f[5]});
            if (written.err) return written.err;
            auto read = db.QueryParam("SELECT * FROM signs WHERE meeting = ? AND name = ? AND phone = ?", {mid, f[0], f[5]});
            rows = read.value;
            return read.err;
        });
    }
    if (err) {
        group.reply(index, C_VOICE_2, failure(f[0] + " 签到失败,系统故障" + err.text()));
        return Error::make("internal error " + err.text());
    }
    auto ok = jdoc::New();
    ok.Set(true, {"status"});
    ok.Set(rows.Data(), {"data"});
    group.confirm(index, ok, f[0]);
    return {};
}

// One text of the scanner set: "index:payload".
void handleScan(Group& group, const std::string& text, std::shared_ptr<DB>& own) {
    auto colon = text.find(':');
    std::string head = text.substr(0, colon);
    std::string payload = colon == std::string::npos ? "" : text.substr(colon + 1);
    int index = -1;
    try {
        size_t used = 0;
        index = std::stoi(head, &used);
        if (used != head.size()) throw std::invalid_argument(head);
    } catch (const std::exception& e) {
        log.Errorf("parse device id of {} error {}", logger::Redacted(text), e.what());
        index = -1;
    }
    if (index == -1) return group.reply(-1, C_VOICE_2, {});
    auto decodeFailed = [&] { group.reply(index, C_VOICE_2, failure("解码失败,二维码异常")); };
    auto [decoded, err] = DecodeErr(payload, settings().codeAlphabet);
    if (err) {
        log.Errorf("error decode data {} {}", logger::Redacted(payload), err);
        return decodeFailed();
    }
    std::vector<std::string> fields;
    boost::algorithm::split(fields, decoded, [](char c) { return c == '|'; });
    if (fields.size() != 8) {
        log.Errorf("error code {} ", logger::Redacted(decoded));
        return decodeFailed();
    }
    // A time that is no 32-bit integer is a code that failed to decode, so
    // that the participant learns of it.
    std::int64_t t = 0;
    try {
        size_t used = 0;
        long long v = std::stoll(fields[7], &used);
        if (used != fields[7].size() || v < INT32_MIN || v > INT32_MAX) throw std::out_of_range(fields[7]);
        t = v;
    } catch (const std::exception&) {
        log.Errorf("error code {} ", logger::Redacted(decoded));
        return decodeFailed();
    }
    if (auto serr = newSign(group, index, fields, t, own)) log.Debugf("sign of {} ended: {}", fields[0], serr);
}

// The sign-in task: the texts of queue, a group of those waiting at a time,
// until it is closed.
void offlineProcess(std::shared_ptr<TextChan> queue, std::shared_ptr<service::WsConnJson> conn) {
    std::shared_ptr<DB> own;
    Group group(conn.get());
    for (;;) {
        auto texts = queue->recvQueued(maxGroup);
        if (texts.empty()) return;
        for (auto& text : texts) handleScan(group, text, own);
        group.settle();
    }
}

void endSignIn() {
    std::lock_guard l(stateLock);
    if (ch) ch->close();
    ch.reset();
    signInConn = nullptr;
}

// A sign-in pushes to its page's connection: once that is gone nobody sees
// the signs, so the sign-in ends and the scanners go dark.
void connectionGone(const service::WsConnJson* conn) {
    {
        std::lock_guard l(stateLock);
        if (!ch || signInConn != conn) return;
        ch->close();
        ch.reset();
        signInConn = nullptr;
    }
    log.Infof("the sign-in's connection is gone: scanning stops");
    DropScanners();
}

Error start(service::WsConnJson& conn, const jdoc::Container& frame) {
    auto [mid, merr] = frame.GetInt64({"meeting"});
    auto [dur, derr] = frame.GetString({"dur"});
    if (merr || derr) return ErrCmdFormat;
    auto [d, perr] = ParseDuration(dur);
    if (perr) {
        durNs = 0;
        return ErrCmdFormat;
    }
    meeting = mid;
    durNs = d.count();
    // Room for a group: the scans that come while one group is written are
    // taken together.
    auto queue = std::make_shared<TextChan>(maxGroup);
    {
        std::lock_guard l(stateLock);
        if (ch) ch->close();
        ch = queue;
        signInConn = &conn;
    }
    std::thread(offlineProcess, queue, std::static_pointer_cast<service::WsConnJson>(conn.shared_from_this())).detach();
    if (auto err = BeginScannerChan(queue)) {
        log.Errorf("Open Scanner failed {} ", err);
        return err;
    }
    return {};
}

// The export file ./export/<nanoseconds>.bin of a meeting, for its user only:
// it holds the participants' names, card numbers and phones.
Result<std::string> writeExport(std::int64_t meetingId) {
    std::error_code ec;
    const std::string cwd = base::utf8Of(std::filesystem::current_path(ec));
    if (ec) return {{}, Error::make("export folder: " + ec.message())};
    const std::string name = service::NewFrameId() + ".bin";
    const std::string path = cwd + "/export/" + name;
    if (auto err = platform::makeFoldersBelow(cwd, {"export"}, 0700)) return {{}, err};
    auto [file, err] = platform::createBelow(cwd, {"export", name}, 0600);
    if (err) return {{}, Error::make("write " + path + ": " + err.text())};
    Error werr;  // of the file; any other error is the list's
    Error lerr = encodeList(meetingId, [&](std::string_view piece) {
        werr = file.write(piece.data(), piece.size());
        return werr;
    });
    if (auto cerr = file.close(); !werr) werr = cerr;
    if (lerr || werr) {
        std::filesystem::remove(base::fsPath(path), ec);  // no file of half a list
        return {{}, werr ? Error::make("write " + path + ": " + werr.text()) : lerr};
    }
    return {path, {}};
}

// Shows a written export in the file manager a second later, off this task.
void revealLater(const std::string& path) {
    std::thread([path] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto rerr = platform::revealFile(path);
        log.Tracef("cmd {} {}", path, rerr ? rerr.text() : "<nil>");
    }).detach();
}

Result<std::vector<jdoc::Container>> paramList(const jdoc::Container& frame) {
    if (!frame.IsArray({"param"})) return {{}, ErrCmdFormat};
    return frame.Search({"param"}).Children();
}

// Hands the sign list's text to piece, written straight from the rows' JSON
// texts, in pieces of about DB::pieceBytes that end between two records.
Error writeSignList(std::int64_t meetingId, const PieceFunc& piece) {
    auto db = currentDB();
    if (!db) return ErrDBNotOpened;
    // A record's members in the order of their keys: the row's columns but
    // the two times, and signDate; each "{" or "," with its key, and the
    // column it takes (none for signDate).
    std::vector<std::pair<std::string, std::optional<std::size_t>>> members;
    std::size_t signIn = 0, signOff = 0;
    std::string out = "[";
    bool first = true;
    auto err = db->EachRow(
        "SELECT s.device_id AS deviceId, m.id AS meetingId, m.name AS meetingName, s.name AS realName,"
        " '0' AS isRetroactive, s.tenant AS tenantName, s.id_card AS idCard, s.sign_in AS signIn,"
        " s.sign_off AS signOff, s.id AS id, s.card_type AS cardType, s.user_id AS userId, s.phone AS phone"
        " FROM signs s JOIN meetings m ON m.id = s.meeting WHERE s.meeting = ? ORDER BY s.name DESC",
        {meetingId}, [&](const TextRow& row) -> Error {
            if (members.empty()) {
                std::vector<std::pair<std::string, std::optional<std::size_t>>> named{{"signDate", std::nullopt}};
                for (std::size_t k = 0; k < row.keys.size(); ++k) {
                    if (row.keys[k] == "signIn") signIn = k;
                    else if (row.keys[k] == "signOff") signOff = k;
                    else named.emplace_back(row.keys[k], k);
                }
                std::sort(named.begin(), named.end());
                for (auto& [key, column] : named) {
                    jdoc::TextWriter w(members.empty() ? "{" : ",");
                    w.text(key);
                    w.raw(":");
                    members.emplace_back(w.take(), column);
                }
            }
            // A time comes as a date text or as Base64, a JSON string without
            // escapes: its "T" and "Z" are rewritten in the text itself. A
            // time that is no string gives null.
            for (std::size_t time : {signIn, signOff}) {
                std::string_view date = row.values[time];
                const bool text = date.starts_with('"');
                if (time == signOff && !text) break;
                if (!first) out += ',';
                first = false;
                for (auto& [key, column] : members) {
                    out += key;
                    if (column) out += row.values[*column];
                    else if (!text) out += "null";
                    else
                        for (std::size_t at = 0; at < date.size();) {
                            const std::size_t stop = std::min(date.find_first_of("TZ", at), date.size());
                            out.append(date.substr(at, stop - at));
                            if (stop < date.size() && date[stop] == 'T') out += ' ';
                            at = stop + 1;
                        }
                }
                out += '}';
            }
            if (out.size() < DB::pieceBytes) return {};
            auto err = piece(out);
            out.clear();
            return err;
        });
    if (err) return err;
    out += ']';
    return piece(out);
}

}  // namespace

Error offlineScannerCommander(service::WsConnJson& conn, int, const std::string& id, jdoc::Container frame) {
    auto [cmd, cerr] = frame.GetString({"cmd"});
    if (cerr) return conn.SendErrorResponse(id, ErrCmdFormat);
    auto reply = [&](Result<jdoc::Container> r) {
        return r.err ? conn.SendErrorResponse(id, r.err) : conn.SendResponseDone(id, r.value);
    };

    if (boost::beast::iequals(cmd, "init")) {
        auto [db, err] = openDB();
        if (!err) {
            auto created = db->Exec(createTables);
            err = created.err;
            if (!err) log.Tracef("create database:{}", created.value.Bytes());
        }
        if (err) {
            log.Errorf("error init offline db {}", err);
            return conn.SendErrorResponse(id, err);
        }
        return conn.SendResponseSuccess(id);
    }
    if (boost::beast::iequals(cmd, "meeting") || boost::beast::iequals(cmd, "sign")) {
        auto [act, aerr] = frame.GetString({"act"});
        auto [param, perr] = paramList(frame);
        if (aerr || perr) return conn.SendErrorResponse(id, ErrCmdFormat);
        auto db = currentDB();
        if (!db) return conn.SendErrorResponse(id, ErrDBNotOpened);
        if (!boost::beast::iequals(cmd, "sign")) return reply(crudMeeting(*db, act, param));
        return act == "remove" ? reply(removeSign(*db, param)) : sendSigns(conn, id, *db, param);
    }
    if (boost::beast::iequals(cmd, "start")) {
        auto err = start(conn, frame);
        return err ? conn.SendErrorResponse(id, err) : conn.SendResponseSuccess(id);
    }
    if (boost::beast::iequals(cmd, "stop")) {
        endSignIn();
        DropScanners();
        return conn.SendResponseSuccess(id);
    }
    if (boost::beast::iequals(cmd, "export")) {
        auto [act, aerr] = frame.GetString({"act"});
        auto [mid, merr] = frame.GetInt64({"param"});
        if (aerr || merr) return conn.SendErrorResponse(id, ErrCmdFormat);
        if (!boost::beast::iequals(act, "file"))
            return SendDataInPieces(conn, id, [&](const auto& piece) { return writeSignList(mid, piece); });
        auto [path, werr] = writeExport(mid);
        if (werr) return conn.SendErrorResponse(id, werr);
        revealLater(path);
        auto result = jdoc::New();
        result.Set(path, {"file"});
        return conn.SendResponseDone(id, result);
    }
    if (boost::beast::iequals(cmd, "excel")) {
        auto [mid, merr] = frame.GetInt64({"param"});
        if (merr) return conn.SendErrorResponse(id, ErrCmdFormat);
        auto db = currentDB();
        if (!db) return conn.SendErrorResponse(id, ErrDBNotOpened);
        std::error_code ec;
        const std::string cwd = base::utf8Of(std::filesystem::current_path(ec));
        if (ec) return conn.SendErrorResponse(id, Error::make("export folder: " + ec.message()));
        auto [path, err] = ExportXlsx(*db, mid, cwd, [&] { return db->QueryParam(signsOfMeeting, {mid}); });
        if (err) return conn.SendErrorResponse(id, err);
        revealLater(path);
        auto result = jdoc::New();
        result.Set(path, {"file"});
        return conn.SendResponseDone(id, result);
    }
    return {};
}


Error encodeList(std::int64_t meetingId, const std::function<Error(std::string_view)>& write) {
    unsigned char uuid[16];
    RAND_bytes(uuid, sizeof uuid);
    uuid[6] = (uuid[6] & 0x0F) | 0x40;  // version 4
    uuid[8] = (uuid[8] & 0x3F) | 0x80;  // RFC 4122 variant
    // the first 16 digits of the UUID's text
    std::string key = base::hexEncode(std::string_view(reinterpret_cast<const char*>(uuid), 8));
    // The list is encrypted and written as it is read, never held whole.
    std::string out = key;
    AesStream stream(key, out);
    auto err = writeSignList(meetingId, [&](std::string_view text) {
        stream.add(text);
        auto written = write(out);
        out.clear();
        return written;
    });
    if (err) return err;
    stream.finish();
    return write(out);
}

void RegisterOfflineScannerService(bool enabled) {
    log.Tracef("offline scanner init status {}", enabled);
    auto commander = service::WsJdocCommander(offlineScannerCommander);
    // a read error or a handler error ends the connection
    auto handler = [commander](service::WsConnJson* conn, const Error& err, int type, const std::string* message) {
        Error result = commander(conn, err, type, message);
        if (conn && (type == -1 || result)) connectionGone(conn);
        return result;
    };
    service::RegisterService(service::NewWebsocketService("offline_scanner", "/offscan", handler, 1024, 4096));
    if (!enabled) {
        log.Tracef("will turn off offline_scanner {}", service::ServiceStatus("offline_scanner") == 1);
        service::DisableService("offline_scanner");
        log.Tracef("after turn off offline_scanner {}", service::ServiceStatus("offline_scanner") == 1);
    }
}

}  // namespace core
