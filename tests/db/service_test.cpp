// The database service through /db on the core's real server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "core/server/registry.h"
#include "core/services/database/database_service.h"
#include "core/services/database/db.h"
#include "core/services/database/own_databases.h"
#include "db_fixture.h"
#include "tests/support/ws_client.h"

namespace fs = std::filesystem;

using test::WsClient;

namespace {

// Exercises the database service end to end: the tests send JSON frames over WebSocket and compare
// the replies as exact text. One server, started by the first SetUp, serves the whole process. A
// connection must open a name before it can run statements on it, so nearly every test begins with
// an open frame. Some tests also look at the files under root, lock them through a plain SQLite
// handle, or use core::DB directly to see what the socket does not show.
class DBService : public TempRoot {
protected:
    void SetUp() override {
        TempRoot::SetUp();
        // A local static is initialised once, so the first test registers and listens and later
        // ones reuse the port. This has to come after TempRoot::SetUp. The lambda returns a value,
        // which rules out ASSERT inside it, so a failed start is caught by the check for port 0
        // below.
        static const unsigned short port = [] {
            core::RegisterDBService();
            EXPECT_FALSE(service::ListenAndServe(":0"));
            return service::ServingPort();
        }();
        ASSERT_NE(port, 0);
        // The static hides the member of the same name, hence this->.
        this->port = port;
    }
    unsigned short port = 0;
};

// Joins the parts without escaping, so id, name and pwd must hold nothing that JSON would escape,
// such as quotes or backslashes.
std::string open(const std::string& id, const std::string& name, const std::string& pwd = "pw") {
    return "{\"id\":\"" + id + "\",\"cmd\":\"open\",\"name\":\"" + name + "\",\"pwd\":\"" + pwd + "\"}";
}

// Whole reply texts are compared, so the order of the keys counts too: data, id, message, status.
// A failed reply carries message and no data.
TEST_F(DBService, RepliesCarryTheFrameIdAndTheResult) {
    WsClient c(port, "/db");
    EXPECT_EQ(c.call(open("1", "orders")), R"~({"id":"1","status":true})~");
    // Opening a name creates no file yet. That waits for a statement, which is why later tests run
    // one before they look at the disk.
    EXPECT_FALSE(fs::exists(root + "orders.cache"));
    // Commands are matched without regard to case (EXEC here, Query below), and a statement
    // without rows answers an empty array, not null.
    EXPECT_EQ(c.call(R"~({"id":"2","cmd":"EXEC","name":"orders","query":"CREATE TABLE t(a)"})~"),
              R"~({"data":[],"id":"2","status":true})~");
    // An empty query gives way to the querys list. The answer then has one entry for each
    // statement, in order: the two inserts report row ids 1 and 2 with one row affected each.
    EXPECT_EQ(c.call(R"~({"id":"3","cmd":"exec","name":"orders","query":"","querys":["INSERT INTO t VALUES(1)","INSERT INTO t VALUES(2)"]})~"),
              R"~({"data":[{"LastInsertId":1,"RowsAffected":1},{"LastInsertId":2,"RowsAffected":1}],"id":"3","status":true})~");
    // A query list answers one array of rows per statement, so data is nested one level deeper
    // than for a single query.
    EXPECT_EQ(c.call(R"~({"id":"4","cmd":"query","name":"orders","query":"","querys":["SELECT 1 AS a","SELECT 2 AS b"]})~"),
              R"~({"data":[[{"a":1}],[{"b":2}]],"id":"4","status":true})~");
    EXPECT_EQ(c.call(R"~({"id":"5","cmd":"query","name":"orders","querys":["SELECT count(*) AS n FROM t"]})~"),
              R"~({"data":[[{"n":2}]],"id":"5","status":true})~");
    EXPECT_EQ(c.call(R"~({"id":"6","cmd":"Query","name":"orders","query":"SELECT a FROM t WHERE a > 5"})~"),
              R"~({"data":[],"id":"6","status":true})~");
    // exec with a query answers rows, not counts
    EXPECT_EQ(c.call(R"~({"id":"7","cmd":"exec","name":"orders","query":"INSERT INTO t VALUES(3)"})~"),
              R"~({"data":[],"id":"7","status":true})~");
    EXPECT_EQ(c.call(R"~({"id":"8","cmd":"query","name":"orders","query":"SELECT nope FROM t"})~"),
              R"~({"id":"8","message":"no such column: nope","status":false})~");
    // A frame without an id is answered with an empty id. After the close the connection no longer
    // has the name, and the next query is told to open it first.
    EXPECT_EQ(c.call(R"~({"cmd":"close","name":"orders"})~"), R"~({"id":"","status":true})~");
    EXPECT_EQ(c.call(R"~({"id":"9","cmd":"query","name":"orders","query":"SELECT 1"})~"),
              R"~({"id":"9","message":"no such database opened,use OPEN first","status":false})~");
}

// Pins how each declared column type turns into JSON. A change in the mapping alters what existing
// pages receive, even though the stored data stays the same.
TEST_F(DBService, RowValuesReachThePageAsMapped) {
    WsClient c(port, "/db");
    ASSERT_EQ(c.call(open("1", "types")), R"~({"id":"1","status":true})~");
    ASSERT_EQ(c.call(R"~({"id":"2","cmd":"exec","name":"types","querys":[)~"
                     R"~("CREATE TABLE t(i INTEGER, b BOOLEAN, d DATETIME, s TEXT, v VARCHAR(9), x BLOB, r REAL, n TEXT)",)~"
                     R"~("INSERT INTO t VALUES(9007199254740993, 3, '2021-06-01 08:30:00.5+02:00', 'a<b', 'abc', x'ff00', 0.25, NULL)"]})~"),
              R"~({"data":[{"LastInsertId":0,"RowsAffected":0},{"LastInsertId":1,"RowsAffected":1}],"id":"2","status":true})~");
    // Columns come back sorted by name, not in table order. The integer 9007199254740993 is 2^53 +
    // 1, which a double cannot hold, so it arrives as 9007199254740992. The BOOLEAN 3 becomes
    // true, and the DATETIME gets a T between date and time. VARCHAR and BLOB values are sent as
    // base64 ('abc' as YWJj), while TEXT stays text with < escaped.
    EXPECT_EQ(c.call(R"~({"id":"3","cmd":"query","name":"types","query":"SELECT * FROM t"})~"),
              R"~({"data":[{"b":true,"d":"2021-06-01T08:30:00.5+02:00","i":9007199254740992,"n":null,"r":0.25,)~"
              "\"s\":\"a\\u003cb\"," R"~("v":"YWJj","x":"/wA="}],"id":"3","status":true})~");
    // 1e999 overflows to infinity, which JSON has no number for, so the whole reply turns into an
    // error instead of carrying a changed value.
    EXPECT_EQ(c.call(R"~({"id":"4","cmd":"query","name":"types","query":"SELECT 1e999 AS inf"})~"),
              R"~({"id":"4","message":"json: unsupported value: +Inf","status":false})~");
}

// One connection sends all the bad frames. Each must get its own reply, because a dropped reply or
// a closed socket would break every frame after it.
TEST_F(DBService, MalformedFramesAreRefusedAndTheConnectionGoesOn) {
    WsClient c(port, "/db");
    ASSERT_EQ(c.call(open("0", "ok")), R"~({"id":"0","status":true})~");
    // The list covers a missing, empty or non-text name, password or query, a missing cmd, and
    // names that could leave the folder: slashes, backslashes, a drive colon, dots or an embedded
    // NUL. A query that is not text is refused even when a valid querys list stands beside it.
    const char* refused[] = {
        R"~({"id":"x","cmd":"open","name":"a"})~",
        R"~({"id":"x","cmd":"open","name":"a","pwd":""})~",
        R"~({"id":"x","cmd":"open","name":"","pwd":"p"})~",
        R"~({"id":"x","cmd":"open","name":"a","pwd":5})~",
        R"~({"id":"x","cmd":"open","name":"..\\x","pwd":"p"})~",
        R"~({"id":"x","cmd":"open","name":"a/b","pwd":"p"})~",
        R"~({"id":"x","cmd":"open","name":"c:x","pwd":"p"})~",
        R"~({"id":"x","cmd":"open","name":"..","pwd":"p"})~",
        R"~({"id":"x","cmd":"open","name":".","pwd":"p"})~",
        R"~({"id":"x","cmd":"open","name":"a\u0000b","pwd":"p"})~",
        R"~({"id":"x","cmd":"delete","name":"../ok"})~",
        R"~({"id":"x","cmd":"delete"})~",
        R"~({"id":"x","cmd":"close"})~",
        R"~({"id":"x","name":"ok"})~",
        R"~({"id":"x","cmd":"query","name":"ok"})~",
        R"~({"id":"x","cmd":"query","query":"SELECT 1"})~",
        R"~({"id":"x","cmd":"query","name":"","query":"SELECT 1"})~",
        R"~({"id":"x","cmd":"query","name":"ok","query":""})~",
        R"~({"id":"x","cmd":"query","name":"ok","query":7})~",
        R"~({"id":"x","cmd":"query","name":"ok","query":7,"querys":["SELECT 1"]})~",
        R"~({"id":"x","cmd":"query","name":"ok","querys":"SELECT 1"})~",
        R"~({"id":"x","cmd":"exec","name":"ok","querys":["CREATE TABLE t(a)",1]})~",
    };
    for (const char* frame : refused)
        EXPECT_EQ(c.call(frame), R"~({"id":"x","message":"command format error","status":false})~") << frame;
    // A list with a non-text element runs nothing for query, and nothing ran for exec.
    EXPECT_EQ(c.call(R"~({"id":"1","cmd":"query","name":"ok","querys":["CREATE TABLE t(a)",1]})~"),
              R"~({"data":[],"id":"1","status":true})~");
    // Both the exec list and the query list above would have created t, so a count of 0 shows that
    // neither ran its valid first statement.
    EXPECT_EQ(c.call(R"~({"id":"2","cmd":"query","name":"ok","query":"SELECT count(*) AS n FROM sqlite_schema WHERE name='t'"})~"),
              R"~({"data":[{"n":0}],"id":"2","status":true})~");
    EXPECT_FALSE(fs::exists(root + "a.cache"));
}

// An open name is held by one connection at a time. The replies tell a second open by the holder
// apart from an open by somebody else.
TEST_F(DBService, ANameBelongsToOneClient) {
    WsClient a(port, "/db"), b(port, "/db");
    EXPECT_EQ(a.call(open("1", "a")), R"~({"id":"1","status":true})~");
    EXPECT_EQ(a.call(open("2", "a")), R"~({"id":"2","message":"database already opened","status":false})~");
    EXPECT_EQ(b.call(open("3", "a")), R"~({"id":"3","message":"database already opened by other session","status":false})~");
    // Delete is refused while the name is open, for the holder as well and with the same wording.
    // The holder has to close the name first.
    for (auto* c : {&a, &b})
        EXPECT_EQ(c->call(R"~({"id":"4","cmd":"delete","name":"a"})~"),
                  R"~({"id":"4","message":"database already opened by other session","status":false})~");
    EXPECT_EQ(b.call(R"~({"id":"5","cmd":"query","name":"a","query":"SELECT 1"})~"),
              R"~({"id":"5","message":"no such database opened,use OPEN first","status":false})~");
    EXPECT_EQ(b.call(R"~({"id":"6","cmd":"close","name":"never"})~"), R"~({"id":"6","status":true})~");
    // Closing a name that another client holds answers true but releases nothing: the next query
    // by a still works. Closing a name that was never opened is answered the same way.
    EXPECT_EQ(b.call(R"~({"id":"7","cmd":"close","name":"a"})~"), R"~({"id":"7","status":true})~");
    EXPECT_EQ(a.call(R"~({"id":"8","cmd":"query","name":"a","query":"SELECT 1 AS x"})~"),
              R"~({"data":[{"x":1}],"id":"8","status":true})~");

    // An unknown command gets no reply: the next reply is the next frame's.
    a.send(R"~({"id":"9","cmd":"drop","name":"a"})~");
    EXPECT_EQ(a.call(R"~({"id":"10","cmd":"close","name":"a"})~"), R"~({"id":"10","status":true})~");
    // The close by a has freed the name, so b can take it now.
    EXPECT_EQ(b.call(open("11", "a")), R"~({"id":"11","status":true})~");
}

// The check that a name is free and the taking of it must be one step. If they were apart, two
// connections could both find the name free and both be told true.
TEST_F(DBService, ClientsRacingForANameGetItOnce) {
    constexpr int n = 8;
    std::vector<std::unique_ptr<WsClient>> clients;
    // All connections are made before the first thread starts, so that the open frames race and
    // not the handshakes.
    for (int i = 0; i < n; ++i) clients.push_back(std::make_unique<WsClient>(port, "/db"));
    // Sized in advance so that each thread writes only its own element. No lock is needed, and the
    // replies are read after the joins.
    std::vector<std::string> replies(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { replies[i] = clients[i]->call(open("1", "race")); });
    for (auto& t : threads) t.join();
    int won = 0;
    for (const auto& r : replies) {
        if (r == R"~({"id":"1","status":true})~") ++won;
        else EXPECT_EQ(r, R"~({"id":"1","message":"database already opened by other session","status":false})~");
    }
    EXPECT_EQ(won, 1);
}

// A page that reloads never sends a close frame, so the end of its connection has to release its
// names. Otherwise they would stay taken until the process ends.
TEST_F(DBService, AClientsNamesAreReleasedWhenItsConnectionEnds) {
    {
        WsClient gone(port, "/db");
        ASSERT_EQ(gone.call(open("1", "page")), R"~({"id":"1","status":true})~");
        ASSERT_EQ(gone.call(R"~({"id":"2","cmd":"exec","name":"page","query":"CREATE TABLE t(a)"})~"),
                  R"~({"data":[],"id":"2","status":true})~");
        gone.close();
    }
    WsClient reloaded(port, "/db");
    // The server sees the end of the old connection on its own task.
    std::string reply;
    // Tries up to 200 times with 20 ms between, about 4 seconds of waiting in all. A refusal
    // meanwhile is expected and only the last reply is judged.
    for (int i = 0; i < 200; ++i) {
        reply = reloaded.call(open("3", "page"));
        if (reply == R"~({"id":"3","status":true})~") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(reply, R"~({"id":"3","status":true})~");
    // The table made by the old connection is still there and empty. Releasing a name closes the
    // database but keeps its file.
    EXPECT_EQ(reloaded.call(R"~({"id":"4","cmd":"query","name":"page","query":"SELECT count(*) AS n FROM t"})~"),
              R"~({"data":[{"n":0}],"id":"4","status":true})~");
}

TEST_F(DBService, PasswordsAreCheckedOnTheFirstStatement) {
    WsClient c(port, "/db");
    // The file is new, so the password given here becomes the one that later opens are measured
    // against.
    ASSERT_EQ(c.call(open("1", "vault", "right")), R"~({"id":"1","status":true})~");
    ASSERT_EQ(c.call(R"~({"id":"2","cmd":"exec","name":"vault","querys":["CREATE TABLE t(a)","INSERT INTO t VALUES(1)"]})~"),
              R"~({"data":[{"LastInsertId":0,"RowsAffected":0},{"LastInsertId":1,"RowsAffected":1}],"id":"2","status":true})~");
    ASSERT_EQ(c.call(R"~({"id":"3","cmd":"close","name":"vault"})~"), R"~({"id":"3","status":true})~");

    // A wrong password opens (nothing is checked yet) but runs nothing, and
    // its first statement gives the name up again.
    WsClient mistyped(port, "/db");
    EXPECT_EQ(mistyped.call(open("4", "vault", "wrong")), R"~({"id":"4","status":true})~");
    // The DELETE must not run before the password is checked. The row is read again further down
    // to prove that it did not.
    EXPECT_EQ(mistyped.call(R"~({"id":"5","cmd":"exec","name":"vault","query":"DELETE FROM t"})~"),
              R"~({"id":"5","message":"not authorized","status":false})~");
    EXPECT_EQ(mistyped.call(R"~({"id":"6","cmd":"query","name":"vault","querys":["SELECT 1"]})~"),
              R"~({"id":"6","message":"no such database opened,use OPEN first","status":false})~");
    // The same mistake once more, this time with a list sent by query, which has to meet the same
    // check as a single exec.
    EXPECT_EQ(mistyped.call(open("7", "vault", "wrong")), R"~({"id":"7","status":true})~");
    EXPECT_EQ(mistyped.call(R"~({"id":"7","cmd":"query","name":"vault","querys":["SELECT 1"]})~"),
              R"~({"id":"7","message":"not authorized","status":false})~");

    // The mistyped client has lost the name through its failed statement, so it is free here
    // without any close. The row with 1 has survived.
    EXPECT_EQ(c.call(open("8", "vault", "right")), R"~({"id":"8","status":true})~");
    EXPECT_EQ(c.call(R"~({"id":"9","cmd":"query","name":"vault","query":"SELECT a FROM t"})~"),
              R"~({"data":[{"a":1}],"id":"9","status":true})~");
    // Even the right password does not make the stored pw column readable.
    EXPECT_EQ(c.call(R"~({"id":"10","cmd":"query","name":"vault","query":"SELECT pw FROM sqlite_user"})~"),
              R"~({"id":"10","message":"access to sqlite_user.pw is prohibited","status":false})~");
}

// A list runs as one transaction, whether it is sent by exec or by query.
TEST_F(DBService, AFailedListChangesNothing) {
    WsClient c(port, "/db");
    ASSERT_EQ(c.call(open("1", "l")), R"~({"id":"1","status":true})~");
    ASSERT_EQ(c.call(R"~({"id":"2","cmd":"exec","name":"l","querys":["CREATE TABLE t(a PRIMARY KEY)","INSERT INTO t VALUES(1)"]})~"),
              R"~({"data":[{"LastInsertId":0,"RowsAffected":0},{"LastInsertId":1,"RowsAffected":1}],"id":"2","status":true})~");
    // The insert of 2 succeeds before the duplicate 1 fails, so there is something to undo.
    EXPECT_EQ(c.call(R"~({"id":"3","cmd":"exec","name":"l","querys":["INSERT INTO t VALUES(2)","INSERT INTO t VALUES(1)"]})~"),
              R"~({"id":"3","message":"UNIQUE constraint failed: t.a","status":false})~");
    EXPECT_EQ(c.call(R"~({"id":"4","cmd":"query","name":"l","querys":["DELETE FROM t","SELECT * FROM nowhere"]})~"),
              R"~({"id":"4","message":"no such table: nowhere","status":false})~");
    // Judges both lists at once: a kept insert would show rows 1 and 2, a kept DELETE would show
    // none.
    EXPECT_EQ(c.call(R"~({"id":"5","cmd":"query","name":"l","query":"SELECT a FROM t"})~"),
              R"~({"data":[{"a":1}],"id":"5","status":true})~");
}

TEST_F(DBService, DeleteRemovesTheFile) {
    WsClient c(port, "/db");
    ASSERT_EQ(c.call(open("1", "d")), R"~({"id":"1","status":true})~");
    ASSERT_EQ(c.call(R"~({"id":"2","cmd":"exec","name":"d","query":"CREATE TABLE t(a)"})~"),
              R"~({"data":[],"id":"2","status":true})~");
    ASSERT_TRUE(fs::exists(root + "d.cache"));
    // Being the holder does not help: the file may not be removed while its database is open.
    EXPECT_EQ(c.call(R"~({"id":"3","cmd":"delete","name":"d"})~"),
              R"~({"id":"3","message":"database already opened by other session","status":false})~");
    ASSERT_EQ(c.call(R"~({"id":"4","cmd":"close","name":"d"})~"), R"~({"id":"4","status":true})~");
    EXPECT_EQ(c.call(R"~({"id":"5","cmd":"delete","name":"d"})~"), R"~({"id":"5","status":true})~");
    EXPECT_FALSE(fs::exists(root + "d.cache"));
    // Deleting a missing file reports the system's own error with the full path. The path is put
    // into the expected text unescaped, so root must need no JSON escapes.
    EXPECT_EQ(c.call(R"~({"id":"6","cmd":"delete","name":"d"})~"),
              "{\"id\":\"6\",\"message\":\"remove " + root + R"~(d.cache: No such file or directory","status":false})~");
    // A new file of the old name starts without users.
    ASSERT_EQ(c.call(open("7", "d", "new")), R"~({"id":"7","status":true})~");
    // The one entry is there before this client has created any table. If the old t had survived,
    // it would add another.
    EXPECT_EQ(c.call(R"~({"id":"8","cmd":"query","name":"d","query":"SELECT count(*) AS n FROM sqlite_schema"})~"),
              R"~({"data":[{"n":1}],"id":"8","status":true})~");
}

TEST_F(DBService, BrokenFilesAndFoldersAreReported) {
    {
        std::ofstream f(root + "junk.cache");
        f << std::string(1000, 'j');
    }
    WsClient c(port, "/db");
    // Open does not read the file, so even 1000 letters j are accepted here. The first statement
    // is what finds that this is no database.
    ASSERT_EQ(c.call(open("1", "junk")), R"~({"id":"1","status":true})~");
    EXPECT_EQ(c.call(R"~({"id":"2","cmd":"query","name":"junk","query":"SELECT 1"})~"),
              R"~({"id":"2","message":"file is not a database","status":false})~");
    ASSERT_EQ(c.call(open("3", "fine")), R"~({"id":"3","status":true})~");
    // The folder goes while the name is open but before its first statement, so that statement has
    // no place to create the file. The close must still answer true.
    fs::remove_all(root);
    EXPECT_EQ(c.call(R"~({"id":"4","cmd":"exec","name":"fine","querys":["CREATE TABLE t(a)"]})~"),
              R"~({"id":"4","message":"unable to open database file","status":false})~");
    EXPECT_EQ(c.call(R"~({"id":"5","cmd":"close","name":"fine"})~"), R"~({"id":"5","status":true})~");
}

// Builds the text of a failed reply, with the keys in the order the service writes them. The
// message is not escaped.
std::string reply(const std::string& id, const std::string& message) {
    return "{\"id\":\"" + id + "\",\"message\":\"" + message + "\",\"status\":false}";
}

// The names the core keeps for itself are refused for every command tried here. The query and exec
// frames come without an open and still get this message, not the one about opening first, so the
// name is checked before the session.
TEST_F(DBService, TheCoresOwnDatabasesAreNotPages) {
    core::DB station;
    // Opened through core::DB and not through the socket, and holding a row, so that any frame
    // that got through would leave a visible change.
    ASSERT_FALSE(station.Open(std::string(core::stationDatabase), "brickHollow"));
    ASSERT_FALSE(station.Exec("CREATE TABLE signs(name TEXT); INSERT INTO signs VALUES('someone')").err);

    WsClient c(port, "/db");
    const std::string refused = "database is kept by the core itself and is not open to pages";
    // The names match in any letter case, since some file systems would lead different spellings
    // to the same file. One frame even gives the password the database was opened with.
    const char* frames[] = {
        R"~({"id":"x","cmd":"delete","name":"brickHollow"})~",
        R"~({"id":"x","cmd":"open","name":"brickHollow","pwd":"brickHollow"})~",
        R"~({"id":"x","cmd":"open","name":"BRICKHOLLOW","pwd":"anything"})~",
        R"~({"id":"x","cmd":"query","name":"brickHollow","query":"SELECT * FROM signs"})~",
        R"~({"id":"x","cmd":"exec","name":"brickhollow","querys":["DELETE FROM signs"]})~",
        R"~({"id":"x","cmd":"delete","name":"BrickHollow"})~",
    };
    for (const char* frame : frames) EXPECT_EQ(c.call(frame), reply("x", refused)) << frame;
    // The row is still readable after the delete and exec frames, so they were refused before
    // doing anything and not merely answered with an error.
    EXPECT_EQ(station.Query("SELECT name FROM signs").value.Bytes(), R"~([{"name":"someone"}])~");
}

TEST_F(DBService, SeveralStatementsInOneTextRunWholeOrNotAtAll) {
    WsClient c(port, "/db");
    ASSERT_EQ(c.call(open("1", "multi")), R"~({"id":"1","status":true})~");
    // The cases share one table and depend on their order. The first leaves rows 1 and 2, the
    // second deletes 1 and answers the rows of its last statement, and the third inserts 3 but
    // loses it again when 2 collides, so one row remains.
    struct Case {
        const char* frame;
        std::string reply;
        int rows;  // in t afterwards
    } cases[] = {
        {R"~({"id":"2","cmd":"exec","name":"multi","query":"CREATE TABLE t(a UNIQUE); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)"})~",
         R"~({"data":[],"id":"2","status":true})~", 2},
        {R"~({"id":"3","cmd":"query","name":"multi","query":"DELETE FROM t WHERE a = 1; SELECT a FROM t"})~",
         R"~({"data":[{"a":2}],"id":"3","status":true})~", 1},
        {R"~({"id":"4","cmd":"exec","name":"multi","query":"INSERT INTO t VALUES(3); INSERT INTO t VALUES(2)"})~",
         reply("4", "UNIQUE constraint failed: t.a"), 1},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(c.call(k.frame), k.reply) << k.frame;
        EXPECT_EQ(c.call(R"~({"id":"n","cmd":"query","name":"multi","query":"SELECT count(*) AS n FROM t"})~"),
                  R"~({"data":[{"n":)~" + std::to_string(k.rows) + R"~(}],"id":"n","status":true})~")
            << k.frame;
    }
}

TEST_F(DBService, PragmasAndFunctionsThatReachBeyondTheDatabaseAreRefused) {
    WsClient c(port, "/db");
    ASSERT_EQ(c.call(open("1", "prag")), R"~({"id":"1","status":true})~");
    const std::string pragma = "this pragma reaches beyond the one database and is not allowed";
    struct Case {
        std::string sql, reply;
    } cases[] = {
        {"PRAGMA temp_store_directory = '/tmp/elsewhere'", reply("q", pragma)},
        {"PRAGMA temp_store_directory", reply("q", pragma)},
        {"PRAGMA data_store_directory = '/tmp'", reply("q", pragma)},
        {"PRAGMA soft_heap_limit = 1", reply("q", pragma)},
        {"PRAGMA hard_heap_limit = 1", reply("q", pragma)},
        {"SELECT fts3_tokenizer('simple')", reply("q", "not authorized to use function: fts3_tokenizer")},
        {"SELECT load_extension('x')", reply("q", "not authorized to use function: load_extension")},
        {"PRAGMA user_version = 7", R"~({"data":[],"id":"q","status":true})~"},
        {"PRAGMA user_version", R"~({"data":[{"user_version":7}],"id":"q","status":true})~"},
        {"PRAGMA foreign_keys = ON", R"~({"data":[],"id":"q","status":true})~"},
        {"PRAGMA temp_store = MEMORY", R"~({"data":[],"id":"q","status":true})~"},
        {"PRAGMA journal_mode", R"~({"data":[{"journal_mode":"ZGVsZXRl"}],"id":"q","status":true})~"},
    };
    for (const auto& k : cases) {
        // The frame is built as a document because the SQL contains quotes, which Set and Bytes
        // turn into valid JSON.
        jdoc::Container frame = jdoc::MustParseJSON(R"~({"id":"q","cmd":"query","name":"prag"})~");
        frame.Set(k.sql, {"query"});
        EXPECT_EQ(c.call(frame.Bytes()), k.reply) << k.sql;
    }
}

// There are two limits: one on a single value and one on the whole result. Exceeding either costs
// the statement but not the connection.
TEST_F(DBService, LimitsAreRefusedAndTheConnectionGoesOn) {
    WsClient c(port, "/db");
    ASSERT_EQ(c.call(open("1", "big")), R"~({"id":"1","status":true})~");
    const std::string tooLarge = "result larger than 64 MiB: ask for fewer rows or smaller values";
    // The first two go over the limit for one value, the second by a single byte. The two blobs of
    // 30,000,000 bytes pass it, but in base64 they make 80,000,000 bytes, more than the 67,108,864
    // of 64 MiB. The last query never ends by itself, so the total must be checked while rows are
    // produced.
    struct Case {
        std::string sql, reply;
    } cases[] = {
        {"SELECT randomblob(300000000)", reply("q", "string or blob too big")},
        {"SELECT zeroblob(" + std::to_string(core::maxValueBytes + 1) + ")", reply("q", "string or blob too big")},
        {"SELECT zeroblob(30000000) AS a, zeroblob(30000000) AS b", reply("q", tooLarge)},
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x, zeroblob(1000) FROM c",
         reply("q", tooLarge)},
    };
    for (const auto& k : cases) {
        jdoc::Container frame = jdoc::MustParseJSON(R"~({"id":"q","cmd":"query","name":"big"})~");
        frame.Set(k.sql, {"query"});
        // Reaching the limit takes time, so these reads wait up to 30 seconds.
        EXPECT_EQ(c.call(frame.Bytes(), std::chrono::seconds(30)), k.reply) << k.sql;
    }
    // Only the length is returned, so a value of a million bytes inside a statement is fine, and
    // the connection still answers.
    EXPECT_EQ(c.call(R"~({"id":"2","cmd":"query","name":"big","query":"SELECT length(zeroblob(1000000)) AS n"})~"),
              R"~({"data":[{"n":1000000}],"id":"2","status":true})~");
}

TEST_F(DBService, AStatementStopsWhenItsPageGoes) {
    // The recursion has no end and count(*) gives no row before it is finished. The result limit
    // can therefore never stop this statement, only the loss of the connection can.
    const char* endless = R"~({"id":"2","cmd":"query","name":"spin","query":)~"
                          R"~("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"})~";
    {
        WsClient gone(port, "/db");
        ASSERT_EQ(gone.call(open("1", "spin")), R"~({"id":"1","status":true})~");
        ASSERT_TRUE(gone.send(endless));
        // Frames behind the running statement are dropped with it.
        ASSERT_TRUE(gone.send(R"~({"id":"3","cmd":"exec","name":"spin","query":"CREATE TABLE late(a)"})~"));
        // Gives the statement time to start, so that the close meets it running and not still
        // waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gone.close();
    }
    // The name is released only once the statement has stopped.
    WsClient next(port, "/db");
    std::string r;
    // Tries for up to 250 times 20 ms, about 5 seconds. The sleep sits in the loop's step, so a
    // successful open leaves at once.
    for (int i = 0; i < 250; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        if ((r = next.call(open("4", "spin"))) == R"~({"id":"4","status":true})~") break;
    EXPECT_EQ(r, R"~({"id":"4","status":true})~");
    // The exec that was queued behind the endless query must not have run, so no table named late
    // may exist.
    EXPECT_EQ(next.call(R"~({"id":"5","cmd":"query","name":"spin","query":"SELECT count(*) AS n FROM sqlite_schema WHERE name = 'late'"})~"),
              R"~({"data":[{"n":0}],"id":"5","status":true})~");
}

// A read that can be answered at once is answered on the server's own
// thread, the rest on the page's worker; the replies keep the frames' order.
TEST_F(DBService, RepliesKeepTheFramesOrderWhereverTheyRun) {
    WsClient c(port, "/db");
    ASSERT_EQ(c.call(open("1", "order")), R"~({"id":"1","status":true})~");
    ASSERT_EQ(c.call(R"~({"id":"2","cmd":"exec","name":"order","querys":["CREATE TABLE t(a)","INSERT INTO t VALUES(1)"]})~"),
              R"~({"data":[{"LastInsertId":0,"RowsAffected":0},{"LastInsertId":1,"RowsAffected":1}],"id":"2","status":true})~");
    ASSERT_EQ(c.call(R"~({"id":"3","cmd":"query","name":"order","query":"SELECT a FROM t"})~"),
              R"~({"data":[{"a":1}],"id":"3","status":true})~");
    ASSERT_EQ(c.call(open("3", "second")), R"~({"id":"3","status":true})~");
    // Each name has now run a statement, so its password check and first access to the file are
    // over before the lock below is taken.
    ASSERT_EQ(c.call(R"~({"id":"3","cmd":"query","name":"second","query":"SELECT 3 AS c"})~"),
              R"~({"data":[{"c":3}],"id":"3","status":true})~");
    // A separate SQLite handle locks order.cache against readers as well. Frame 4 then has to
    // wait, while frame 5, on another file, could be answered straight away. That is the case in
    // which a reply might overtake.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((root + "order.cache").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const char* frames[] = {
        R"~({"id":"4","cmd":"query","name":"order","query":"SELECT a FROM t"})~",  // waits for the lock
        R"~({"id":"5","cmd":"query","name":"second","query":"SELECT 5 AS b"})~",  // free, but behind 4
        R"~({"id":"6","cmd":"query","name":"order","query":)~"
        R"~("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) SELECT count(*) AS n FROM c"})~",
        R"~({"id":"7","cmd":"close","name":"none"})~",
        R"~({"id":"8","cmd":"query","name":"order","query":"SELECT 8 AS d"})~",
    };
    for (const char* frame : frames) {
        ASSERT_TRUE(c.send(frame));
        // The worker has taken the first, so that nothing else waits before the second.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Up to here no reply has been read. Ending the transaction lets frame 4 go on, and the others
    // follow it.
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // Read strictly in the order sent. A 5 before the 4 would mean that a quick read had been
    // answered without looking at what was waiting.
    for (std::string reply : {R"~({"data":[{"a":1}],"id":"4","status":true})~", R"~({"data":[{"b":5}],"id":"5","status":true})~",
                              R"~({"data":[{"n":300000}],"id":"6","status":true})~", R"~({"id":"7","status":true})~",
                              R"~({"data":[{"d":8}],"id":"8","status":true})~"})
        EXPECT_EQ(c.read(std::chrono::seconds(10)), reply);
}

// Frames sent ahead of a statement that is still running wait for room:
// more than the queue holds is read no further until there is, and nothing
// is lost or reordered.
TEST_F(DBService, APageThatSendsAheadWaitsAndLosesNothing) {
    if (test_support::underWine())
        GTEST_SKIP() << "wine carries 65 MiB over loopback through its server a piece at a time: longer than "
                        "the busy time-out the insert waits";
    WsClient c(port, "/db");
    ASSERT_EQ(c.call(open("1", "ahead")), R"~({"id":"1","status":true})~");
    ASSERT_EQ(c.call(R"~({"id":"2","cmd":"exec","name":"ahead","query":"CREATE TABLE t(a)"})~"),
              R"~({"data":[],"id":"2","status":true})~");
    // Another writer holds the file, so the page's insert waits for it (up
    // to the busy time-out) while the page sends on.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((root + "ahead.cache").c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once, so the insert sent next cannot finish before the
    // COMMIT below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_TRUE(c.send(R"~({"id":"3","cmd":"exec","name":"ahead","query":"INSERT INTO t VALUES(1)"})~"));
    // Together more than may wait; a send ends once the server has read it all.
    for (auto [id, bytes] : {std::pair{"4", 60 << 20}, std::pair{"5", 5 << 20}})
        ASSERT_TRUE(c.send(std::string(R"~({"id":")~") + id + R"~(","cmd":"close","name":"none","pad":")~" +
                           std::string(bytes, 'x') + "\"}"));
    // Sent while the insert is still held up. Its count of 1 proves that it ran after the insert
    // and did not overtake it.
    ASSERT_TRUE(c.send(R"~({"id":"6","cmd":"query","name":"ahead","query":"SELECT count(*) AS n FROM t"})~"));
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(c.read(std::chrono::seconds(30)), R"~({"data":[],"id":"3","status":true})~");
    EXPECT_EQ(c.read(std::chrono::seconds(30)), R"~({"id":"4","status":true})~");
    EXPECT_EQ(c.read(std::chrono::seconds(30)), R"~({"id":"5","status":true})~");
    EXPECT_EQ(c.read(std::chrono::seconds(30)), R"~({"data":[{"n":1}],"id":"6","status":true})~");
}

TEST_F(DBService, DatabaseFilesAreTheirUsersOnly) {
#ifdef _WIN32
    // The skip returns from the test, so the mode checks below do not run on Windows.
    GTEST_SKIP() << "file modes are POSIX; on Windows the user's folder keeps the files its own";
#endif
    WsClient c(port, "/db");
    ASSERT_EQ(c.call(open("1", "mine")), R"~({"id":"1","status":true})~");
    {
        std::ofstream older(root + "older.cache");  // made before, for everyone to read
    }
    // Set explicitly, so that the starting mode does not depend on the umask of whoever runs the
    // tests.
    fs::permissions(root + "older.cache", fs::perms(0644));
    ASSERT_EQ(c.call(open("2", "older")), R"~({"id":"2","status":true})~");
    // One file is made by the service and the other was there before, so both creating and
    // tightening are covered. Each needs a statement first, because open alone does not touch the
    // file.
    for (const char* name : {"mine", "older"}) {
        jdoc::Container frame = jdoc::MustParseJSON(R"~({"id":"3","cmd":"exec","querys":["CREATE TABLE t(a)"]})~");
        frame.Set(name, {"name"});
        ASSERT_EQ(c.call(frame.Bytes()), R"~({"data":[{"LastInsertId":0,"RowsAffected":0}],"id":"3","status":true})~");
        struct stat st{};
        ASSERT_EQ(::stat((root + name + ".cache").c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: read and write for the
        // owner, nothing for anyone else.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

TEST_F(DBService, AResultInPiecesIsTheWholeTextAndAnErrorEndsItsReply) {
    core::DB d;
    ASSERT_FALSE(d.Open("pieces", "pw"));
    // 5000 rows with a 40-digit text in each come to more than 250,000 bytes of JSON, enough to be
    // handed out in more than two pieces.
    ASSERT_FALSE(d.Exec("CREATE TABLE t(a, b); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000)"
                        " INSERT INTO t SELECT x, printf('%040d', x) FROM c").err);
    std::vector<std::string> pieces;
    // A string_view owns nothing, so each piece is copied before returning. The empty Error tells
    // the query to go on.
    auto collect = [&](std::string_view p) {
        pieces.emplace_back(p);
        return Error();
    };
    ASSERT_FALSE(d.QueryJSONPieces("SELECT * FROM t", {}, collect));
    std::string whole;
    for (const auto& p : pieces) whole += p;
    EXPECT_EQ(whole, d.QueryJSON("SELECT * FROM t").value);
    ASSERT_GT(pieces.size(), 2u);
    // Each piece but the last must stop at the end of a row. The bound is written as i + 1 because
    // size() - 1 would wrap around for an empty list.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_TRUE(pieces[i].ends_with('}')) << i;  // between rows
    // the result's limit counts what was handed out
    pieces.clear();
    // By the time the limit is met, earlier pieces have already been handed out. The error is thus
    // the only sign that the collected text is incomplete, and callers must not ignore it.
    EXPECT_EQ(d.QueryJSONPieces("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x, zeroblob(1000) FROM c",
                                {}, collect)
                  .text(),
              "result larger than 64 MiB: ask for fewer rows or smaller values");

    // The reply: one message whatever its size, others written meanwhile after it.
    const std::string path = "/pieces-test";
    // A small service whose frames say what to send: "500 fail" means 500 elements and then an
    // error. stoi takes the leading number and the ending decides about the failure. Messages of a
    // type other than 1 are passed over.
    service::NewWebsocketService("pieces-test", path, [](service::WsConnJson* conn, const Error&, int type, const std::string* m) {
        if (type != 1) return Error();
        const int n = std::stoi(*m);
        const bool fails = m->ends_with("fail");
        return core::SendDataInPieces(*conn, "i", [&](const auto& piece) -> Error {
            for (int i = 0; i < n; ++i) {
                // Each element is 1001 bytes: two for the bracket or comma and the opening quote,
                // 998 letters, and the closing quote. Three elements stay near 3 KB, while 500
                // make about half a megabyte.
                if (auto err = piece((i ? ",\"" : "[\"") + std::string(998, 'x') + "\"")) return err;
                // Written by the same handler halfway through, after element 1 of 3 or element 250
                // of 500. With n at 0 the loop does not run and no such message is sent.
                if (i == n / 2) conn->WriteMessage(service::TextMessage, "meanwhile");
            }
            if (fails) return Error::make("boom");
            return piece(n ? "]" : "[]");
        });
    }, 1024, 4096);
    WsClient c(port, path);
    // The error comes before any piece, so the reply is an ordinary failure without data. Compare
    // "500 fail" below, where data is already on its way.
    EXPECT_EQ(c.call("0 fail"), reply("i", "boom"));
    EXPECT_EQ(c.call("0 ok"), R"~({"data":[],"id":"i","status":true})~");
    struct Case {
        const char* frame;
        bool status, inPieces;  // a reply not begun is no message yet: "meanwhile" goes first
    } cases[] = {{"3 ok", true, false}, {"500 ok", true, true}, {"500 fail", false, true}};
    // In the failing case the elements already sent cannot be taken back. The reply must still
    // close as valid JSON, with all 500 elements, status false and the message, so a page has to
    // look at status before it uses data.
    for (const auto& k : cases) {
        ASSERT_TRUE(c.send(k.frame));
        if (!k.inPieces) {
            EXPECT_EQ(c.read(), "meanwhile") << k.frame;
        }
        auto r = jdoc::MustParseJSON(c.read().value_or(""));
        EXPECT_EQ(r.MustGetBool({"status"}), k.status) << k.frame;
        EXPECT_EQ(r.MustGetString({"id"}), "i");
        EXPECT_EQ(r.MustGetStringSlice({"data"}).size(), std::size_t(std::stoi(k.frame))) << k.frame;
        if (!k.status) {
            EXPECT_EQ(r.MustGetString({"message"}), "boom");
        }
        // Once a reply has begun, the other message must wait for its end. Written in between, it
        // would land inside the unfinished one.
        if (k.inPieces) {
            EXPECT_EQ(c.read(), "meanwhile") << k.frame;
        }
    }
}

}  // namespace
