// The station through /offscan on the real server, with scans fed through a
// simulated scanner and codes made by the signcode tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "core/api/core.h"
#include "core/server/registry.h"
#include "core/services/database/db.h"
#include "core/services/scanner/scanner_service.h"
#include "core/services/station/settings.h"
#include "core/services/station/sign_code.h"
#include "jdoc/container.h"
#include "platform/hid.h"
#include "tests/support/log_capture.h"
#include "tests/support/ws_client.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The process id keeps the files of test runs going on side by side apart.
const fs::path dir = fs::temp_directory_path() / ("station-" + std::to_string(::getpid()));

// Starts the real server inside the test process on the first call and returns the same port
// afterwards. The tests in this process therefore share one server, one database and one export
// folder, and none may count on finding them empty.
unsigned short port() {
    static unsigned short p = [] {
        fs::create_directories(dir / "caches");
        fs::current_path(dir);  // ./export lands here
        // The slash at the end matters: file names are appended to this root as plain text.
        core::dbRoot = (dir / "caches").string() + "/";
        coreOfflineScannerServer(1);
        // Port 0 lets the system pick a free one, so the number can be asked for only after
        // listening has begun.
        EXPECT_FALSE(service::ListenAndServe(":0"));
        return service::ServingPort();
    }();
    return p;
}

// Prompts and lights that the simulated scanner was sent.
struct Notices {
    // Guards seen, because the notices come from the server's threads while the test counts them.
    std::mutex lock;
    std::vector<std::string> seen;
    Notices() {
        platform::hid::setNoticeSink([this](const std::string& s) {
            std::lock_guard l(lock);
            seen.push_back(s);
        });
    }
    // The sink holds a pointer to this object, so it has to be taken out before the object goes.
    ~Notices() { platform::hid::setNoticeSink(nullptr); }
    size_t count(const std::string& part) {
        std::lock_guard l(lock);
        return std::count_if(seen.begin(), seen.end(), [&](auto& s) { return s.find(part) != std::string::npos; });
    }
};

// Runs a shell command and returns what it printed, without the newlines at the end. The exit
// status is not looked at: a command that cannot be started gives an empty text, and it is the
// caller's comparison that then fails.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p) ::pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Single quotes keep the shell away from spaces, pipes, dollar signs and double quotes. The text
// itself must hold no single quote, which would end the quoting.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// The scanned text of a code: name, card type, id card, device, tenant, phone, user, time.
std::string code(const std::string& name, const std::string& device, const std::string& phone, long age = 0,
                 const std::string& time = {}, const std::string& tenant = "单位") {
    // A positive age dates the code that many seconds back. A given time replaces the clock
    // altogether and need not be a number, which is how a code with an unreadable time is made.
    auto t = time.empty() ? std::to_string(std::time(nullptr) - age) : time;
    return run(std::string(SIGNCODE) + " make " + quote(name) + " 01 110101 " + quote(device) + " " +
               quote(tenant) + " " + quote(phone) + " u-" + phone + " " + quote(t));
}

// A workbook as openpyxl reads it: per sheet, rows of [value, data type].
jdoc::Container readXlsx(const std::string& path) {
    return jdoc::MustParseJSON(run("/usr/bin/python3 " + quote(READ_XLSX) + " " + quote(path)));
}

// Finds temporary files that an Excel export has left behind. The export folder must exist by now,
// as listing a missing one throws.
std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    for (auto& e : fs::directory_iterator(dir / "export"))
        if (e.path().filename().string().rfind(".xlsx-", 0) == 0) found.push_back(e.path().string());
    return found;
}

// Gives each test a connection of its own to the shared server. Commands go through ask, which
// pairs a reply with its request, and scan results are taken with push in the order they arrive.
// Since both read the same socket, a test has to take the pushes it cares about before it asks for
// anything.
class Station : public ::testing::Test {
protected:
    test::WsClient ws;
    int next = 0;

    void SetUp() override { ASSERT_EQ(ws.connect(port(), "/offscan"), std::nullopt); }

    // Puts a fresh id into the frame, replacing one that is there, and reads until a reply carries
    // it. Messages read on the way are dropped, pushes among them. If nothing more arrives, the
    // result is an empty container, so the caller's checks on status or message fail instead of
    // the test hanging here.
    jdoc::Container ask(const std::string& frame) {
        auto id = std::to_string(++next);
        auto doc = jdoc::MustParseJSON(frame);
        doc.Set(id, {"id"});
        ws.send(doc.Bytes());
        for (;;) {
            auto m = ws.read();
            if (!m) return {};
            auto reply = jdoc::MustParseJSON(*m);
            if (reply.GetString({"id"}).value == id) return reply;
        }
    }
    // Takes the next message whatever it is, without looking at an id, and gives an empty
    // container when none comes.
    jdoc::Container push() {
        auto m = ws.read();
        return m ? jdoc::MustParseJSON(*m) : jdoc::Container();
    }
    // Sends init first, so a test may call this as its first command. The name is pasted into the
    // JSON as it stands and must need no escaping; it must also be new, because meeting names are
    // unique in the database that the tests share.
    std::int64_t newMeeting(const std::string& name) {
        EXPECT_TRUE(ask(R"({"cmd":"init"})").GetBool({"status"}).value);
        auto r = ask(R"({"cmd":"meeting","act":"create","param":[")" + name + R"("]})");
        return static_cast<std::int64_t>(r.GetFloat64({"LastInsertId"}).value);
    }
};

TEST_F(Station, MeetingsAreCreatedListedRenamedAndRemoved) {
    auto a = newMeeting("季度会议");
    auto dup = ask(R"({"cmd":"meeting","act":"create","param":["季度会议"]})");
    EXPECT_FALSE(dup.GetBool({"status"}).value);
    EXPECT_NE(dup.GetString({"message"}).value.find("UNIQUE constraint failed"), std::string::npos);

    // EDIT here and Meeting in the next command are spelled in mixed case on purpose: commands and
    // acts are matched without regard to it.
    auto renamed = ask(R"({"cmd":"meeting","act":"EDIT","param":[)" + std::to_string(a) + R"(,"年会"]})");
    EXPECT_EQ(renamed.GetFloat64({"RowsAffected"}).value, 1);
    auto list = ask(R"({"cmd":"Meeting","act":"get","param":[]})");
    bool found = false;
    // Other tests' meetings may be in the list as well, so the entry is looked up by its id and
    // not by position.
    for (auto& m : list.Search({"data"}).Children().value)
        if (m.GetFloat64({"id"}).value == a) {
            found = true;
            EXPECT_EQ(m.GetString({"name"}).value, "年会");
            EXPECT_EQ(m.GetFloat64({"count"}).value, 0);
            EXPECT_FALSE(m.GetString({"create_at"}).err);
        }
    EXPECT_TRUE(found);
    auto removed = ask(R"({"cmd":"meeting","act":"remove","param":[)" + std::to_string(a) + "]}");
    EXPECT_TRUE(removed.GetBool({"status"}).value);
}

// A file made before the lookups had their indexes gains them at init, and
// keeps its commits in a write-ahead log that an ordinary SQLite reads.
TEST_F(Station, InitGivesAnOlderFileItsIndexesAndWriteAheadLog) {
    // Makes sure that the file and its tables exist before they are opened from outside.
    newMeeting("旧文件");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "caches" / "brickHollow.cache").c_str(), &raw), SQLITE_OK);
    // Returns the first column of the first row as text. A statement that fails, a result without
    // rows and a null all become the same placeholder; group_concat over no indexes is such a
    // null.
    auto one = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        std::string out = "<none>";
        if (sqlite3_prepare_v2(raw, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
            sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    };
    // The inner ORDER BY fixes the order in which the names are joined, so the result can be
    // compared as one string.
    const char* indexes = "SELECT group_concat(name) FROM (SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'signs' ORDER BY name)";
    ASSERT_EQ(sqlite3_exec(raw, "DROP INDEX signsByPhone; DROP INDEX signsByDevice", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(one(indexes), "<none>");
    // The indexes were dropped behind the server's back while it was running, so this init has to
    // look at the file itself and not rely on having prepared it before.
    EXPECT_TRUE(ask(R"({"cmd":"init"})").GetBool({"status"}).value);
    EXPECT_EQ(one(indexes), "signsByDevice,signsByPhone");
    EXPECT_EQ(one("PRAGMA journal_mode"), "wal");
    sqlite3_close(raw);
}

// The sign list's reply to the byte, on signs holding every kind of value a
// file may hold: empty texts, quotes and controls, markup, non-ASCII and bytes
// that are no UTF-8, nulls, times as text, number, fraction and blob.
TEST_F(Station, TheSignListIsWrittenToTheByte) {
    newMeeting("列表");
    auto made = ask(R"({"cmd":"meeting","act":"create","param":["列表 \"<&>\""]})");
    auto mid = static_cast<std::int64_t>(made.GetFloat64({"LastInsertId"}).value);
    core::DB db;
    db.Open("brickHollow", core::settings().signDbPassword);
    // Fixed ids make the reply predictable: meeting 7 would get the signs 701 to 705.
    const std::int64_t first = mid * 100;
    // Written straight into the table, because a scanned code could not bring in nulls, a blob as
    // a time or text that is broken UTF-8. The first bound value is the base of the ids, the
    // second the meeting.
    auto filled = db.ExecParam(
        "INSERT INTO signs (id, meeting, name, device_id, phone, tenant, user_id, id_card, card_type, sign_in, sign_off) VALUES"
        " (?1 + 1, ?2, '', '', '', '', NULL, NULL, NULL, '2026-01-02 03:04:05', NULL),"
        " (?1 + 2, ?2, 'Zoë \"Q\" \\ <b>&', 'd' || char(10) || char(9), '+86 138', '某单位', 'u2', '1101', '01',"
        "  '2026-01-02 03:04:05', '2026-01-02T05:06:07Z'),"
        " (?1 + 3, ?2, '张三🎉', 'dev', '139', CAST(X'41FF42' AS TEXT), 'u3', '', '02', 1700000000, '2026-01-02T05:06:07.250Z'),"
        " (?1 + 4, ?2, 'b', 'dev4', '140', 't', 'u4', 'c', 'k', 'not a date', 2.5),"
        " (?1 + 5, ?2, 'a', 'dev5', '141', 't', 'u5', 'c', 'k', NULL, X'4d94d9')",
        {first, mid});
    ASSERT_FALSE(filled.err) << filled.err.text();

    // Sent and read without ask, which would parse the reply and lose the exact bytes that are
    // compared here.
    ws.send(R"({"id":"list","cmd":"export","act":"bin","param":)" + std::to_string(mid) + "}");
    auto reply = ws.read();
    ASSERT_TRUE(reply);
    // Rows come in descending byte order of the name: 张三, b, a, Zoë, then the empty one. A sign
    // with a usable sign-off yields two records that differ in signDate, so S2 appears twice and
    // S1 once. The number 1700000000 reads as 2023-11-14 22:13:20, the fraction .250 is shortened
    // to .25, the byte FF turns into a replacement character, and null stays apart from an empty
    // text.
    const std::string expected =
        R"({"data":[{"cardType":"02","deviceId":"dev","id":S3,"idCard":"","isRetroactive":"0","meetingId":MID,"meetingName":"列表 \"\u003c\u0026\u003e\"","phone":"139","realName":"张三🎉","signDate":"2023-11-14 22:13:20","tenantName":"A�B","userId":"u3"},)"
        R"({"cardType":"02","deviceId":"dev","id":S3,"idCard":"","isRetroactive":"0","meetingId":MID,"meetingName":"列表 \"\u003c\u0026\u003e\"","phone":"139","realName":"张三🎉","signDate":"2026-01-02 05:06:07.25","tenantName":"A�B","userId":"u3"},)"
        R"({"cardType":"k","deviceId":"dev4","id":S4,"idCard":"c","isRetroactive":"0","meetingId":MID,"meetingName":"列表 \"\u003c\u0026\u003e\"","phone":"140","realName":"b","signDate":"0001-01-01 00:00:00","tenantName":"t","userId":"u4"},)"
        R"({"cardType":"k","deviceId":"dev5","id":S5,"idCard":"c","isRetroactive":"0","meetingId":MID,"meetingName":"列表 \"\u003c\u0026\u003e\"","phone":"141","realName":"a","signDate":null,"tenantName":"t","userId":"u5"},)"
        R"({"cardType":"k","deviceId":"dev5","id":S5,"idCard":"c","isRetroactive":"0","meetingId":MID,"meetingName":"列表 \"\u003c\u0026\u003e\"","phone":"141","realName":"a","signDate":"  ","tenantName":"t","userId":"u5"},)"
        R"({"cardType":"01","deviceId":"d\n\t","id":S2,"idCard":"1101","isRetroactive":"0","meetingId":MID,"meetingName":"列表 \"\u003c\u0026\u003e\"","phone":"+86 138","realName":"Zoë \"Q\" \\ \u003cb\u003e\u0026","signDate":"2026-01-02 03:04:05","tenantName":"某单位","userId":"u2"},)"
        R"({"cardType":"01","deviceId":"d\n\t","id":S2,"idCard":"1101","isRetroactive":"0","meetingId":MID,"meetingName":"列表 \"\u003c\u0026\u003e\"","phone":"+86 138","realName":"Zoë \"Q\" \\ \u003cb\u003e\u0026","signDate":"2026-01-02 05:06:07","tenantName":"某单位","userId":"u2"},)"
        R"({"cardType":null,"deviceId":"","id":S1,"idCard":null,"isRetroactive":"0","meetingId":MID,"meetingName":"列表 \"\u003c\u0026\u003e\"","phone":"","realName":"","signDate":"2026-01-02 03:04:05","tenantName":"","userId":null}],"id":"list","status":true})";
    // Replaces each placeholder until none is left. This ends because the numbers put in contain
    // no letters and so cannot form a placeholder again.
    auto substituted = [&](std::string text) {
        for (auto [from, to] : {std::pair{std::string("MID"), mid}, {"S1", first + 1}, {"S2", first + 2}, {"S3", first + 3},
                                {"S4", first + 4}, {"S5", first + 5}})
            for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), std::to_string(to));
        return text;
    };
    EXPECT_EQ(*reply, substituted(expected));
}

TEST_F(Station, MalformedCommandsAreAnsweredAndUnknownOnesAreNot) {
    newMeeting("format");
    // The frames fail in different ways: no cmd, no param, a param of the wrong type, an array
    // that is too short, no duration, and a duration in words where 5s is the accepted form. They
    // share one answer, so the frame is printed with a failure.
    for (auto frame : {R"({"act":"get"})", R"({"cmd":"meeting","act":"get"})", R"({"cmd":"meeting","act":"get","param":{}})",
                       R"({"cmd":"meeting","act":"edit","param":[1]})", R"({"cmd":"sign","act":"remove","param":[1]})",
                       R"({"cmd":"start","meeting":1})", R"({"cmd":"start","meeting":1,"dur":"5 seconds"})",
                       R"({"cmd":"export","act":"file","param":"x"})", R"({"cmd":"excel","param":[1]})"}) {
        auto r = ask(frame);
        EXPECT_EQ(r.GetString({"message"}).value, "command format error") << frame;
        EXPECT_FALSE(r.GetBool({"status"}).value) << frame;
    }
    ws.send(R"({"id":"x","cmd":"dance"})");
    EXPECT_TRUE(ask(R"({"cmd":"stop"})").GetBool({"status"}).value);  // the next reply is the stop's
}

TEST_F(Station, StartWithoutScannerFails) {
    ::unsetenv("TESSERA_SIM_SCANNER");
    auto mid = newMeeting("无设备");
    auto r = ask(R"({"cmd":"start","meeting":)" + std::to_string(mid) + R"(,"dur":"5s"})");
    // The space at the end belongs to the message.
    EXPECT_EQ(r.GetString({"message"}).value, "Get No devices find ");
    // The start failed, so there is nothing to stop, and stop still reports success.
    EXPECT_TRUE(ask(R"({"cmd":"stop"})").GetBool({"status"}).value);
}

// A station with a sign-in already running on a simulated scanner, a named pipe from which each
// line is one scan. A test writes codes with scan and reads their outcome with push, while the
// prompts gather in notices. The meeting belongs to the test alone, so its signs can be counted.
class Scanning : public Station {
protected:
    fs::path fifo = dir / "scanner";
    Notices notices;
    std::int64_t mid = 0;

    // The order counts: the connection comes first because the meeting is made through it, and the
    // scanner variable must be set before start, which is when the scanner is looked for.
    void SetUp() override {
        Station::SetUp();
        ::setenv("TESSERA_SIM_SCANNER", fifo.c_str(), 1);
        // Test names differ, and so do the meetings' names; the Excel test also expects to find
        // this name in its totals.
        mid = newMeeting(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The duration is how old a code may be when it is scanned: in these tests one of four
        // seconds passes and one of six is refused.
        auto r = ask(R"({"cmd":"start","meeting":)" + std::to_string(mid) + R"(,"dur":"5s"})");
        ASSERT_TRUE(r.GetBool({"status"}).value) << r.Bytes();
    }
    // The server outlives the test, so its sign-in is ended here. The ask behind it also skips
    // pushes that the test left unread. The variable goes last, or a later test that expects no
    // scanner would find this one.
    void TearDown() override {
        EXPECT_TRUE(ask(R"({"cmd":"stop"})").GetBool({"status"}).value);
        ::unsetenv("TESSERA_SIM_SCANNER");
    }
    void scan(const std::string& text) {
        // Opening a pipe for writing blocks until the other side has it open for reading, so a
        // scan cannot get lost before the station listens.
        int fd = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // The text may itself contain newlines and then counts as several scans, handed over in a
        // single write.
        auto line = text + "\n";
        ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(fd);
    }
    // Prompts are given beside the pushes and may arrive after them, so this polls for up to two
    // seconds, 100 times 20 ms. It counts from the start of the fixture, which is why tests take
    // the number seen so far and add to it.
    bool waitVoice(int n, size_t times) {
        for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(20ms))
            if (notices.count("voice " + std::to_string(n)) >= times) return true;
        return false;
    }
};

TEST_F(Scanning, FirstScanSignsInLaterScansSignOff) {
    // One code serves for all three scans; they have to follow each other within the five seconds
    // for which it is fresh.
    auto c = code("张三", "dev-1", "13800000001");
    scan(c);
    auto in = push();
    ASSERT_TRUE(in.GetBool({"status"}).value) << in.Bytes();
    EXPECT_EQ(in.Search({"data"}).Index(0).GetString({"name"}).value, "张三");
    // A null sign_off is what tells a sign-in from a sign-off, as both pushes carry the same kind
    // of record.
    EXPECT_TRUE(in.Search({"data"}).Index(0).Search({"sign_off"}).Data().IsNull());
    EXPECT_TRUE(waitVoice(1, 1));

    scan(c);
    auto off = push();
    auto first = off.Search({"data"}).Index(0).GetString({"sign_off"});
    ASSERT_FALSE(first.err) << off.Bytes();
    EXPECT_EQ(off.Search({"data"}).ArrayCount().value, 1);
    scan(c);
    EXPECT_FALSE(push().Search({"data"}).Index(0).GetString({"sign_off"}).err);
    // A sign-off sounds the same prompt as a sign-in, so three scans make three.
    EXPECT_TRUE(waitVoice(1, 3));

    auto list = ask(R"({"cmd":"export","act":"bin","param":)" + std::to_string(mid) + "}");
    auto records = list.Search({"data"}).Children().value;
    // Three scans leave two records, the sign-in and one sign-off: scanning again after signing
    // off adds no further record.
    ASSERT_EQ(records.size(), 2u) << list.Bytes();
    EXPECT_EQ(records[0].GetString({"realName"}).value, "张三");
    EXPECT_EQ(records[0].GetString({"isRetroactive"}).value, "0");
    auto signIn = records[0].GetString({"signDate"}).value, signOff = records[1].GetString({"signDate"}).value;
    // 19 is the length of a time such as 2026-01-02 03:04:05, with no fraction and no zone.
    EXPECT_EQ(signIn.size(), 19u);
    EXPECT_EQ(signIn.find_first_of("TZ"), std::string::npos);
    // Comparing as text is enough, because the fields run from year to second with fixed widths.
    EXPECT_LE(signIn, signOff);
    EXPECT_FALSE(records[1].Exists({"signOff"}));

    auto file = ask(R"({"cmd":"export","act":"File","param":)" + std::to_string(mid) + "}");
    auto path = file.GetString({"file"}).value;
    ASSERT_TRUE(fs::path(path).is_absolute()) << file.Bytes();
    // Names, card numbers and phones: for the user only.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(core::dbRoot + "brickHollow.cache").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The signcode tool reads the exported file back, and the result must equal the list reply's
    // data byte for byte.
    EXPECT_EQ(run(std::string(SIGNCODE) + " read " + quote(path)), jdoc::Container(list.Search({"data"}).Data()).Bytes());
    auto again = ask(R"({"cmd":"export","act":"file","param":)" + std::to_string(mid) + "}").GetString({"file"}).value;
    std::ifstream f1(path, std::ios::binary), f2(again, std::ios::binary);
    std::string b1((std::istreambuf_iterator<char>(f1)), {}), b2((std::istreambuf_iterator<char>(f2)), {});
    EXPECT_NE(b1.substr(0, 16), b2.substr(0, 16));  // a new key each time
    EXPECT_EQ(b1.size(), b2.size());
    EXPECT_EQ(b1[12], '4');
}

TEST_F(Scanning, CodesAreNotLoggedInTheClear) {
    auto log = test::captureLog(logger::LogLevel::Info);
    auto good = code("钱七", "dev-7", "13800000007");
    // Encoded correctly but with seven fields, the time missing, so it is refused only after
    // decoding, when the personal data is already in plain form.
    auto wrong = core::EncodeCode("钱七|01|110101|dev-7|单位|13800000007|u", core::settings().codeAlphabet).value;
    for (const auto& text : {good, wrong, std::string("钱七 13800000007")}) {
        scan(text);
        // Waiting for each outcome makes sure that the scan has been dealt with before the log is
        // examined.
        push();
    }
    logger::Init(logger::LogLevel::Trace);
    auto logged = log->text();
    EXPECT_EQ(log->matching("Write to Channel on 0 ").size(), 3u) << logged;
    EXPECT_EQ(log->matching(" bytes #").size(), 5u) << logged;  // each scan, and the two refusals
    for (const char* personal : {"钱七", "13800000007", "110101", "dev-7"}) EXPECT_FALSE(log->has(personal)) << personal;
    // The code itself must stay out too: whoever knows the alphabet can decode it into the name
    // and the numbers.
    EXPECT_FALSE(log->has(good));
}

TEST_F(Scanning, RefusalsArePushedWithTheirPrompts) {
    // This sign-in takes dev-2 and the phone ending in 2. The first two cases then clash with it,
    // one by using the device with another phone, the other by using the phone on another device.
    scan(code("李四", "dev-2", "13800000002"));
    ASSERT_TRUE(push().GetBool({"status"}).value);

    struct Case {
        std::string text, message;
        int voice;
    } cases[] = {
        {code("王五", "dev-2", "13800000003"), "王五 签到失败,该设备已经被不同帐号使用签到", 2},
        {code("赵六", "dev-9", "13800000002"), "赵六 签到失败,该设备已经被不同帐号使用签到", 2},
        {code("老码", "dev-3", "13800000004", 6), "老码 签到失败,二维码过期", 3},
        {"!!not a code!!", "解码失败,二维码异常", 2},
        {core::EncodeCode("缺|01|1|d|t|p|u", core::settings().codeAlphabet).value, "解码失败,二维码异常", 2},
        {code("时间", "dev-4", "13800000005", 0, "soon"), "解码失败,二维码异常", 2},
    };
    // Counted once the first person is in and before the refusals. Each case raises the number
    // expected for its prompt, so the checks after the loop notice a prompt that is missing.
    size_t voice2 = notices.count("voice 2"), voice3 = notices.count("voice 3");
    for (auto& c : cases) {
        scan(c.text);
        auto p = push();
        EXPECT_FALSE(p.GetBool({"status"}).value) << c.message;
        EXPECT_EQ(p.GetString({"message"}).value, c.message);
        // A refusal consists of status and message and carries no record.
        EXPECT_EQ(p.ChildrenMap().value.size(), 2u);
        (c.voice == 2 ? voice2 : voice3)++;
    }
    EXPECT_TRUE(waitVoice(2, voice2));
    EXPECT_TRUE(waitVoice(3, voice3));

    // a code made four seconds ago is still fresh under 5s
    scan(code("及时", "dev-5", "13800000006", 4));
    EXPECT_TRUE(push().GetBool({"status"}).value);
    auto signs = ask(R"({"cmd":"sign","act":"get","param":[)" + std::to_string(mid) + "]}");
    // The first sign-in and the fresh code: none of the refused scans has left a row.
    EXPECT_EQ(signs.Search({"data"}).ArrayCount().value, 2);
    auto sid = signs.Search({"data"}).Index(0).GetInt64({"id"}).value;
    auto removed = ask(R"({"cmd":"sign","act":"remove","param":[)" + std::to_string(mid) + "," + std::to_string(sid) + "]}");
    EXPECT_EQ(removed.GetFloat64({"RowsAffected"}).value, 1);
}

// Scans that wait while the file is busy are written as one group: each gets
// its own reply in scan order, and a later scan sees an earlier one of its
// group. A write that fails alone takes nothing of the others with it; one
// that takes the whole transaction down turns the group's earlier
// confirmations into failures, and the scans after it start anew.
TEST_F(Scanning, AGroupAnswersEachScanInOrderAndNoFailedWriteIsConfirmed) {
    sqlite3* file = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "caches" / "brickHollow.cache").c_str(), &file), SQLITE_OK);
    // Gives up the write lock on each way out, a failed ASSERT included. If it stayed held, the
    // server could not write to the shared file in the tests that follow.
    struct Closer {
        sqlite3* f;
        ~Closer() {
            sqlite3_exec(f, "ROLLBACK; DROP TRIGGER IF EXISTS refuse", nullptr, nullptr, nullptr);
            sqlite3_close(f);
        }
    } closer{file};
    struct Reply {
        bool ok;
        std::string name;  // signed in, or refused with message
        std::string message;
        bool signedOff = false;
    };
    // The tag sets the people, devices and phones of the two rounds apart, since both sign in to
    // the same meeting. The replies wanted are listed in scan order; kept names those who must be
    // in the file afterwards.
    struct Case {
        std::string raise, tag;
        std::vector<Reply> want;
        std::set<std::string> kept;
    } cases[] = {
        {"ABORT", "1",
         {{true, "甲1", ""}, {true, "乙1", ""}, {false, "", "拒绝1 签到失败,系统故障refused here"}, {true, "乙1", "", true},
          {false, "", "丙1 签到失败,该设备已经被不同帐号使用签到"}},
         {"甲1", "乙1"}},
        {"ROLLBACK", "2",
         {{true, "甲2", ""}, {false, "", "乙2 签到失败,系统故障refused here"}, {false, "", "拒绝2 签到失败,系统故障refused here"},
          {true, "乙2", "", false}, {false, "", "丙2 签到失败,该设备已经被不同帐号使用签到"}},
         {"甲2", "乙2"}},
    };
    std::set<std::string> kept;
    for (auto& c : cases) {
        SCOPED_TRACE(c.raise);
        // The trigger is in the file before BEGIN IMMEDIATE takes the write lock. From then on the
        // server can still receive scans, but its first insert has to wait.
        const std::string sql = "DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse BEFORE INSERT ON signs WHEN NEW.name = '拒绝" +
                                c.tag + "' BEGIN SELECT RAISE(" + c.raise + ", 'refused here'); END; BEGIN IMMEDIATE";
        ASSERT_EQ(sqlite3_exec(file, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        // The first scan waits for the file; the next ones queue behind it.
        scan(code("甲" + c.tag, "dev-a" + c.tag, "1390000000" + c.tag));
        // Gives the first scan time to reach the blocked write by itself, so the four that follow
        // gather into a group of their own.
        std::this_thread::sleep_for(200ms);
        auto b = code("乙" + c.tag, "dev-b" + c.tag, "1391000000" + c.tag);
        scan(b + "\n" + code("拒绝" + c.tag, "dev-c" + c.tag, "1392000000" + c.tag) + "\n" + b + "\n" +
             code("丙" + c.tag, "dev-b" + c.tag, "1393000000" + c.tag));
        std::this_thread::sleep_for(200ms);
        // Taken while the lock is still held, so the prompts of this round come on top of these
        // numbers. COMMIT then lets the waiting writes go.
        const size_t voice1 = notices.count("voice 1"), voice2 = notices.count("voice 2");
        ASSERT_EQ(sqlite3_exec(file, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

        size_t ok = 0;
        for (auto& w : c.want) {
            auto p = push();
            ASSERT_EQ(p.GetBool({"status"}).value, w.ok) << p.Bytes();
            if (!w.ok) {
                EXPECT_EQ(p.GetString({"message"}).value, w.message);
                continue;
            }
            ++ok;
            auto row = p.Search({"data"}).Index(0);
            EXPECT_EQ(row.GetString({"name"}).value, w.name);
            // In the second round this is what shows that the repeated scan of 乙2 was a new
            // sign-in and not a sign-off.
            EXPECT_EQ(row.Search({"sign_off"}).Data().IsNull(), !w.signedOff) << p.Bytes();
        }
        EXPECT_TRUE(waitVoice(1, voice1 + ok));
        // Of five replies the first round has three confirmed and two refused, the second two and
        // three.
        EXPECT_TRUE(waitVoice(2, voice2 + c.want.size() - ok));
        kept.insert(c.kept.begin(), c.kept.end());
        // Must come after the five pushes have been read, because ask would drop those still
        // waiting. The names are compared as whole sets, so a lost sign-in and one too many both
        // show.
        auto signs = ask(R"({"cmd":"sign","act":"get","param":[)" + std::to_string(mid) + "]}");
        std::set<std::string> names;
        for (auto& s : signs.Search({"data"}).Children().value) names.insert(s.GetString({"name"}).value);
        EXPECT_EQ(names, kept);
    }
}

TEST_F(Scanning, ExcelListsEverySignAndTheTotals) {
    struct Person {
        // The values beginning with =, +, @ and - would be taken for formulas by a spreadsheet if
        // they were not stored as text. The others test accents and an emoji.
        std::string name, tenant, device, phone;
    } people[] = {
        {"张三", "北京分院", "dev-x1", "13900000001"},
        {"Zoë Ångström", "北京分院", "dev-x2", "13900000002"},
        {"🎉 Émilie", "+Unit", "dev-x3", "13900000003"},
        {"=HYPERLINK(\"http://x\",\"y\")", "@SUM(A1)", "dev-x4", "-13900000004"},
    };
    for (auto& p : people) {
        scan(code(p.name, p.device, p.phone, 0, {}, p.tenant));
        ASSERT_TRUE(push().GetBool({"status"}).value) << p.name;
    }
    // A second scan of the first person, who becomes the one with a sign-off.
    scan(code(people[0].name, people[0].device, people[0].phone, 0, {}, people[0].tenant));
    ASSERT_TRUE(push().GetBool({"status"}).value);

    auto r = ask(R"({"cmd":"excel","param":)" + std::to_string(mid) + "}");
    auto path = r.GetString({"file"}).value;
    ASSERT_TRUE(fs::path(path).is_absolute()) << r.Bytes();
    EXPECT_EQ(fs::path(path).extension(), ".xlsx");
    // The path returned has its symbolic links resolved, so the folder must be brought into the
    // same form before comparing.
    EXPECT_EQ(fs::path(path).parent_path(), fs::canonical(dir / "export"));
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(leftovers().empty());

    auto local = [](const jdoc::Container& sign, const char* key) {
        auto t = sign.GetString({key}).value;  // the stored wall clock, written as RFC 3339
        // Keeps the date and the eight characters behind the T: 2026-01-02T03:04:05Z becomes
        // 2026-01-02 03:04:05, and a fraction or zone is cut off without converting the time.
        return t.substr(0, 10) + " " + t.substr(11, 8);
    };
    auto signs = ask(R"({"cmd":"sign","act":"get","param":[)" + std::to_string(mid) + "]}").Search({"data"});
    auto book = readXlsx(path);
    auto list = book.Search({"签到名单"}).Children().value;
    // One row of headings and four people; the second scan of the first person fills a cell and
    // adds no row.
    ASSERT_EQ(list.size(), 5u) << book.Bytes();
    const char* headers[] = {"姓名", "单位", "手机", "签入", "签出"};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(list[0].Index(c).Index(0).GetString().value, headers[c]);
    for (int i = 0; i < 4; ++i) {
        auto row = list[i + 1];
        auto cell = [&](int c) { return row.Index(c).Index(0); };
        SCOPED_TRACE(people[i].name);
        EXPECT_EQ(cell(0).GetString().value, people[i].name);
        EXPECT_EQ(cell(1).GetString().value, people[i].tenant);
        EXPECT_EQ(cell(2).GetString().value, people[i].phone);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(row.Index(c).Index(1).GetString().value, "s");  // text, never a formula
        // The time has to be a real date cell, so that a spreadsheet can sort it and calculate
        // with it.
        EXPECT_EQ(row.Index(3).Index(1).GetString().value, "d");
        EXPECT_EQ(cell(3).GetString().value, local(signs.Index(i), "sign_in"));
        if (i == 0) {
            EXPECT_EQ(cell(4).GetString().value, local(signs.Index(i), "sign_off"));
        } else {
            EXPECT_TRUE(cell(4).Data().IsNull()) << row.Bytes();
        }
    }
    auto totals = book.Search({"统计"});
    auto pair = [&](int r) {
        auto shown = [&](int c) {
            auto v = totals.Index(r).Index(c).Index(0);
            // Bytes gives the JSON form, in which text has quotes and numbers have none, so the
            // strings expected below also check the cell's type.
            return v.Data().IsNull() ? std::string("-") : v.Bytes();
        };
        return shown(0) + " " + shown(1);
    };
    // Those signed in and those signed off add up to the total, 3 and 1 to 4, so someone who has
    // left no longer counts as signed in. The tenants add up to 4 as well.
    std::vector<std::string> expected = {
        "\"会议\" \"ExcelListsEverySignAndTheTotals\"", "\"合计\" 4", "\"签入\" 3", "\"签出\" 1", "- -",
        "\"单位\" \"人数\"", "\"北京分院\" 2", "\"+Unit\" 1", "\"@SUM(A1)\" 1"};
    ASSERT_EQ(totals.ArrayCount().value, static_cast<int>(expected.size())) << totals.Bytes();
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(pair(static_cast<int>(i)), expected[i]);
}

TEST_F(Scanning, ExcelRefusalsLeaveNoFile) {
    scan(code("孙八", "dev-8", "13800000008"));
    ASSERT_TRUE(push().GetBool({"status"}).value);
    auto excel = [&](std::int64_t meeting) { return ask(R"({"cmd":"excel","param":)" + std::to_string(meeting) + "}"); };
    auto files = [] {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(dir / "export")) n += e.path().extension() == ".xlsx";
        return n;
    };
    // One successful export creates the folder, which the counting needs, and sets the number that
    // must be unchanged at the end.
    ASSERT_TRUE(excel(mid).GetBool({"status"}).value);
    auto before = files();

    auto empty = newMeeting("空会议");
    EXPECT_EQ(excel(empty).GetString({"message"}).value, "no signs to export");
    ask(R"({"cmd":"meeting","act":"remove","param":[)" + std::to_string(empty) + "]}");
    EXPECT_EQ(excel(empty).GetString({"message"}).value, "meeting not found");

    // a full disk: writes past a few bytes fail as they would on one
    {
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
        // the write fail with an error that the export can report.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard one stays, as an ordinary process could not
        // raise it again afterwards.
        struct rlimit small = {2000, old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // The limit holds for the whole process, the server, its database and the log included, so
        // just this one command runs under it, and the old values are back before anything is
        // checked.
        auto full = excel(mid);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(full.GetBool({"status"}).value);
        EXPECT_EQ(full.GetString({"message"}).value.rfind("disk full: ", 0), 0u) << full.Bytes();
    }
    // an export folder that cannot be written to
    fs::rename(dir / "export", dir / "export.kept");
    // A plain file with the folder's name stands in its way, so a new export can neither create
    // the folder nor write into it.
    std::ofstream(dir / "export") << "not a folder";
    auto blocked = excel(mid);
    // The real folder is put back before the checks, because files and leftovers look inside it.
    fs::remove(dir / "export");
    fs::rename(dir / "export.kept", dir / "export");
    EXPECT_FALSE(blocked.GetBool({"status"}).value);
    EXPECT_FALSE(blocked.GetString({"message"}).value.empty());

    EXPECT_EQ(files(), before);
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace

TEST_F(Station, ASignInEndsWhenItsConnectionIsGone) {
    fs::path fifo = dir / "gone-scanner";
    ::setenv("TESSERA_SIM_SCANNER", fifo.c_str(), 1);
    Notices notices;
    auto mid = newMeeting("断开");
    // Connections apart from the fixture's own: page starts the sign-in, other has no part in it.
    test::WsClient page, other;
    ASSERT_EQ(page.connect(port(), "/offscan"), std::nullopt);
    ASSERT_EQ(other.connect(port(), "/offscan"), std::nullopt);
    page.send(R"({"id":"s","cmd":"start","meeting":)" + std::to_string(mid) + R"(,"dur":"5s"})");
    auto started = page.read();
    ASSERT_TRUE(started && started->find("\"status\":true") != std::string::npos) << started.value_or("");
    // Polls for up to two seconds. Where the answer should be no, it takes the full time, since
    // that is what shows the light staying on.
    auto lightsOff = [&] {
        for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(20ms))
            if (notices.count("light off")) return true;
        return false;
    };
    // another page going away leaves the sign-in running
    other.drop();
    EXPECT_FALSE(lightsOff());
    page.drop();
    EXPECT_TRUE(lightsOff());
    // the handler that closes the scanners may still be joining their
    // watcher: wait for it (it holds the set's lock) before the process ends
    core::DropScanners();
    ::unsetenv("TESSERA_SIM_SCANNER");
}
