// tessera-core as a program: switches, service selection, start and stop.
#include <gmock/gmock.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "jdoc/container.h"
#include "tests/support/ws_client.h"

extern char** environ;

using namespace test;

namespace {

// The program running with its output read through a pipe.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string bin = std::getenv("TESSERA_CORE_BIN");
        args.insert(args.begin(), bin);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = fdopen(out[0], "r");
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            wait();
        }
        if (output_) std::fclose(output_);
    }
    // The next line of its output; empty at the end.
    std::string line() {
        char buf[4096];
        return output_ && std::fgets(buf, sizeof buf, output_) ? buf : "";
    }
    std::string rest() {
        std::string all, l;
        while (!(l = line()).empty()) all += l;
        return all;
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void signal(int sig) { kill(pid_, sig); }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    bool exited_ = false;
};

unsigned short listeningPort(Program& p) {
    std::smatch m;
    std::string l;
    for (int i = 0; i < 50 && !(l = p.line()).empty(); ++i) {
        if (std::regex_search(l, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"))) return std::stoi(m[1]);
    }
    return 0;
}

std::vector<std::string> runningServices(unsigned short port) {
    WsClient c;
    if (c.connect(port, "/man")) return {};
    c.send(R"({"cmd":"list","id":"1"})");
    auto reply = c.read();
    if (!reply) return {};
    return jdoc::MustParseJSON(*reply).GetStringSlice({"data"}).value;
}

TEST(TesseraCore, RunsTheChosenServicesUntilTerminated) {
    for (int sig : {SIGTERM, SIGINT}) {
        Program p({"--port=:0", "--sman=1", "--db"});
        unsigned short port = listeningPort(p);
        ASSERT_NE(port, 0);
        EXPECT_THAT(runningServices(port), testing::ElementsAre("service_manager"));
        p.signal(sig);
        EXPECT_THAT(p.rest(), testing::HasSubstr("tessera-core stopped"));
        EXPECT_EQ(p.wait(), 0);
    }
}

TEST(TesseraCore, DefaultModeRunsTheManagerAmongTheDefaults) {
    Program p({"--port=:0", "--db="});
    unsigned short port = listeningPort(p);
    ASSERT_NE(port, 0);
    EXPECT_THAT(runningServices(port), testing::Contains("service_manager"));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

TEST(TesseraCore, ExplicitModeWithoutTheManagerHasNoManager) {
    Program p({"--port=:0", "--win=1"});
    unsigned short port = listeningPort(p);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(runningServices(port).empty());
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0);
}

TEST(TesseraCore, BusyPortAndBadSwitchesEndWithAnError) {
    net::io_context ioc;
    tcp::acceptor other(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
    Program busy({"--port=:" + std::to_string(other.local_endpoint().port()), "--sman=1"});
    std::string out = busy.rest();
    EXPECT_EQ(busy.wait(), 1);
    EXPECT_THAT(out, testing::HasSubstr("65530端口被占用,无法启动系统."));

    Program bad({"--prot=:1"});
    EXPECT_THAT(bad.rest(), testing::HasSubstr("unknown argument --prot=:1"));
    EXPECT_EQ(bad.wait(), 2);
}

}  // namespace
