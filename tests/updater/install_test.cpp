// The updater program end to end: a local update server, a stand-in shell, a
// private X display, the boxes and the dialog driven with xdotool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support.h"

extern char** environ;

using namespace test;
using namespace std::chrono_literals;

namespace {

pid_t spawnWith(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Exit code, or nullopt while it runs past the deadline.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

struct Status {
    std::string text;
    int position;
};

struct Install : SiteTest {
    fs::path log = tmp.path / "stderr";
    fs::path record = tmp.path / "shell-started";
    fs::path temp = tmp.path / "tmp";
    std::vector<std::string> wrap;  // a command the updater runs under
    std::string shell = "tsr-shell-" + std::to_string(getpid());
    pid_t updater = -1;

    void SetUp() override {
        SiteTest::SetUp();
        fs::copy_file(UPDATER_TEST_UPDATER, root / "updater");
        fs::copy_file(UPDATER_TEST_DUMMY_SHELL, root / shell);
        writeFile(root / "old.txt", "old");
        setenv("UPDATER_TEST_RECORD", record.c_str(), 1);
    }
    void TearDown() override {
        if (updater > 0 && !waitExit(updater, 0ms)) {
            kill(updater, SIGKILL);
            waitpid(updater, nullptr, 0);
        }
        platform::killByName(shell);
    }

    void offer(const std::string& packagePath, int version = 7) {
        writeFile(site / "v.json", R"({"version":)" + std::to_string(version) + R"(,"url":")" +
                                       server->url(packagePath) + R"(","desc":"新功能"})");
        writeFile(root / "application",
                  R"({"update":")" + server->url("v.json") + R"(","app":")" + shell + R"(","param":"--url=http://x y"})");
    }
    void package(const std::vector<Entry>& entries, bool sign = true) {
        makeZip(site / "p.zip", entries);
        if (sign) signPackage(site / "p.zip");
    }

    std::string xdo(const std::vector<std::string>& args) {
        std::vector<std::string> all{"xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        fs::path out = tmp.path / "xdo.out";
        pid_t pid = spawnWith(all, out, "/dev/null");
        if (!waitExit(pid, 15s)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return readFile(out);
    }
    // Focuses the updater's window of that title and presses keys there.
    void press(const std::string& keys) {
        // each test has a display of its own: the updater's windows are the only ones titled so
        std::istringstream ids(xdo({"search", "--sync", "--onlyvisible", "--name", "程序更新"}));
        std::string id;
        ASSERT_TRUE(ids >> id) << "no window";
        xdo({"windowactivate", "--sync", id});
        xdo({"key", "--clearmodifiers", keys});
    }

    std::vector<Status> statuses() {
        std::vector<Status> out;
        std::istringstream in(readFile(log));
        static const std::regex line(R"(: status: (.*) (-?\d+)$)");
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (std::regex_search(l, m, line)) out.push_back({m[1], std::stoi(m[2])});
        }
        return out;
    }
    // Waits for one of the texts in the updater's diagnostics.
    bool waitLog(const std::vector<std::string>& texts, std::chrono::seconds limit = 30s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::string text = readFile(log);
            for (auto& t : texts)
                if (text.find(t) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void start() {
        std::error_code ec;
        fs::create_directories(temp, ec);
        setenv("TMPDIR", temp.c_str(), 1);
        std::vector<std::string> command = wrap;
        command.push_back((root / "updater").string());
        updater = spawnWith(command, "/dev/null", log.string());
        unsetenv("TMPDIR");
    }
    // Answers the question with OK and waits for the install task to end.
    void acceptAndWait() {
        start();
        press("Return");
        ASSERT_TRUE(waitLog({"update stopped", "status: 更新完成", "status: 解压文件失败!"}))
            << readFile(log);
        std::this_thread::sleep_for(200ms);
    }
    // Presses the close button; the shell must start again with the parameter.
    void closeAndExpectRestart() {
        press("Return");
        auto code = waitExit(updater, 10s);
        ASSERT_TRUE(code) << readFile(log);
        EXPECT_EQ(*code, 0);
        updater = -1;
        std::vector<std::string> started;
        for (auto& e : fs::directory_iterator(tmp.path))
            if (e.path().filename().string().starts_with("shell-started.") && e.path().extension() != ".tmp" &&
                readFile(e.path()).find("\narg running\n") == std::string::npos)
                started.push_back(readFile(e.path()));
        ASSERT_EQ(started.size(), 1u);
        EXPECT_NE(started[0].find("\narg --url=http://x y\n"), std::string::npos) << started[0];
        EXPECT_EQ(std::count(started[0].begin(), started[0].end(), '\n'), 2) << started[0];
    }
    std::string lastStatus() {
        auto s = statuses();
        return s.empty() ? "" : s.back().text;
    }
};

TEST_F(Install, InstallsASignedPackageAndStartsTheShellAgain) {
    ASSERT_FALSE(platform::startDetached((root / shell).string(), {"running"}));
    package({{"old.txt", "new"},
             {"web/", "", 0755},
             {"web/index.html", "<p>"},
             {"updater", "must not replace me"},
             {"bin/updater.exe", "x"},
             {"updater.exe.bak", "x"}});
    offer("p.zip");
    acceptAndWait();

    auto s = statuses();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.front().text, "更新程序中");
    EXPECT_EQ(s.back().text, "更新完成");
    EXPECT_EQ(s.back().position, 100);
    // the task's steps in order, the ticker's positions rising up to 70
    std::vector<std::string> steps;
    int last = -100;
    for (auto& st : s) {
        if (st.text == "下载程序包...") {
            EXPECT_GE(st.position, last);
            EXPECT_LE(st.position, 70);
            last = st.position;
        } else {
            steps.push_back(st.text + " " + std::to_string(st.position));
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"更新程序中 0", "结束运行中的程序... 5", "开始下载程序包... 15",
                                               "开始解压文件... 85", "更新完成 100"}));
    EXPECT_NE(last, -100);

    EXPECT_EQ(listFiles(root), (std::vector<std::string>{"application", "old.txt", shell, "updater", "version",
                                                         "web/index.html"}));
    EXPECT_EQ(readFile(root / "old.txt"), "new");
    EXPECT_EQ(readFile(root / "updater"), readFile(UPDATER_TEST_UPDATER));
    EXPECT_TRUE(std::regex_match(readFile(root / "version"),
                                 std::regex(R"(\{"date":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?[+-]\d\d:\d\d","version":7\})")))
        << readFile(root / "version");
    EXPECT_NE(readFile(log).find("ended 1 processes named " + shell), std::string::npos);
    for (auto& e : fs::directory_iterator(temp))  // no package file is left behind
        EXPECT_FALSE(e.path().filename().string().starts_with("update.")) << e.path();

    // the dialog cannot be closed but by its button
    press("alt+F4");
    EXPECT_FALSE(waitExit(updater, 500ms));
    closeAndExpectRestart();
}

struct Failure {
    std::string name;
    std::function<void(Install&)> prepare;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

struct InstallFails : Install, ::testing::WithParamInterface<Failure> {};

TEST_P(InstallFails, ShowsUnpackFailedAndWritesNothing) {
    GetParam().prepare(*this);
    acceptAndWait();
    EXPECT_EQ(lastStatus(), "解压文件失败!") << readFile(log);
    EXPECT_EQ(statuses().back().position, 100);
    EXPECT_EQ(listFiles(root), (std::vector<std::string>{"application", "old.txt", shell, "updater"}));
    EXPECT_EQ(readFile(root / "old.txt"), "old");
    for (auto& e : fs::directory_iterator(tmp.path))
        EXPECT_NE(e.path().filename(), "evil") << "written outside the folder";
    closeAndExpectRestart();
}

const std::vector<Entry> kGood{{"old.txt", "new"}, {"more.txt", "m"}};

INSTANTIATE_TEST_SUITE_P(
    Packages, InstallFails,
    ::testing::Values(
        Failure{"Unsigned", [](Install& t) { t.package(kGood, false), t.offer("p.zip"); }},
        // valid archives whose bytes the signature does not cover: only the check stops them
        Failure{"Replaced",
                [](Install& t) {
                    t.package(kGood);
                    makeZip(t.site / "p.zip", {{"old.txt", "evil"}});
                    t.offer("p.zip");
                }},
        Failure{"SignedByAnotherKey",
                [](Install& t) {
                    t.package(kGood, false);
                    fs::path key = t.tmp.path / "other.pem";
                    std::string tool = UPDATER_TEST_SIGN_TOOL;
                    for (auto args : {std::vector<std::string>{tool, "keygen", key.string()},
                                      std::vector<std::string>{tool, "sign", key.string(), (t.site / "p.zip").string()}})
                        ASSERT_EQ(waitExit(spawnWith(args, "/dev/null", "/dev/null"), 10s), 0);
                    t.offer("p.zip");
                }},
        Failure{"Truncated",
                [](Install& t) {
                    t.package({{"big.bin", std::string(3 << 20, 'q')}});
                    std::string bytes = readFile(t.site / "p.zip");
                    writeFile(t.site / "p.zip", bytes.substr(0, bytes.size() - 100));
                    t.offer("p.zip");
                }},
        Failure{"StallsMidway",
                [](Install& t) {
                    std::string noise(1 << 20, '\0');
                    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
                    t.package({{"big.bin", noise}});
                    t.offer("stallbody/p.zip");
                }},
        Failure{"EntryOutsideTheFolder",
                [](Install& t) { t.package({{"../evil", "x"}, {"old.txt", "new"}}), t.offer("p.zip"); }},
        Failure{"FolderWithoutEntry",
                [](Install& t) { t.package({{"nodir/f.txt", "x"}, {"old.txt", "new"}}), t.offer("p.zip"); }}),
    [](const auto& info) { return info.param.name; });

// A download longer than the request limit goes through while bytes keep coming.
TEST_F(Install, SlowSteadyDownloadCompletes) {
    package({{"old.txt", std::string(200000, 'n')}});
    offer("trickle/8/p.zip");
    auto begin = std::chrono::steady_clock::now();
    acceptAndWait();
    EXPECT_GT(std::chrono::steady_clock::now() - begin, 6s);
    EXPECT_EQ(lastStatus(), "更新完成") << readFile(log);
    EXPECT_TRUE(readFile(root / "old.txt") == std::string(200000, 'n'));
}

TEST_F(Install, PackageOfUnknownSizeIsInstalled) {
    package(kGood);
    offer("nolength/p.zip");
    acceptAndWait();
    EXPECT_EQ(lastStatus(), "更新完成") << readFile(log);
    // the bar waits where the download began
    for (auto& st : statuses()) {
        if (st.text == "下载程序包...") {
            EXPECT_EQ(st.position, 15);
        }
    }
    EXPECT_EQ(readFile(root / "more.txt"), "m");
}

TEST_F(Install, UnreachablePackageStopsQuietlyAndLetsTheUserLeave) {
    offer("p.zip");
    std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/p.zip";
    writeFile(site / "v.json", R"({"version":7,"url":")" + url + R"(","desc":""})");
    acceptAndWait();
    EXPECT_TRUE(waitLog({"update stopped"}));
    EXPECT_EQ(lastStatus(), "下载程序包...");
    EXPECT_FALSE(fs::exists(root / "version"));
    closeAndExpectRestart();
}

// The shell starts the updater, so the updater is one of the children that
// go with the shell; it must survive stopping its parent.
TEST_F(Install, StartedByTheShellItSurvivesStoppingTheShell) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // orphans come to us, so we can wait for them
    fs::remove(root / shell);
    fs::copy_file("/bin/sh", root / shell);
    package(kGood);
    offer("p.zip");
    fs::path pidFile = tmp.path / "updater.pid";
    wrap = {(root / shell).string(), "-c", "\"$1\" & echo $! > \"$0\"; wait", pidFile.string()};
    start();
    pid_t parent = updater;
    ASSERT_TRUE(waitLog({"message box"}));
    updater = std::stoi(readFile(pidFile));
    press("Return");
    ASSERT_TRUE(waitLog({"status: 更新完成", "status: 解压文件失败!", "update stopped"})) << readFile(log);
    EXPECT_EQ(lastStatus(), "更新完成");
    EXPECT_NE(readFile(log).find("ended 1 processes named " + shell), std::string::npos) << readFile(log);
    EXPECT_TRUE(waitExit(parent, 5s));  // the shell is gone, the updater is not
    EXPECT_FALSE(waitExit(updater, 0ms));
    press("Return");
    EXPECT_EQ(waitExit(updater, 10s), 0);
    updater = -1;
}

// Silent stops keep their last status; the user can still leave.
TEST_F(Install, NoTemporaryFileStopsAfterTheDownloadStatus) {
    package(kGood);
    offer("p.zip");
    // a temporary folder that refuses new files, even to root: read-only, in a mount namespace of its own
    wrap = {"unshare", "-m", "sh", "-c", "mount -t tmpfs -o ro none \"$0\" && exec \"$1\"", temp.string()};
    acceptAndWait();
    if (readFile(log).find("message box") == std::string::npos) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(lastStatus(), "开始下载程序包...");
    EXPECT_NE(readFile(log).find("create temp file error"), std::string::npos);
    EXPECT_EQ(readFile(root / "old.txt"), "old");
    closeAndExpectRestart();
}

TEST_F(Install, UnwritableVersionFileStopsAfterUnpacking) {
    package(kGood);
    offer("p.zip");
    fs::create_directories(root / "version.new" / "blocked");  // where the new version file is written first
    acceptAndWait();
    EXPECT_EQ(lastStatus(), "开始解压文件...");
    EXPECT_EQ(readFile(root / "more.txt"), "m");  // the files are in place
    EXPECT_FALSE(fs::exists(root / "version"));
    EXPECT_NE(readFile(log).find("write version error"), std::string::npos);
    closeAndExpectRestart();
}

TEST_F(Install, DeclinedUpdateLeavesTheShellRunning) {
    ASSERT_FALSE(platform::startDetached((root / shell).string(), {"running"}));
    package(kGood);
    offer("p.zip");
    start();
    press("Escape");
    auto code = waitExit(updater, 10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    updater = -1;
    EXPECT_TRUE(statuses().empty());
    auto [running, err] = platform::killByName(shell);
    EXPECT_EQ(running, 1);
}

}  // namespace

// Runs itself on a private display of its own, unless it is only listing.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::string(argv[i]).starts_with("--gtest_list_tests");
    if (!listing && !getenv("UPDATER_TEST_ON_DISPLAY")) {
        setenv("UPDATER_TEST_ON_DISPLAY", "1", 1);
        std::vector<char*> args{const_cast<char*>(UPDATER_TEST_WITH_DISPLAY)};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(args[0], args.data());
        perror("with-display");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
