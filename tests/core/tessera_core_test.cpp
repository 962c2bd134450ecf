// tessera-core as a program: switches, service selection, start and stop.
#include <gmock/gmock.h>

#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "jdoc/container.h"
#include "tests/support/program.h"
#include "tests/support/ws_client.h"

using namespace test;

namespace {

// Returns an empty list when the connection is refused or no reply comes, so an empty result also
// stands for a manager that is not there.
std::vector<std::string> runningServices(unsigned short port) {
    WsClient c;
    if (c.connect(port, "/man")) return {};
    c.send(R"({"cmd":"list","id":"1"})");
    auto reply = c.read();
    if (!reply) return {};
    return jdoc::MustParseJSON(*reply).GetStringSlice({"data"}).value;
}

TEST(TesseraCore, RunsTheChosenServicesUntilTerminated) {
    // Both signals must lead to the same orderly stop with exit code 0.
    for (int sig : {SIGTERM, SIGINT}) {
        Program p({"--port=:0", "--sman=1", "--db"});
        unsigned short port = listeningPort(p);
        ASSERT_NE(port, 0);
        // The match is exact: a bare --db adds no service, whereas --db=1 in the stop test brings
        // up /db.
        EXPECT_THAT(runningServices(port), testing::ElementsAre("service_manager"));
        p.signal(sig);
        EXPECT_THAT(p.rest(), testing::HasSubstr("tessera-core stopped"));
        EXPECT_EQ(p.wait(), 0);
    }
}

TEST(TesseraCore, DefaultModeRunsTheManagerAmongTheDefaults) {
    // Neither switch chooses a service, so the default set runs. Contains leaves open what else
    // belongs to it.
    Program p({"--port=:0", "--db="});
    unsigned short port = listeningPort(p);
    ASSERT_NE(port, 0);
    EXPECT_THAT(runningServices(port), testing::Contains("service_manager"));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

TEST(TesseraCore, ExplicitModeWithoutTheManagerHasNoManager) {
    // One explicit choice replaces the defaults, so the manager is off unless it is asked for.
    Program p({"--port=:0", "--win=1"});
    unsigned short port = listeningPort(p);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(runningServices(port).empty());
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

// SIGTERM while a scanner reads and pages keep the manager busy: every
// thread ends and the program exits cleanly (under the sanitizers too).
TEST(TesseraCore, StopsCleanlyWhileScanningAndBusy) {
    auto dir = std::filesystem::temp_directory_path() / ("tessera-core-stop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The test only picks the path. The variable is set before the program starts so that the
    // child inherits it, and is removed again right after.
    auto fifo = (dir / "scanner").string();
    ::setenv("TESSERA_SIM_SCANNER", fifo.c_str(), 1);
    Program p({"--port=:0", "--scan=1", "--sman=1", "--db=1"});
    ::unsetenv("TESSERA_SIM_SCANNER");
    unsigned short port = listeningPort(p);
    ASSERT_NE(port, 0);

    WsClient scanner;
    ASSERT_FALSE(scanner.connect(port, "/scan"));
    ASSERT_TRUE(scanner.send("START"));
    std::string line = "code-1\n";
    // A non-blocking open for writing fails while the fifo is missing or has no reader. It is
    // retried for about 2 s (100 times 20 ms), and the line is written once.
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(20ms)) {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) continue;
        EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(fd);
        break;
    }
    // The newline ends the code and is not part of it.
    EXPECT_EQ(scanner.read(), "DATA:0:code-1");

    // A page whose statement runs on and that answers no close frame.
    const std::string dbName = "stop-" + std::to_string(::getpid());
    WsClient db;
    ASSERT_FALSE(db.connect(port, "/db"));
    EXPECT_EQ(db.call(R"({"id":"1","cmd":"open","pwd":"p","name":")" + dbName + "\"}"), R"({"id":"1","status":true})");
    // The recursion has no end condition, so the statement is still running when the signal
    // arrives. This client never reads again, and so never answers a close frame.
    ASSERT_TRUE(db.send(R"({"id":"2","cmd":"query","query":"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL )"
                        R"(SELECT x + 1 FROM c) SELECT count(*) FROM c","name":")" + dbName + "\"}"));

    std::atomic<bool> stop{false};
    std::vector<std::thread> pages;
    for (int i = 0; i < 100; ++i) {
        pages.emplace_back([&] {
            WsClient c;
            if (c.connect(port, "/man")) return;
            // Each page asks again as soon as it is answered. The loop normally ends when the
            // stopped program makes a send or a read fail.
            while (!stop && c.send(R"({"cmd":"list","id":"1"})") && c.read()) {
            }
        });
    }
    // Gives the statement and the pages time to get going before the signal.
    std::this_thread::sleep_for(300ms);
    p.signal(SIGTERM);
    std::string out = p.rest();
    EXPECT_THAT(out, testing::HasSubstr("tessera-core stopped"));
    EXPECT_EQ(p.wait(), 0) << out;
    // Set only after the program has ended, so that the pages stay busy through the whole
    // shutdown.
    stop = true;
    for (auto& t : pages) t.join();
    std::filesystem::remove_all(dir);
    // The database file lies beside the program, not in the temporary folder, and needs its own
    // removal.
    std::filesystem::remove(std::filesystem::path(coreBin()).parent_path() / "caches" / (dbName + ".cache"));
}

TEST(TesseraCore, BusyPortAndBadSwitchesEndWithAnError) {
    net::io_context ioc;
    // Holding a port open here makes the program's own attempt to listen on it fail.
    tcp::acceptor other(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    Program busy({"--port=:" + std::to_string(other.local_endpoint().port()), "--sman=1"});
    std::string out = busy.rest();
    EXPECT_EQ(busy.wait(), 1);
    EXPECT_THAT(out, testing::HasSubstr("65530端口被占用,无法启动系统."));

    // A misspelt switch is refused, not ignored. The exit codes tell the cases apart: 1 for a
    // failed start, 2 for a bad switch, 0 for help.
    Program bad({"--prot=:1"});
    EXPECT_THAT(bad.rest(), testing::HasSubstr("unknown argument --prot=:1"));
    EXPECT_EQ(bad.wait(), 2);

    Program help({"--port=:0", "--help"});
    EXPECT_THAT(help.rest(), testing::HasSubstr("usage: tessera-core"));
    EXPECT_EQ(help.wait(), 0);
}

}  // namespace
