// The sign-in path under kill -9: tessera-core runs the station with a
// simulated scanner fed single scans and bursts (written in groups) and is
// killed at random moments; after each restart every sign-in that the page
// was told of is in the file, and the file is sound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "core/services/database/own_databases.h"
#include "core/services/station/settings.h"
#include "core/services/station/sign_code.h"
#include "jdoc/container.h"
#include "tests/support/program.h"
#include "tests/support/ws_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int rounds = 6;

// A program folder of its own, which is also the working folder while the
// test runs: the core keeps caches/ beside its program, logs/ where it runs.
struct Install {
    fs::path before = fs::current_path();
    fs::path dir = before / ("crash-" + std::to_string(::getpid()));
    fs::path bin = dir / "tessera-core";
    Install() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::error_code ec;
        fs::create_hard_link(test::coreBin(), bin, ec);
        if (ec) fs::copy_file(test::coreBin(), bin);
        fs::current_path(dir);
    }
    ~Install() {
        fs::current_path(before);
        fs::remove_all(dir);
    }
};

// The station's file read beside the core, as a tool would.
struct File {
    sqlite3* db = nullptr;
    explicit File(const fs::path& path) { sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr); }
    ~File() { sqlite3_close(db); }
    std::string one(const std::string& sql, const std::string& arg = {}) {
        sqlite3_stmt* st = nullptr;
        std::string out = "<" + std::string(sqlite3_errmsg(db)) + ">";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            if (!arg.empty()) sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
            out = sqlite3_step(st) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "<none>";
        }
        sqlite3_finalize(st);
        return out;
    }
};

// One participant's scanned text.
std::string scanned(int i) {
    auto record = "参会" + std::to_string(i) + "|01|1101" + std::to_string(i) + "|dev-" + std::to_string(i) + "|单位|139" +
                  std::to_string(10000000 + i) + "|u" + std::to_string(i) + "|" + std::to_string(std::time(nullptr));
    return core::EncodeCode(record, core::settings().codeAlphabet).value;
}

// A frame and its reply over /offscan, pushes in between skipped.
jdoc::Container ask(test::WsClient& ws, const std::string& frame) {
    ws.send(frame);
    for (;;) {
        auto m = ws.read();
        if (!m) return {};
        auto reply = jdoc::MustParseJSON(*m);
        if (reply.GetString({"id"}).value == "c") return reply;
    }
}

TEST(StationCrash, EveryConfirmedSignInOutlivesAKill) {
    Install install;
    const fs::path fifo = install.dir / "scanner";
    ::setenv("TESSERA_SIM_SCANNER", fifo.c_str(), 1);
    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    std::set<int> confirmed;
    std::string meeting;
    int next = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::Program core({"--port=:0", "--offscan=1"}, install.bin.string());
        unsigned short port = test::listeningPort(core);
        ASSERT_NE(port, 0);
        // Reads its console so that it never fills; on every way out the core ends first.
        struct Drain {
            test::Program& core;
            std::thread reader{[this] { core.rest(); }};
            ~Drain() {
                core.signal(SIGKILL);
                reader.join();
            }
        } drain{core};
        test::WsClient ws(port, "/offscan");

        ASSERT_TRUE(ask(ws, R"({"id":"c","cmd":"init"})").GetBool({"status"}).value);
        if (meeting.empty()) {
            auto made = ask(ws, R"({"id":"c","cmd":"meeting","act":"create","param":["crash"]})");
            meeting = std::to_string(static_cast<std::int64_t>(made.GetFloat64({"LastInsertId"}).value));
        }
        // What the last kill left: every confirmed sign-in, in a sound file.
        auto signs = ask(ws, R"({"id":"c","cmd":"sign","act":"get","param":[)" + meeting + "]}");
        std::set<std::string> names;
        for (auto& s : signs.Search({"data"}).Children().value) names.insert(s.GetString({"name"}).value);
        for (int i : confirmed) EXPECT_TRUE(names.count("参会" + std::to_string(i))) << "sign-in " << i << " lost";
        EXPECT_EQ(File(install.dir / "caches" / (std::string(core::stationDatabase) + ".cache"))
                      .one("PRAGMA integrity_check"),
                  "ok");

        auto started = ask(ws, R"({"id":"c","cmd":"start","meeting":)" + meeting + R"(,"dur":"5m"})");
        ASSERT_TRUE(started.GetBool({"status"}).value) << started.Bytes();
        if (round == rounds - 1) break;  // the last start only checks

        std::atomic<bool> killed{false};
        std::thread killer([&, wait = std::uniform_int_distribution<int>(20, 400)(random)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            killed = true;
            core.signal(SIGKILL);
        });
        // Bursts of scans, which the core writes in groups, and single ones.
        std::uniform_int_distribution<int> burst(1, 40);
        bool going = true;
        while (going && !killed) {
            const int first = next, n = burst(random);
            next += n;
            std::string lines;
            for (int i = first; i < first + n; ++i) lines += scanned(i) + "\n";
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) break;  // no reader: the core has gone
            bool written = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
            ::close(fd);
            if (!written) break;
            for (int k = 0; k < n && going; ++k) {
                auto m = ws.read(2s);
                if (!(going = m.has_value())) break;
                auto push = jdoc::MustParseJSON(*m);
                auto name = push.Search({"data"}).Index(0).GetString({"name"}).value;
                if (push.GetBool({"status"}).value && name.rfind("参会", 0) == 0) confirmed.insert(std::stoi(name.substr(6)));
            }
        }
        killer.join();
        core.wait();
    }
    ::unsetenv("TESSERA_SIM_SCANNER");
    EXPECT_GT(confirmed.size(), static_cast<std::size_t>(rounds));  // the loop did sign people in
}

}  // namespace
