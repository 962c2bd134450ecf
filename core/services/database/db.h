#pragma once
// DB: one named SQLite database file in dbRoot, guarded by a user name and a
// password (see db_auth.h).
//
//   core::DB d;
//   d.Open("orders", password);                      // no file is touched yet
//   d.Execs({"CREATE TABLE IF NOT EXISTS o(id INTEGER PRIMARY KEY, name TEXT)"});
//   auto [rows, err] = d.QueryParam("SELECT * FROM o WHERE id=?", {std::int64_t(7)});
//   // rows: [{"id":7,"name":"..."}]
//
// The first operation on a file without users makes Name its administrator
// with pwd as password. On a file with users, wrong credentials make every
// operation fail with "not authorized".
//
// Every operation opens a connection of its own, runs, and closes it (and any
// statement) before it returns, on every way out; such a DB may be used by
// several threads at once. A DB that keeps its connection (keep) opens it on
// its first operation and holds it, opening and logging in again when the
// file at Path is no longer the one it opened (replaced or removed); its
// operations then run one at a time, keptLock guarding kept and keptFile.
// A quick operation (QueryJSON with Mode::quick) never waits: it runs only
// what it can finish at once, and hands back ErrWouldWait, having changed
// nothing, for the caller to run the same again as a full one elsewhere.
// Windows lets no one remove, rename or replace a file that is open: whoever
// means to do that to a kept DB's file calls Release first.
// Two writers on one file wait for each other up to a busy time-out. A new
// file is made for its user only (mode 0600), and so are its journals.
//
// A text of several statements runs them all, in order, in one transaction
// of its own (so that it never takes effect in part), and may not begin or
// end a transaction itself; a text of one statement runs as it is.
//
// Limits: one value (text or blob, made or read) of at most maxValueBytes;
// one result of at most maxResultBytes as JSON text. Either refused with an
// error that says so, whatever the statement returns.
//
// Results are jdoc documents in which, as in any JSON text read back, every
// number is a double. Row values map as follows (declared types compared upper-cased):
//   INTEGER  number; true/false (> 0) in a BOOLEAN column; an RFC 3339 text in
//            a DATE, DATETIME or TIMESTAMP column (seconds since 1970, or
//            milliseconds when the magnitude exceeds 10^12)
//   REAL     number; a non-finite one fails the operation
//   TEXT     a string in a TEXT column and in an untyped column named "name",
//            "type" or "isRetroactive"; an RFC 3339 text in a date column;
//            otherwise the bytes as Base64
//   BLOB     Base64; the bytes as a string in the columns named above
//   NULL     null
// Strings that are not valid UTF-8 get U+FFFD for each bad byte.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/services/database/db_auth.h"
#include "jdoc/container.h"
#include "base/error.h"

namespace core {

// The folder of the database files, absolute; the core's start-up sets it
// before any service runs, tests may point it elsewhere between operations.
extern std::string dbRoot;

// The file of the database name: dbRoot + name + ".cache".
std::string dbPath(const std::string& name);

inline constexpr int maxValueBytes = 32 << 20;
// The HTTP body limit; a value at its largest still fits as Base64.
inline constexpr std::size_t maxResultBytes = std::size_t(64) << 20;

// "not authorized": the credentials do not match the file's user. Nothing ran.
const Error& ErrNotAuthorized();
// "interrupted": the operation was stopped from another thread.
const Error& ErrInterrupted();
// "would wait": a quick operation could not finish at once (a lock to wait
// for, a file to open or log in to, more than its budget); nothing took effect.
const Error& ErrWouldWait();

// How an operation may run. A quick one takes the kept connection only when
// it is free and its file unchanged, never waits for a file's lock, and runs
// only a text of one statement that reads and yields rows, outside a
// transaction, stopped past its budget: stopping such a statement is harmless.
enum class Mode { full, quick };
// A quick operation's budget, counted rather than timed so that a busy
// machine does not turn work away half done: steps of SQLite's machine, and
// text and blob bytes read (what writing the reply costs). Either is a
// millisecond or so, what it may take of a thread that serves others too.
inline constexpr int quickSteps = 100'000;
inline constexpr std::size_t quickBytes = 1 << 20;

// Stops the operations of one owner (a page's connection) from another
// thread: the statement that runs stops at once, and every later operation
// fails at once, with ErrInterrupted. Thread-safe; lock guards running and
// stopped.
class Interrupt {
public:
    void stop();

private:
    friend class DBConnection;
    std::mutex lock;
    void* running = nullptr;  // the sqlite3 connection of the operation that runs
    // Also read, without the lock, between the steps of a statement.
    std::atomic<bool> stopped{false};
};

// Raw bytes bound as a BLOB.
struct Blob {
    std::string bytes;
};

// A value bound to a "?" placeholder.
using DBArg = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

class DBConnection;

// What tells one file from another at the same path (not its content).
struct FileId {
    unsigned long long device = 0, inode = 0;
    bool operator==(const FileId&) const = default;
};
// The file at path now; nullopt when there is none.
std::optional<FileId> fileIdentity(const std::string& path);

// One row of a result as its page gets it: an object, valid only during the
// call it is handed to.
using Row = jdoc::Value;

// One row of a result as JSON text, for writers of a text of their own: the
// keys of its columns in ascending order, as a Row has them, and the JSON
// text of each one's value, valid only during the call it is handed to.
struct TextRow {
    const std::vector<std::string>& keys;
    const std::vector<std::string_view>& values;
};
using TextRowFunc = std::function<Error(const TextRow& row)>;
// Takes the next piece of a result's text.
using PieceFunc = std::function<Error(std::string_view piece)>;

struct DB {
    DB();
    ~DB();

    std::string Name;  // the database name; also its user name
    std::string Path;  // dbPath(Name)
    std::string pwd;   // the password given at Open
    // Set by the owner before the first operation, when it may stop them.
    std::shared_ptr<Interrupt> interrupt;
    // Set before the first operation: one connection held between operations.
    bool keep = false;
    // Set before the first operation: the file keeps a write-ahead log that
    // every commit syncs once, so that a commit outlives a crash or a power
    // cut at the cost of one sync (and a checkpoint now and then).
    bool writeAhead = false;

    // Sets Name, pwd and Path. Touches no file: the file is made (and its
    // first user set) by the first operation that runs a statement.
    Error Open(const std::string& name, const std::string& password);

    // Runs every statement of sql (separated by ";") in order. The result is
    // {"LastInsertId": n, "RowsAffected": n} of the last one.
    Result<jdoc::Container> Exec(const std::string& sql);
    // As Exec; the statements take the arguments for their placeholders in
    // order. The number of arguments must match the placeholders.
    Result<jdoc::Container> ExecParam(const std::string& sql, const std::vector<DBArg>& args);

    // Runs every statement of sql in order; the result is the list of the
    // last one's row objects (possibly empty).
    Result<jdoc::Container> Query(const std::string& sql);
    Result<jdoc::Container> QueryParam(const std::string& sql, const std::vector<DBArg>& args);

    // One transaction over the list: per statement, in order, its list of rows
    // (Querys) or its counts object (Execs). On the first failure the
    // transaction is rolled back, so no statement of the list takes effect.
    Result<jdoc::Container> Querys(const std::vector<std::string>& sqls);
    Result<jdoc::Container> Execs(const std::vector<std::string>& sqls);

    // As QueryParam, Querys and Execs, the result as JSON text, written as
    // the rows are read: no document is made.
    Result<std::string> QueryJSON(const std::string& sql, const std::vector<DBArg>& args = {},
                                  Mode mode = Mode::full);
    Result<std::string> QuerysJSON(const std::vector<std::string>& sqls);
    Result<std::string> ExecsJSON(const std::vector<std::string>& sqls);
    // As QueryJSON, the text handed to piece as it is written, in order, in
    // pieces of about pieceBytes that end between two rows, so that no more
    // is held; an error of piece ends the operation with it. After an error
    // the pieces given are the text's start, up to a row's end.
    Error QueryJSONPieces(const std::string& sql, const std::vector<DBArg>& args,
                          const PieceFunc& piece);
    static constexpr std::size_t pieceBytes = 64 << 10;
    // As QueryParam, each row handed to row as it is read, as JSON text
    // written straight from the statement; an error of row ends the operation
    // with it.
    Error EachRow(const std::string& sql, const std::vector<DBArg>& args, const TextRowFunc& row);

    // The size of the last result as JSON text: the room made for the next.
    std::atomic<std::size_t> textBytes{0};

    // Closes the kept connection, after the operation that uses it; the next
    // operation opens the file again. Any thread.
    void Release();

private:
    friend class DBOperation;
    std::mutex keptLock;
    std::unique_ptr<DBConnection> kept;
    FileId keptFile;
};

}  // namespace core
