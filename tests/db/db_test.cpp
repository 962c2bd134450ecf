// The DB record directly on SQLite files in a temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/services/database/db.h"
#include "db_fixture.h"

namespace fs = std::filesystem;
using core::DB;

namespace {

// A raw connection that bypasses the DB layer, to see and change what is stored.
struct Raw {
    // Null until the constructor opens it. The destructor may close it either way, since
    // sqlite3_close accepts null.
    sqlite3* db = nullptr;
    // With busyMs, a writer that waits for the other, as the DB layer's do.
    explicit Raw(const std::string& path, int busyMs = 0) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // A time-out of 0 turns waiting off: a statement that meets another connection's lock
        // fails at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db, busyMs);
    }
    ~Raw() { sqlite3_close(db); }
    // Runs every statement in the text and returns the error message, or "" when all succeed. Rows
    // are dropped, and statements before a failing one keep their effect unless the text opened a
    // transaction. The message is copied before sqlite3_free because SQLite allocated it.
    std::string exec(const std::string& sql) {
        char* msg = nullptr;
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
        std::string err = msg ? msg : "";
        sqlite3_free(msg);
        return err;
    }
    // The first column of the first row as text, or "<none>".
    std::string one(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW) {
            auto p = static_cast<const char*>(sqlite3_column_blob(st, 0));
            out.assign(p ? p : "", sqlite3_column_bytes(st, 0));
        }
        // Must run on every path: sqlite3_close refuses to close a connection that still has
        // statements.
        sqlite3_finalize(st);
        return out;
    }
};

// Gives each test a record named "t" with the password "secret" in a folder of its own. The base
// SetUp has to run first, because Open takes the path from dbRoot, and the base TearDown last,
// because it deletes the folder.
class DBTest : public TempRoot {
protected:
    void SetUp() override {
        TempRoot::SetUp();
        ASSERT_FALSE(d.Open("t", "secret"));
    }
    void TearDown() override {
        d.Release();  // Windows removes no open file
        TempRoot::TearDown();
    }
    // Unwraps a result. An error marks the test as failed but does not stop it, so the caller goes
    // on with whatever value the result holds.
    std::string ok(Result<jdoc::Container> r) {
        EXPECT_FALSE(r.err) << r.err.text();
        return r.value.Bytes();
    }
    std::string ok(Result<std::string> r) {
        EXPECT_FALSE(r.err) << r.err.text();
        return r.value;
    }
    // The rows as a document and as the text written while they are read: the same.
    std::string rows(const std::string& sql) {
        // The statement runs twice, once by each method, so pass reads here: a write would be
        // applied two times.
        auto text = ok(d.QueryJSON(sql));
        EXPECT_EQ(ok(d.Query(sql)), text) << sql;
        return text;
    }
    // By default each operation opens a connection of its own. Tests that need one connection
    // across operations set d.keep.
    DB d;
};

TEST_F(DBTest, OpenTouchesNoFile) {
    EXPECT_EQ(d.Path, root + "t.cache");
    // Drops the trailing separator of the folder. dbPath must still give the same path, so it has
    // to put the separator in when dbRoot lacks one.
    core::dbRoot.pop_back();
    EXPECT_EQ(core::dbPath("t"), d.Path);
    core::dbRoot = root;
    // Up to here the path has only been computed. The first operation creates the file, even one
    // that reads no table.
    EXPECT_FALSE(fs::exists(d.Path));
    ok(d.Query("SELECT 1"));
    EXPECT_TRUE(fs::exists(d.Path));
}

// One row of the mapping table: a table with a single column is created from it, filled with a
// single value and read back.
struct MapCase {
    const char* declared;  // the column's declared type
    const char* column;    // its name
    const char* value;     // an SQL literal
    const char* json;      // what the row object holds for it
};

// The storage class of the value decides first, then the declared type in any letter case. Text is
// written as text if declared TEXT, or if the column has no declared type and is called name, type
// or isRetroactive with exactly that spelling. Other text is written as base64, except in date
// columns, where it is parsed as a time.
TEST_F(DBTest, ValuesMapByStorageClassAndDeclaredType) {
    // Some cases worked out: BOOLEAN 2 is true but -1 is false, so the test is "greater than
    // zero". 9007199254740993 is 2^53+1, which a double cannot hold, so it comes back as 2^53.
    // Each byte of broken UTF-8 becomes its own replacement character: e2 82 gives two, ed a0 80
    // three. A date text that does not parse gives year 1 instead of an error. 999999999999 is
    // just below 10^12, so it still counts as seconds and lands in the year 33658.
    const MapCase cases[] = {
        {"INTEGER", "c", "42", "42"},
        {"", "c", "-7", "-7"},
        {"BOOLEAN", "c", "2", "true"},
        {"boolean", "c", "1", "true"},
        {"Boolean", "c", "0", "false"},
        {"BOOLEAN", "c", "-1", "false"},
        {"BOOLEAN", "c", "'yes'", "\"eWVz\""},
        {"REAL", "c", "1.5", "1.5"},
        {"", "c", "9007199254740993", "9007199254740992"},
        {"TEXT", "c", "'abc'", "\"abc\""},
        {"text", "c", "'a\"b'", "\"a\\\"b\""},
        {"TEXT", "c", "NULL", "null"},
        {"TEXT", "c", "x'616263'", "\"abc\""},
        {"TEXT", "c", "CAST(x'61ff62' AS TEXT)", "\"a\xef\xbf\xbd" "b\""},
        {"TEXT", "c", "CAST(x'e282' AS TEXT)", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"TEXT", "c", "CAST(x'eda080' AS TEXT)", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"TEXT", "c", "'\xe4\xb8\xad'", "\"\xe4\xb8\xad\""},
        {"VARCHAR(10)", "c", "'abc'", "\"YWJj\""},
        {"CHAR", "c", "'ab'", "\"YWI=\""},
        {"", "c", "'abc'", "\"YWJj\""},
        {"", "name", "'abc'", "\"abc\""},
        {"", "type", "'int'", "\"int\""},
        {"", "isRetroactive", "'0'", "\"0\""},
        {"", "isretroactive", "'0'", "\"MA==\""},
        {"VARCHAR", "name", "'abc'", "\"YWJj\""},
        {"", "name", "x'00ff'", "\"\\u0000\xef\xbf\xbd\""},
        {"BLOB", "c", "x'00ff'", "\"AP8=\""},
        {"", "c", "x''", "\"\""},
        {"VARCHAR(10)", "c", "NULL", "null"},
        {"DATETIME", "c", "NULL", "null"},
        // date-time texts in every form
        {"DATETIME", "c", "'2020-01-02 03:04:05.120+08:00'", "\"2020-01-02T03:04:05.12+08:00\""},
        {"DATETIME", "c", "'2020-01-02T03:04:05-05:30'", "\"2020-01-02T03:04:05-05:30\""},
        {"DATETIME", "c", "'2020-01-02T03:04:05+00:00'", "\"2020-01-02T03:04:05Z\""},
        {"DATE", "c", "'2020-01-02 03:04:05.000000001'", "\"2020-01-02T03:04:05.000000001Z\""},
        {"date", "c", "'2020-01-02T03:04:05.000Z'", "\"2020-01-02T03:04:05Z\""},
        {"TIMESTAMP", "c", "'2020-01-02 03:04:05'", "\"2020-01-02T03:04:05Z\""},
        {"timestamp", "c", "'2020-01-02T03:04'", "\"2020-01-02T03:04:00Z\""},
        {"DATETIME", "c", "'2020-01-02 03:04Z'", "\"2020-01-02T03:04:00Z\""},
        {"DATETIME", "c", "'2020-02-29'", "\"2020-02-29T00:00:00Z\""},
        {"DATETIME", "c", "'2019-02-29'", "\"0001-01-01T00:00:00Z\""},
        {"DATETIME", "c", "'2020-01-02 24:00:00'", "\"0001-01-01T00:00:00Z\""},
        {"DATETIME", "c", "'2020-01-02 03:04+08:00'", "\"0001-01-01T00:00:00Z\""},
        {"DATETIME", "c", "'2020-01-02ZZ'", "\"0001-01-01T00:00:00Z\""},
        {"DATETIME", "c", "'yesterday'", "\"0001-01-01T00:00:00Z\""},
        {"DATETIME", "c", "''", "\"0001-01-01T00:00:00Z\""},
        // integers as seconds, or milliseconds beyond 10^12
        {"DATETIME", "c", "0", "\"1970-01-01T00:00:00Z\""},
        {"DATE", "c", "1600000000", "\"2020-09-13T12:26:40Z\""},
        {"TIMESTAMP", "c", "1600000000123", "\"2020-09-13T12:26:40.123Z\""},
        {"TIMESTAMP", "c", "-1", "\"1969-12-31T23:59:59Z\""},
        {"TIMESTAMP", "c", "-1000000000001", "\"1938-04-24T22:13:19.999Z\""},
        // years far beyond 9999 either way
        {"DATE", "c", "999999999999", "\"33658-09-27T01:46:39Z\""},
        {"DATE", "c", "-9223372036854775808", "\"-292275055-05-16T16:47:04.192Z\""},
        {"DATETIME", "c", "1.5", "1.5"},
        {"DATETIME", "c", "x'01'", "\"AQ==\""},
    };
    int i = 0;
    for (const auto& c : cases) {
        // All cases share one file, so each gets its own table: t0, t1 and so on.
        std::string table = "t" + std::to_string(i++);
        // The name is quoted so that any spelling works. An empty type leaves the column without a
        // declared type, which is what the name-based cases depend on.
        std::string decl = std::string("\"") + c.column + "\" " + c.declared;
        ok(d.Exec("CREATE TABLE " + table + "(" + decl + "); INSERT INTO " + table + " VALUES(" + c.value + ")"));
        EXPECT_EQ(rows("SELECT * FROM " + table), std::string("[{\"") + c.column + "\":" + c.json + "}]")
            << c.declared << " " << c.value;
    }
}

// An expression has no declared type, so the text 'x' comes out as base64, "eA==". When two
// columns share a name the later one wins.
TEST_F(DBTest, ExpressionColumnsAndDuplicateNames) {
    EXPECT_EQ(rows("SELECT 1 AS a, 'x' AS b, NULL AS n, 2.25 AS r"), R"~([{"a":1,"b":"eA==","n":null,"r":2.25}])~");
    EXPECT_EQ(rows("SELECT 1 AS a, 2 AS a"), R"~([{"a":2}])~");
    EXPECT_EQ(rows("SELECT 9e999 AS a, 2 AS a"), R"~([{"a":2}])~");  // the shadowed value is never read
    // Keys in the order of their bytes, escaped as every JSON text here.
    EXPECT_EQ(rows("SELECT 2 AS b, 1 AS a, 3 AS \"<\xc3\xa9>\""), "[{\"\\u003c\xc3\xa9\\u003e\":3,\"a\":1,\"b\":2}]");
    EXPECT_EQ(rows("SELECT 1 WHERE 0"), "[]");
}

// dflt_value holds the default as SQL source, quotes included, so the three characters 'z' become
// "J3on". The columns name and type are readable because of their names.
TEST_F(DBTest, PragmaTableInfoKeepsNameAndTypeAsText) {
    ok(d.Exec("CREATE TABLE t(a VARCHAR(5) DEFAULT 'z')"));
    EXPECT_EQ(ok(d.Query("PRAGMA table_info(t)")),
              R"~([{"cid":0,"dflt_value":"J3on","name":"a","notnull":0,"pk":0,"type":"VARCHAR(5)"}])~");
}

TEST_F(DBTest, NonFiniteRealFailsTheOperation) {
    // 9e999 overflows a double to infinity, which JSON cannot express. The first row is fine, yet
    // the whole operation fails instead of returning the rows before the bad one.
    for (const Error& err : {d.Query("SELECT 1 AS a UNION ALL SELECT 9e999").err, d.QueryJSON("SELECT 1 AS a UNION ALL SELECT 9e999").err}) {
        ASSERT_TRUE(err);
        EXPECT_NE(err.text().find("unsupported value: +Inf"), std::string::npos) << err.text();
    }
    EXPECT_TRUE(d.Query("SELECT -9e999").err);
    EXPECT_TRUE(d.QueryJSON("SELECT -9e999").err);
}

TEST_F(DBTest, ExecRunsEveryStatementAndReportsTheLast) {
    // The counts belong to the last INSERT alone: it added the row with id 3, and one row, not
    // three.
    EXPECT_EQ(ok(d.Exec("CREATE TABLE t(a); INSERT INTO t VALUES(1),(2); INSERT INTO t VALUES(3)")),
              R"~({"LastInsertId":3,"RowsAffected":1})~");
    // LastInsertId is 0 because this operation has a new connection, on which nothing has been
    // inserted yet.
    EXPECT_EQ(ok(d.Exec("UPDATE t SET a=a+1")), R"~({"LastInsertId":0,"RowsAffected":3})~");
    // A statement that changes nothing reports no rows, not those of the one before.
    EXPECT_EQ(ok(d.Exec("DELETE FROM t WHERE a=4; CREATE TABLE u(b)")), R"~({"LastInsertId":0,"RowsAffected":0})~");
    // The update made 1, 2, 3 into 2, 3, 4 and the delete took the 4, so two rows remain although
    // the call before reported 0 affected.
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM t")), R"~([{"n":2}])~");
}

// Several statements share one transaction, so a failure in any of them, even a syntax error in
// the last, leaves the file as it was.
TEST_F(DBTest, ATextOfSeveralStatementsRunsWholeOrNotAtAll) {
    ok(d.Exec("CREATE TABLE t(a UNIQUE)"));
    // The cases run in order on the same table, so each count builds on the ones before. The third
    // inserts 2, then fails on the duplicate 1, and the count stays at 1. The COMMIT case is
    // refused because it would have made the 4 permanent before the failure after it. An unclosed
    // trailing comment is not a second statement, so the 6 goes in and the count becomes 2.
    struct Case {
        std::string sql, result;  // result: the rows, or the error's text
        int rows;                 // in t afterwards
    } cases[] = {
        {"INSERT INTO t VALUES(1); SELECT count(*) AS n FROM t", R"~([{"n":1}])~", 1},
        {"SELECT 1 AS a; SELECT 2 AS b;", R"~([{"b":2}])~", 1},
        {"INSERT INTO t VALUES(2); INSERT INTO t VALUES(1); SELECT 1", "UNIQUE constraint failed: t.a", 1},
        {"DELETE FROM t; SELECT nope FROM t", "no such column: nope", 1},
        {"INSERT INTO t VALUES(3); SELEC 1", "near \"SELEC\": syntax error", 1},
        {"INSERT INTO t VALUES(4); COMMIT; INSERT INTO t VALUES(1)",
         "a text of several statements, or a list, runs in one transaction of its own: it may not begin, commit or "
         "roll back one",
         1},
        {"BEGIN; INSERT INTO t VALUES(5)", "cannot start a transaction within a transaction", 1},
        {"CREATE TABLE u(b); INSERT INTO u VALUES(1); -- done\n", "[]", 1},
        {"INSERT INTO t VALUES(6) /* one */ ; /* and no more", "[]", 2},
        {std::string("SELECT 1 AS a\0SELECT 2", 22), "SQL text holds a NUL byte", 2},
        {"", "[]", 2},
        // A text of one statement runs as it is: VACUUM may not run in a transaction.
        {"VACUUM", "[]", 2},
    };
    for (const auto& c : cases) {
        auto [rows, err] = d.Query(c.sql);
        EXPECT_EQ(err ? err.text() : rows.Bytes(), c.result) << c.sql;
        // Counted by a separate operation, which sees just what was committed.
        EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM t")), R"~([{"n":)~" + std::to_string(c.rows) + "}]") << c.sql;
    }
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM u")), R"~([{"n":1}])~");
    // Exec runs the same way and reports the counts of the last statement.
    EXPECT_EQ(d.Exec("INSERT INTO u VALUES(2); INSERT INTO nowhere VALUES(1)").err.text(), "no such table: nowhere");
    // The explicit length is needed: built from a plain literal, the string would end at the NUL
    // and be empty.
    EXPECT_EQ(d.Exec(std::string("\0", 1)).err.text(), "SQL text holds a NUL byte");
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM u")), R"~([{"n":1}])~");
    // A list is one transaction already; its texts may not end it either.
    EXPECT_TRUE(d.Execs({"INSERT INTO u VALUES(3)", "COMMIT", "INSERT INTO nowhere VALUES(1)"}).err);
    // The refused COMMIT undid the insert of 3 along with the rest of the list.
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM u")), R"~([{"n":1}])~");
}

// Arguments fill the placeholders from left to right and carry on into the next statement: in the
// two-insert text, 8 goes to the first and 9 to the second. The number must match exactly; too few
// and too many are both errors.
TEST_F(DBTest, ParametersAreBoundInOrder) {
    ok(d.Exec("CREATE TABLE t(i, r, s TEXT, b BLOB, n)"));
    // The C++ type picks the SQL type. core::Blob is what tells raw bytes from text, and the bytes
    // 00 01 come back as "AAE=". The integers are cast so that they are exactly std::int64_t.
    std::vector<core::DBArg> args{std::int64_t(7), 2.5, std::string("it's"), core::Blob{std::string("\0\1", 2)}, nullptr};
    EXPECT_EQ(ok(d.ExecParam("INSERT INTO t VALUES(?,?,?,?,?)", args)), R"~({"LastInsertId":1,"RowsAffected":1})~");
    EXPECT_EQ(ok(d.QueryParam("SELECT * FROM t WHERE s=?", {std::string("it's")})),
              R"~([{"b":"AAE=","i":7,"n":null,"r":2.5,"s":"it's"}])~");
    // Several statements take their arguments one after the other.
    ok(d.ExecParam("INSERT INTO t(i) VALUES(?); INSERT INTO t(i) VALUES(?)", {std::int64_t(8), std::int64_t(9)}));
    EXPECT_EQ(ok(d.QueryParam("SELECT i FROM t WHERE i>? ORDER BY i", {std::int64_t(7)})), R"~([{"i":8},{"i":9}])~");
    EXPECT_EQ(d.QueryParam("SELECT ?, ?", {std::int64_t(1)}).err.text(), "not enough arguments for the placeholders");
    EXPECT_EQ(d.ExecParam("DELETE FROM t WHERE i=?", {std::int64_t(1), std::int64_t(2)}).err.text(),
              "more arguments than placeholders");
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM t")), R"~([{"n":3}])~");
}

TEST_F(DBTest, StatementListsAreOneTransaction) {
    ok(d.Exec("CREATE TABLE t(a UNIQUE)"));
    EXPECT_EQ(ok(d.Execs({"INSERT INTO t VALUES(1)", "INSERT INTO t VALUES(2)"})),
              R"~([{"LastInsertId":1,"RowsAffected":1},{"LastInsertId":2,"RowsAffected":1}])~");
    // A list gives one result per text, in order, with an empty array where a query finds no rows,
    // so positions still line up with the texts.
    EXPECT_EQ(ok(d.Querys({"SELECT 1 AS a", "SELECT a FROM t WHERE a > 5", "SELECT count(*) AS b FROM t"})),
              R"~([[{"a":1}],[],[{"b":2}]])~");
    // An empty list is a success with an empty result.
    EXPECT_EQ(ok(d.Execs({})), "[]");
    EXPECT_EQ(ok(d.Querys({})), "[]");

    // The first failure undoes the statements before it.
    EXPECT_EQ(d.Execs({"INSERT INTO t VALUES(3)", "INSERT INTO t VALUES(1)", "INSERT INTO t VALUES(4)"}).err.text(),
              "UNIQUE constraint failed: t.a");
    EXPECT_EQ(d.Querys({"INSERT INTO t VALUES(5)", "SELECT nope FROM t"}).err.text(), "no such column: nope");
    // A failure while the rows are being written out counts too: the infinite value undoes the
    // DELETE before it.
    EXPECT_TRUE(d.Querys({"DELETE FROM t", "SELECT 9e999"}).err);
    // Just the first list's rows are left; 3 and 5 were undone with their lists.
    EXPECT_EQ(ok(d.Query("SELECT a FROM t ORDER BY a")), R"~([{"a":1},{"a":2}])~");
}

TEST_F(DBTest, BadFilesAndFoldersAreErrors) {
    {
        // The inner scope closes the stream, so the bytes are on disk before SQLite reads them.
        std::ofstream f(root + "junk.cache");
        f << std::string(4096, 'x');
    }
    DB junk;
    // Open does not look at the file, so a bad one is reported by the first operation.
    junk.Open("junk", "pw");
    EXPECT_EQ(junk.Query("SELECT 1").err.text(), "file is not a database");

    DB lost;
    // The record takes its path from dbRoot when it is opened, so this must come before lost.Open.
    // TearDown restores dbRoot.
    core::dbRoot = root + "gone/";
    lost.Open("x", "pw");
    EXPECT_EQ(lost.Exec("CREATE TABLE t(a)").err.text(), "unable to open database file");
    // A missing folder is reported, not created.
    EXPECT_FALSE(fs::exists(root + "gone"));
}

// A folder that even this user cannot write: its mode, or for root the
// immutable flag; none on Windows, whose cases skip.
class ReadOnlyFolder {
public:
#ifdef _WIN32
    // Locks nothing, so locked stays false and the caller skips its test.
    explicit ReadOnlyFolder(const std::string& path) : path(path) {}
#else
    explicit ReadOnlyFolder(const std::string& path) : path(path) {
        // Removing the write bits is enough for an ordinary user. Root passes the access check
        // regardless, and in that case the constructor goes on to the immutable flag.
        chmod(path.c_str(), 0555);
        if (access(path.c_str(), W_OK) != 0) {
            locked = true;
            return;
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // The present flags are read first so that setting the immutable bit keeps the others.
        // This can fail, for example on a file system without such flags, and then locked stays
        // false.
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            locked = immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) ::close(fd);
    }
    // The immutable flag has to go before the chmod, since an immutable folder refuses a change of
    // mode. Both must be undone before TearDown, which could not delete the folder's files
    // otherwise.
    ~ReadOnlyFolder() {
        if (immutable) {
            int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            ioctl(fd, FS_IOC_GETFLAGS, &flags);
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(fd, FS_IOC_SETFLAGS, &flags);
            ::close(fd);
        }
        chmod(path.c_str(), 0755);
    }
#endif
    std::string path;
    // locked says that writing is really prevented. immutable says that the flag did it and has to
    // be cleared again; it implies locked.
    bool locked = false, immutable = false;
};

TEST_F(DBTest, ReadOnlyFolderIsAnError) {
    // The file has to exist before the folder is locked, as it could not be created afterwards.
    ok(d.Exec("CREATE TABLE t(a)"));
    // A local of the test body, so its destructor makes the folder writable again before TearDown
    // runs.
    ReadOnlyFolder ro(root);
    if (!ro.locked) GTEST_SKIP() << "no way to make a folder read-only here";
    DB fresh;
    fresh.Open("new", "pw");
    EXPECT_EQ(fresh.Query("SELECT 1").err.text(), "unable to open database file");
    // An existing file still reads, but a change needs its journal beside it.
    DB again;
    again.Open("t", "secret");
    EXPECT_EQ(ok(again.Query("SELECT count(*) AS n FROM t")), R"~([{"n":0}])~");
    EXPECT_TRUE(again.Exec("INSERT INTO t VALUES(1)").err);
    EXPECT_TRUE(again.Execs({"INSERT INTO t VALUES(1)"}).err);
}

TEST_F(DBTest, WritersWaitForEachOther) {
    ok(d.Exec("CREATE TABLE t(a)"));
    Raw other(d.Path, 5000);
    // BEGIN IMMEDIATE takes the write lock at once, so the lock is certainly held when the thread
    // starts.
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(1)"), "");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.exec("COMMIT");
    });
    // Starts while the other connection may still hold the lock for up to about 300 ms, and must
    // wait for it instead of failing as locked.
    auto r = d.Exec("INSERT INTO t VALUES(2)");
    // Joined before any check, because the thread uses the local connection and the count below
    // needs its COMMIT done.
    release.join();
    EXPECT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM t")), R"~([{"n":2}])~");
}

TEST_F(DBTest, AListThatWritesWaitsForAnotherWriter) {
    ok(d.Exec("CREATE TABLE t(a)"));
    Raw other(d.Path, 5000);
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES(1)"), "");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(other.exec("COMMIT"), "");
    });
    // The list begins with a read, but it must not read first and ask for the write lock later. A
    // count of 1 shows that the read ran after the other connection's commit, since an uncommitted
    // row would not be visible.
    auto r = d.Querys({"SELECT count(*) AS n FROM t", "INSERT INTO t VALUES(2)"});
    release.join();
    EXPECT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.value.Bytes(), R"~([[{"n":1}],[]])~");
}

// ---- users ----

TEST_F(DBTest, FirstLoginBecomesTheAdministrator) {
    // The first operation creates the file and enters the record's name as its sole user, an
    // administrator.
    ok(d.Query("SELECT 1"));
    Raw raw(d.Path);
    EXPECT_EQ(raw.one("SELECT uname || ',' || isAdmin FROM sqlite_user"), "t,1");
    auto entry = raw.one("SELECT pw FROM sqlite_user");
    // rfind with position 0 tests for a prefix: the entry is a PBKDF2 hash, and the password
    // itself must not appear in it.
    EXPECT_EQ(entry.rfind("$pbkdf2-sha256$", 0), 0u) << entry;
    EXPECT_EQ(entry.find("secret"), std::string::npos);
    EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_user"), "1");
}

TEST_F(DBTest, OnlyMatchingCredentialsAreAdmitted) {
    ok(d.Exec("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));

    DB same;
    same.Open("t", "secret");
    EXPECT_EQ(ok(same.Query("SELECT a FROM t")), R"~([{"a":1}])~");

    DB wrong;
    // Differs from the right password in the case of one letter.
    wrong.Open("t", "Secret");
    EXPECT_EQ(wrong.Query("SELECT 1").err.text(), "not authorized");
    EXPECT_EQ(wrong.Exec("DELETE FROM t").err.text(), "not authorized");
    EXPECT_EQ(wrong.Execs({"DELETE FROM t"}).err.text(), "not authorized");
    // Even an empty list, which has nothing to run, needs a login first.
    EXPECT_EQ(wrong.Querys({}).err.text(), "not authorized");

    // Another name is another user, unknown to this file.
    fs::copy_file(d.Path, root + "copy.cache");
    DB copy;
    // The record's name is also its user name. The copied file knows just "t", so the right
    // password does not help.
    copy.Open("copy", "secret");
    EXPECT_EQ(copy.Query("SELECT 1").err.text(), "not authorized");
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM t")), R"~([{"n":1}])~");
}

TEST_F(DBTest, AChangedEntryIsCheckedAgain) {
    ok(d.Query("SELECT 1"));
    {
        Raw raw(d.Path);
        // Replaces the stored hash behind the record's back. The login that succeeded above must
        // not be reused for the changed entry.
        ASSERT_EQ(raw.exec("UPDATE sqlite_user SET pw='" + core::hashPassword("other") + "'"), "");
    }
    EXPECT_EQ(d.Query("SELECT 1").err.text(), "not authorized");
    DB other;
    other.Open("t", "other");
    ok(other.Query("SELECT 1"));
}

TEST_F(DBTest, AFileReplacedInPlaceIsCheckedAgain) {
    ok(d.Exec("CREATE TABLE t(a)"));
    ok(d.Query("SELECT 1"));
    ok(d.Query("SELECT 2"));  // from here on the record knows the file unchanged

    std::string other = root + "other/";
    // A second folder allows a second t.cache: the same database and user name, but another
    // password.
    fs::create_directory(other);
    core::dbRoot = other;
    DB stranger;
    stranger.Open("t", "not-secret");
    ok(stranger.Exec("CREATE TABLE t(a)"));
    core::dbRoot = root;
    {
        // written over in place: the same file, another content
        std::ifstream from(base::fsPath(stranger.Path), std::ios::binary);
        // Truncating and rewriting keeps the same file at the path, so comparing the file's
        // identity alone would miss the change. Both streams close at the end of the scope, before
        // the query.
        std::ofstream to(base::fsPath(d.Path), std::ios::binary | std::ios::trunc);
        to << from.rdbuf();
    }

    EXPECT_EQ(d.Query("SELECT 1").err.text(), "not authorized");
}

// A kept connection lasts from one operation to the next, and follows the
// file at its path: one moved over it, or its removal, makes it open and log
// in again. On Windows the open file cannot be moved over or removed: it is
// the DB's until Release.
TEST_F(DBTest, AKeptConnectionFollowsTheFileAtItsPath) {
    d.keep = true;
    // A temporary table lives as long as its connection, so finding temp.kept later proves that
    // the connection is still the same one.
    ok(d.Exec("CREATE TABLE t(a); CREATE TEMP TABLE kept(b)"));
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM temp.kept")), R"([{"n":0}])");

    DB stranger;
    stranger.Open("stranger", "not-secret");
    ok(stranger.Exec("CREATE TABLE s(a)"));
#ifdef _WIN32
    std::error_code held;
    fs::rename(stranger.Path, d.Path, held);
    EXPECT_TRUE(held) << "a kept file was replaced";
    d.Release();
#endif
    // The file now at the path has "stranger" as its user, so the new login as "t" is refused.
    fs::rename(stranger.Path, d.Path);
    EXPECT_EQ(d.Query("SELECT 1").err, core::ErrNotAuthorized());

#ifdef _WIN32
    d.Release();
#endif
    fs::remove(d.Path);
    // With the file gone, the operation creates a new, empty one and logs in as its first user;
    // table t no longer exists.
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM sqlite_schema WHERE name = 't'")), R"([{"n":0}])");
    EXPECT_TRUE(d.Query("SELECT * FROM temp.kept").err);  // a new connection
}

// A kept connection keeps its statements prepared; each run is still a new
// one: its own values, the schema of the moment, and no read left open.
TEST_F(DBTest, AKeptConnectionRunsKeptStatementsAsNew) {
    d.keep = true;
    ok(d.Exec("CREATE TABLE t(a)"));
    for (std::int64_t i : {1, 2})
        EXPECT_EQ(ok(d.ExecParam("INSERT INTO t VALUES(?)", {i})),
                  R"~({"LastInsertId":)~" + std::to_string(i) + R"~(,"RowsAffected":1})~");
    // The same text with the values 2, 1, 2: a value or row left over from the run before would
    // show up here.
    for (std::int64_t i : {2, 1, 2})
        EXPECT_EQ(ok(d.QueryParam("SELECT a FROM t WHERE a = ?", {i})), R"~([{"a":)~" + std::to_string(i) + "}]");
    EXPECT_EQ(rows("SELECT * FROM t WHERE a = 1"), R"~([{"a":1}])~");
    // The kept SELECT * was prepared with one column and must now return two. The new column has
    // no declared type, so 'x' comes out as "eA==".
    ok(d.Exec("ALTER TABLE t ADD COLUMN b DEFAULT 'x'"));
    EXPECT_EQ(rows("SELECT * FROM t WHERE a = 1"), R"~([{"a":1,"b":"eA=="}])~");
    Raw other(d.Path);  // no busy time-out: a read still open would refuse its write
    EXPECT_EQ(other.exec("INSERT INTO t VALUES(3, 'y')"), "");
    EXPECT_EQ(rows("SELECT * FROM t WHERE a = 1"), R"~([{"a":1,"b":"eA=="}])~");
    // A schema change made by another connection has to reach the kept statement as well.
    EXPECT_EQ(other.exec("DROP TABLE t"), "");
    EXPECT_EQ(d.Query("SELECT * FROM t WHERE a = 1").err.text(), "no such table: t");
}

// A quick operation answers only what it can at once, and leaves the rest,
// untouched, to a full one.
TEST_F(DBTest, AQuickOperationRunsOnlyWhatCannotWait) {
    // Runs the text in quick mode with no arguments. ErrWouldWait means that the caller should try
    // again with a full operation.
    auto quick = [&](const std::string& sql) { return d.QueryJSON(sql, {}, core::Mode::quick); };
    EXPECT_EQ(quick("SELECT 1 AS a").err, core::ErrWouldWait());  // a connection of its own to open
    d.keep = true;
    EXPECT_EQ(quick("SELECT 1 AS a").err, core::ErrWouldWait());  // not open yet: the login may be slow
    ok(d.Exec("CREATE TABLE t(a); INSERT INTO t VALUES(1)"));
    EXPECT_EQ(ok(quick("SELECT a FROM t")), R"([{"a":1}])");
    // An error in the SQL is a final answer, so it is reported at once and not passed on to a full
    // operation.
    EXPECT_EQ(quick("SELECT nope FROM t").err.text(), "no such column: nope");

    // Two reads too large for quick mode: deep takes 100000 recursive steps for a single small
    // row, and wide returns a value one byte over quickBytes.
    const std::string deep = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
                             "SELECT count(*) AS n FROM c";
    const std::string wide = "SELECT zeroblob(" + std::to_string(core::quickBytes + 1) + ") AS b";
    const char* notReads[] = {"INSERT INTO t VALUES(2)", "SELECT 1; INSERT INTO t VALUES(2)",
                              "BEGIN", "ATTACH ':memory:' AS m", "VACUUM"};
    for (const char* sql : notReads) EXPECT_EQ(quick(sql).err, core::ErrWouldWait()) << sql;
    for (const std::string& sql : {deep, wide}) EXPECT_EQ(quick(sql).err, core::ErrWouldWait()) << sql;
    EXPECT_EQ(ok(d.QueryJSON(deep)), R"([{"n":100000}])");
    // Still one row: neither the lone INSERT nor the one behind a SELECT left a trace. The next
    // check shows the same for ATTACH.
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM t")), R"([{"n":1}])");
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM pragma_database_list WHERE name = 'm'")), R"([{"n":0}])");

    // Inside the page's own transaction a read stays out: stopping it would end that.
    ok(d.Query("BEGIN"));
    EXPECT_EQ(quick("SELECT a FROM t").err, core::ErrWouldWait());
    // Ends the transaction, without which the quick read further down would be turned away too.
    ok(d.Query("ROLLBACK"));

    {
        Raw other(d.Path);
        ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), "");
        EXPECT_EQ(quick("SELECT a FROM t").err, core::ErrWouldWait());  // no busy wait, and no "database is locked"
        ASSERT_EQ(other.exec("COMMIT"), "");
        EXPECT_EQ(ok(quick("SELECT a FROM t")), R"([{"a":1}])");
    }

    // A file replaced underneath is opened, and logged in to, by a full one.
    fs::copy_file(d.Path, root + "copy.cache");
#ifdef _WIN32
    std::error_code held;
    fs::rename(root + "copy.cache", d.Path, held);
    EXPECT_TRUE(held) << "a kept file was replaced";
    d.Release();  // Windows refuses to replace a file held open; let it go first
#endif
    fs::rename(root + "copy.cache", d.Path);
    EXPECT_EQ(quick("SELECT a FROM t").err, core::ErrWouldWait());
    // The copy carries the same user entry, so the full operation can log in to it and finds the
    // same row.
    EXPECT_EQ(ok(d.QueryJSON("SELECT a FROM t")), R"([{"a":1}])");
}

TEST_F(DBTest, ReleaseLetsTheFileGoAndTheNextOperationOpensAgain) {
    d.keep = true;
    ok(d.Exec("CREATE TABLE t(a); CREATE TEMP TABLE kept(b)"));
    d.Release();
    // The rename works on every platform because Release closed the connection. keep is still set,
    // so the next operation opens a new one, on a new file.
    fs::rename(d.Path, root + "moved.cache");  // refused on Windows while the file is open
    EXPECT_EQ(ok(d.Query("SELECT count(*) AS n FROM sqlite_schema WHERE name = 't'")), R"([{"n":0}])");
    EXPECT_TRUE(d.Query("SELECT * FROM temp.kept").err);
}

TEST_F(DBTest, LegacyEntryIsAcceptedOnceAndRehashed) {
    // 8 salt bytes, then the password XOR-ed with them in turn.
    const std::string salt = "\x11\x22\x33\x44\x55\x66\x77\x08", pw = "old-password";
    std::string legacy = salt;
    // The salt repeats every 8 bytes: 'o' at 0 gives 6f^11 = 7e, and 'w' at 8 uses the first salt
    // byte again, 77^11 = 66. The entry is 8 + 12 = 20 bytes long.
    for (std::size_t i = 0; i < pw.size(); ++i) legacy += char(pw[i] ^ salt[i % 8]);
    std::string hexed;
    // Unsigned, because a negative char would be widened and print as more than two hex digits. b
    // holds two digits and the closing NUL.
    for (unsigned char c : legacy) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hexed += b;
    }
    {
        // Names starting with sqlite_ are reserved, so the table can be created just while
        // writable_schema is on. The x'...' literal stores the entry as a blob. The scope closes
        // the connection before the records use the file.
        Raw raw(root + "old.cache");
        ASSERT_EQ(raw.exec("PRAGMA writable_schema=ON; CREATE TABLE sqlite_user(uname TEXT PRIMARY KEY, isAdmin BOOLEAN, "
                           "pw BLOB) WITHOUT ROWID; PRAGMA writable_schema=OFF; INSERT INTO sqlite_user VALUES('old', 1, x'" +
                           hexed + "'); CREATE TABLE t(a); INSERT INTO t VALUES(7)"),
                  "");
    }
    DB wrong;
    // The same length as the right password, with a different last letter. It is tried before the
    // right one so that the old form of the entry does the refusing.
    wrong.Open("old", "old-passwore");
    EXPECT_EQ(wrong.Query("SELECT a FROM t").err.text(), "not authorized");
    DB shorter;
    // A prefix of the right password: comparing just as many bytes as were given would let it in.
    shorter.Open("old", "old");
    EXPECT_EQ(shorter.Query("SELECT a FROM t").err.text(), "not authorized");

    DB old;
    old.Open("old", pw);
    EXPECT_EQ(ok(old.Query("SELECT a FROM t")), R"~([{"a":7}])~");
    Raw raw(root + "old.cache");
    auto entry = raw.one("SELECT pw FROM sqlite_user");
    EXPECT_EQ(entry.rfind("$pbkdf2-sha256$", 0), 0u);
    // The old entry was a blob; the login has replaced it with a hash stored as text.
    EXPECT_EQ(raw.one("SELECT typeof(pw) FROM sqlite_user"), "text");

    DB again;
    again.Open("old", pw);
    EXPECT_EQ(ok(again.Query("SELECT a FROM t")), R"~([{"a":7}])~");
    // The same wrong password once more, now checked against the new hash.
    wrong.Open("old", "old-passwore");
    EXPECT_EQ(wrong.Query("SELECT a FROM t").err.text(), "not authorized");
}

TEST_F(DBTest, StatementsCannotReachTheUsers) {
    // Creates the file and its user entry, so that the statements below have something to reach.
    ok(d.Query("SELECT 1"));
    const std::string refused[] = {
        "SELECT * FROM sqlite_user",
        "SELECT count(*) FROM sqlite_user",
        "SELECT uname FROM main.SQLITE_USER",
        "UPDATE sqlite_user SET pw=NULL",
        "DELETE FROM sqlite_user",
        "INSERT INTO sqlite_user VALUES('x', 1, 'y')",
        "CREATE TRIGGER spy AFTER UPDATE ON sqlite_user BEGIN SELECT 1; END",
        "CREATE INDEX i ON sqlite_user(pw)",
        "DROP TABLE sqlite_user",
        "ALTER TABLE sqlite_user RENAME TO free",
        "PRAGMA writable_schema=ON",
        "ATTACH DATABASE '" + root + "other.cache' AS o",
        "VACUUM; SELECT pw FROM sqlite_user",
    };
    for (const auto& sql : refused) {
        // Each statement goes through all three ways of running SQL, so a check made in one of
        // them alone would not pass.
        EXPECT_TRUE(d.Exec(sql).err) << sql;
        EXPECT_TRUE(d.Execs({sql}).err) << sql;
        EXPECT_TRUE(d.Query(sql).err) << sql;
    }
    // The refusals must not go too far: a plain VACUUM and attaching an in-memory database still
    // work, while attaching a named file does not.
    for (const char* sql : {"VACUUM", "ATTACH ':memory:' AS m", "ATTACH '' AS t"}) ok(d.Exec(sql));
    EXPECT_TRUE(d.Exec("VACUUM INTO '" + root + "other.cache'").err);
    // SQLite does not resolve a view's tables when the view is created, so this succeeds; the
    // refusal comes when the view is read.
    ok(d.Exec("CREATE VIEW v AS SELECT pw FROM sqlite_user"));
    EXPECT_TRUE(d.Query("SELECT * FROM v").err);
    Raw raw(d.Path);
    // The entry is still there with its password, so neither the UPDATE nor the DELETE took
    // effect.
    EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_user WHERE pw IS NOT NULL"), "1");
    EXPECT_FALSE(fs::exists(root + "other.cache"));
}

}  // namespace
