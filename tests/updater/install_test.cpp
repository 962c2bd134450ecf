// The updater program end to end: an installation made from the portable
// archive of one release, the next release served signed by a local update
// server, a stand-in shell, a private display, the boxes and the dialog
// driven with a user's keys.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "base/path.h"
#include "child.h"
#include "platform/process.h"
#include "site.h"
#include "updater/unzip.h"

using namespace test;
using namespace std::chrono_literals;

namespace {

struct Status {
    std::string text;
    int position;
};

struct Install : SiteTest {
    fs::path log = tmp.path / "stderr";
    fs::path record = tmp.path / "shell-started";
    fs::path temp = tmp.path / "tmp";
    fs::path releases = tmp.path / "releases";
    std::vector<std::string> wrap;  // a command the updater runs under
    std::string shell = "tsr-shell-" + std::to_string(std::random_device()()) + kExe;
    std::string updaterName = std::string("updater") + kExe;
    std::optional<Child> updater;

    // Release n: the updater, the shell, the default settings and its own files.
    fs::path releaseFolder(int n, const std::vector<Entry>& files) {
        fs::path f = releases / std::to_string(n);
        fs::create_directories(f);
        fs::copy_file(UPDATER_TEST_UPDATER, f / updaterName, fs::copy_options::overwrite_existing);
        fs::copy_file(UPDATER_TEST_DUMMY_SHELL, f / shell, fs::copy_options::overwrite_existing);
        writeFile(f / "application", R"({"app":")" + shell + R"(","param":"--url=http://x y","update":""})");
        // what a run of the folder left there is no part of a release
        for (auto made : {"caches", "logs"}) {
            fs::create_directories(f / made);
            writeFile(f / made / "left.txt", "x");
        }
        for (auto& e : files) {
            if (e.name.ends_with("/")) fs::create_directories(f / e.name);
            else writeFile(f / e.name, e.content, e.mode);
        }
        return f;
    }
    std::string base(const std::string& mode = "") {
        std::string url = server->url(mode);
        return url.ends_with("/") ? url.substr(0, url.size() - 1) : url;
    }
    // Makes release n, served (its archive and version document) under base.
    void release(int n, const std::vector<Entry>& files, const std::string& at = "") {
        makeRelease(releaseFolder(n, files), n, base(at), site);
    }

    void SetUp() override {
        SiteTest::SetUp();
        // version 6, installed as a user does: the portable archive unpacked
        release(6, {{"old.txt", "old"}});
        ASSERT_FALSE(updater::unZip((site / "tessera-6.zip").string(), root.string(), ""));
        // a user's unzip keeps every file; the updater's own leaves out updater.exe
        fs::copy_file(UPDATER_TEST_UPDATER, root / updaterName, fs::copy_options::overwrite_existing);
        fs::remove(site / "version.json");
        setEnv("UPDATER_TEST_RECORD", base::utf8Of(record));
    }
    void TearDown() override {
        updater.reset();
        // ended only once none is left, so that its folder can go
        for (int i = 0; i < 100 && platform::killProgram((root / shell).string()).value > 0; ++i)
            std::this_thread::sleep_for(20ms);
    }

    // A hand-made package p.zip of release 7 (with its version entry unless
    // version is < 0), offered by a signed version document.
    void package(std::vector<Entry> entries, bool sign = true, int version = 7) {
        if (version >= 0) entries.push_back({"version", R"({"version":)" + std::to_string(version) + "}"});
        makeZip(site / "p.zip", entries);
        if (sign) signPackage(site / "p.zip");
        offer(server->url("p.zip"));
    }
    void offer(const std::string& url, int version = 7) {
        writeFile(site / "version.json",
                  R"({"desc":"新功能","url":")" + url + R"(","version":)" + std::to_string(version) + "}");
        signPackage(site / "version.json");
    }

    // The installation is exactly release n, complete, and its shell runs.
    void expectRelease(int n, const std::vector<std::string>& files) {
        EXPECT_EQ(listFiles(root), files);
        std::string version = readFile(root / "version");
        EXPECT_NE(version.find(R"("version":)" + std::to_string(n) + "}"), std::string::npos) << version;
        EXPECT_EQ(readFile(root / shell), readFile(UPDATER_TEST_DUMMY_SHELL));
        EXPECT_EQ(readFile(root / updaterName), readFile(UPDATER_TEST_UPDATER));
        EXPECT_NE(readFile(root / "application").find(base() + "/version.json"), std::string::npos);
        // nothing is left beside the installation, but on Windows the old
        // files with the running updater's own, which its next start removes
        std::vector<std::string> beside;
        bool oldFilesStay = kRunningProgramsStay && updater && !updater->exitCode(0ms);
        for (auto& e : fs::directory_iterator(root.parent_path())) {
            std::string name = e.path().filename().string();
            if (name.starts_with(".") && !(oldFilesStay && (name == ".install.new" || name == ".install.update")))
                beside.push_back(name);
        }
        EXPECT_TRUE(beside.empty()) << beside[0];
        ASSERT_FALSE(platform::startDetached((root / shell).string(), {"probe"}));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(platform::killProgram((root / shell).string()).value, 1) << "the shell does not run";
    }
    std::vector<std::string> release6() { return {"application", "old.txt", shell, updaterName, "version"}; }
    std::vector<std::string> release7() {
        return {"application", "old.txt", shell, updaterName, "version", "web/index.html"};
    }
    // What the updater names its shell in the diagnostics.
    std::string shellPath() { return base::utf8Of(root) + "/" + shell; }

    // Keys in the updater's window: each test has a display of its own.
    void press(const std::string& keys) { ASSERT_TRUE(test::press("程序更新", keys)) << "no window"; }

    std::vector<Status> statuses() {
        std::vector<Status> out;
        std::istringstream in(readFile(log));
        static const std::regex line(R"(: status: (.*) (-?\d+)$)");
        for (std::string l; std::getline(in, l);) {
            if (l.ends_with('\r')) l.pop_back();  // Windows ends its lines so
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
        setEnv(kTempVariable, base::utf8Of(temp));
        std::vector<std::string> command = wrap;
        command.push_back(base::utf8Of(root / updaterName));
        updater.emplace(command, "", log);
        setEnv(kTempVariable, "");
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
        auto code = updater->exitCode(10s);
        ASSERT_TRUE(code) << readFile(log);
        EXPECT_EQ(*code, 0);
        // the shell may come up after the updater has gone
        std::vector<std::string> started;
        for (int i = 0; i < 200 && started.empty(); ++i) {
            std::this_thread::sleep_for(50ms);
            for (auto& e : fs::directory_iterator(tmp.path))
                if (e.path().filename().string().starts_with("shell-started.") && e.path().extension() != ".tmp" &&
                    readFile(e.path()).find("\narg running\n") == std::string::npos &&
                    readFile(e.path()).find("\narg probe\n") == std::string::npos)
                    started.push_back(readFile(e.path()));
        }
        ASSERT_EQ(started.size(), 1u);
        EXPECT_NE(started[0].find("\narg --url=http://x y\n"), std::string::npos) << started[0];
        EXPECT_EQ(std::count(started[0].begin(), started[0].end(), '\n'), 2) << started[0];
    }
    std::string lastStatus() {
        auto s = statuses();
        return s.empty() ? "" : s.back().text;
    }
};

TEST_F(Install, TakesTheInstallationToTheNextReleaseAndStartsTheShellAgain) {
    ASSERT_FALSE(platform::startDetached((root / shell).string(), {"running"}));
    // a program of the same name in another folder is not this installation's
    fs::create_directories(tmp.path / "elsewhere");
    fs::copy_file(UPDATER_TEST_DUMMY_SHELL, tmp.path / "elsewhere" / shell);
    ASSERT_FALSE(platform::startDetached((tmp.path / "elsewhere" / shell).string(), {"running"}));
    fs::create_directories(root / "caches");
    writeFile(root / "caches" / "orders.cache", "the user's data");
    release(7, {{"old.txt", "new"}, {"web/", ""}, {"web/index.html", "<p>"}});
    acceptAndWait();

    auto s = statuses();
    ASSERT_FALSE(s.empty()) << readFile(log);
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
    EXPECT_EQ(steps, (std::vector<std::string>{"更新程序中 0", "开始下载程序包... 15", "开始解压文件... 85",
                                               "结束运行中的程序... 90", "更新完成 100"}));
    EXPECT_NE(last, -100);
    EXPECT_NE(readFile(log).find("ended 1 processes of " + shellPath()), std::string::npos)
        << readFile(log);
    EXPECT_EQ(platform::killProgram((tmp.path / "elsewhere" / shell).string()).value, 1);

    auto files = release7();
    files.insert(files.begin() + 1, "caches/orders.cache");
    expectRelease(7, files);
    EXPECT_EQ(readFile(root / "old.txt"), "new");
    EXPECT_EQ(readFile(root / "caches" / "orders.cache"), "the user's data");
    EXPECT_TRUE(std::regex_match(readFile(root / "version"),
                                 std::regex(R"(\{"date":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?[+-]\d\d:\d\d","version":7\})")))
        << readFile(root / "version");
    for (auto& e : fs::directory_iterator(temp))  // no package file is left behind
        EXPECT_FALSE(e.path().filename().string().starts_with("update.")) << e.path();

    // the dialog cannot be closed but by its button
    press("alt+F4");
    EXPECT_FALSE(updater->exitCode(500ms));
    closeAndExpectRestart();
}

struct Failure {
    std::string name;
    std::function<void(Install&)> prepare;
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

struct InstallFails : Install, ::testing::WithParamInterface<Failure> {};

// Each is found before the shell is stopped: it keeps running on release 6.
TEST_P(InstallFails, ShowsUnpackFailedAndKeepsTheInstallation) {
    ASSERT_FALSE(platform::startDetached((root / shell).string(), {"running"}));
    GetParam().prepare(*this);
    acceptAndWait();
    EXPECT_EQ(lastStatus(), "解压文件失败!") << readFile(log);
    EXPECT_EQ(statuses().back().position, 100);
    EXPECT_EQ(readFile(log).find("结束运行中的程序"), std::string::npos) << "the shell was stopped";
    for (auto& e : fs::directory_iterator(tmp.path))
        EXPECT_NE(e.path().filename(), "evil") << "written outside the folder";
    EXPECT_EQ(platform::killProgram((root / shell).string()).value, 1);
    expectRelease(6, release6());
    EXPECT_EQ(readFile(root / "old.txt"), "old");
    closeAndExpectRestart();
}

const std::vector<Entry> kGood{{"old.txt", "new"}, {"more.txt", "m"}};

INSTANTIATE_TEST_SUITE_P(
    Packages, InstallFails,
    ::testing::Values(
        // the maker's document for 7, but the package at its address is release 5, validly signed
        Failure{"OlderSignedPackageUnderAHigherNumber",
                [](Install& t) {
                    t.release(5, {{"old.txt", "five"}});
                    t.release(7, {{"old.txt", "new"}});
                    // removed first: MinGW's copy_file refuses to overwrite
                    for (auto ext : {".zip", ".zip.sig"}) {
                        fs::remove(t.site / ("tessera-7" + std::string(ext)));
                        fs::copy_file(t.site / ("tessera-5" + std::string(ext)), t.site / ("tessera-7" + std::string(ext)));
                    }
                }},
        Failure{"Unsigned", [](Install& t) { t.package(kGood, false); }},
        Failure{"NoVersionEntry", [](Install& t) { t.package(kGood, true, -1); }},
        // valid archives whose bytes the signature does not cover: only the check stops them
        Failure{"Replaced",
                [](Install& t) {
                    t.package(kGood);
                    makeZip(t.site / "p.zip", {{"old.txt", "evil"}, {"version", R"({"version":7})"}});
                }},
        Failure{"SignedByAnotherKey",
                [](Install& t) {
                    t.package(kGood, false);
                    fs::path key = t.tmp.path / "other.pem";
                    std::string tool = UPDATER_TEST_SIGN_TOOL;
                    for (auto args : {std::vector<std::string>{tool, "keygen", key.string()},
                                      std::vector<std::string>{tool, "sign", key.string(), (t.site / "p.zip").string()}})
                        ASSERT_EQ(Child(args, "", "").exitCode(10s), 0);
                }},
        Failure{"Truncated",
                [](Install& t) {
                    t.package({{"big.bin", std::string(3 << 20, 'q')}});
                    std::string bytes = readFile(t.site / "p.zip");
                    writeFile(t.site / "p.zip", bytes.substr(0, bytes.size() - 100));
                }},
        // headers and half the body, then silence: cut off after the rate window
        Failure{"StalledServer",
                [](Install& t) {
                    std::string noise(1 << 20, '\0');
                    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
                    t.release(7, {{"big.bin", noise}}, "stallbody");
                }},
        // a few bytes a second keep the connection alive but are far below the minimum rate
        Failure{"DripsBelowTheMinimumRate",
                [](Install& t) {
                    std::string noise(1 << 20, '\0');
                    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
                    t.release(7, {{"big.bin", noise}}, "trickle/200000");
                }},
        Failure{"EntryOutsideTheFolder", [](Install& t) { t.package({{"../evil", "x"}, {"old.txt", "new"}}); }},
        Failure{"FolderWithoutEntry", [](Install& t) { t.package({{"nodir/f.txt", "x"}, {"old.txt", "new"}}); }}),
    [](const auto& info) { return info.param.name; });

// A tampered version document is not believed: no question, nothing changes.
TEST_F(Install, TamperedVersionDocumentIsIgnored) {
    release(7, {{"old.txt", "new"}});
    std::string doc = readFile(site / "version.json");
    doc.replace(doc.find("\"version\":7"), 11, "\"version\":8");
    writeFile(site / "version.json", doc);
    start();
    EXPECT_EQ(updater->exitCode(10s), 0);
    EXPECT_NE(readFile(log).find("version document refused"), std::string::npos) << readFile(log);
    EXPECT_TRUE(statuses().empty());
    expectRelease(6, release6());
}

// The new files do not fit on the installation's disk: the old installation stays whole.
TEST_F(Install, FullDiskKeepsTheInstallation) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a small disk of its own, mounted for the test";
#endif
    fs::path disk = tmp.path / "disk";
    fs::create_directories(disk);
    std::uintmax_t used = 0;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) used += e.file_size();
    std::string size = std::to_string(used + (2 << 20));
    if (Child({"mount", "-t", "tmpfs", "-o", "size=" + size, "none", disk.string()}, "", "").exitCode(10s) != 0)
        GTEST_SKIP() << "cannot mount a small disk here (needs root)";
    struct Unmount {
        fs::path at;
        ~Unmount() { Child({"umount", "-l", at.string()}, "", "").exitCode(10s); }
    } unmount{disk};
    fs::copy(root, disk / "install", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(root);
    root = disk / "install";

    std::string noise(4 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : noise) c = static_cast<char>(random());
    release(7, {{"old.txt", "new"}, {"big.bin", noise}});
    acceptAndWait();
    EXPECT_EQ(lastStatus(), "解压文件失败!") << readFile(log);
    EXPECT_NE(readFile(log).find("No space left on device"), std::string::npos) << readFile(log);
    expectRelease(6, release6());
    closeAndExpectRestart();
}

// The updater killed at any moment of the install: the installation is
// release 6 or 7, whole, and the next start clears what was left.
TEST_F(Install, KilledAtAnyMomentLeavesOneWholeRelease) {
    std::vector<Entry> files{{"old.txt", "new"}, {"web/", ""}, {"web/index.html", "<p>"}};
    for (int i = 0; i < 200; ++i) files.push_back({"web/f" + std::to_string(i), std::string(4000, 'a' + i % 26)});
    release(7, files);
    std::vector<std::string> seven = release7();
    for (int i = 0; i < 200; ++i) seven.push_back("web/f" + std::to_string(i));
    std::sort(seven.begin(), seven.end());

    int sixes = 0, sevens = 0;
    // after the shell is stopped the swap follows in about a second
    for (auto delay : {0ms, 900ms, 990ms, 1000ms, 1005ms, 1010ms, 1020ms, 1050ms, 1200ms, 10000ms}) {
        SCOPED_TRACE(std::to_string(delay.count()) + " ms");
        start();
        press("Return");
        ASSERT_TRUE(waitLog({"status: 结束运行中的程序..."})) << readFile(log);
        std::this_thread::sleep_for(delay);
        updater->kill();

        bool isSeven = listFiles(root).size() > release6().size();
        if (!isSeven) EXPECT_EQ(listFiles(root), release6());
        else EXPECT_EQ(listFiles(root), seven);
        // the next start finishes or undoes it, then asks again or, up to date, ends
        start();
        bool settled = false;
        for (int i = 0; i < 600 && !settled; ++i) {
            bool exited = updater->exitCode(50ms).has_value();
            settled = exited || readFile(log).find("message box") != std::string::npos;
        }
        ASSERT_TRUE(settled) << readFile(log);
        TearDown();
        expectRelease(isSeven ? 7 : 6, isSeven ? seven : release6());
        (isSeven ? sevens : sixes)++;
        if (isSeven) break;  // release 7 is installed: nothing more to cut
    }
    EXPECT_GT(sixes, 0);
    EXPECT_EQ(sevens, 1) << "never reached release 7";
}

// Found only once the shell is stopped: the swap is not made, the old shell starts again.
TEST_F(Install, PackageWithoutARunnableShellIsRolledBack) {
    ASSERT_FALSE(platform::startDetached((root / shell).string(), {"running"}));
    package({{shell, "no program", 0644}, {"old.txt", "new"}});
    acceptAndWait();
    EXPECT_EQ(lastStatus(), "解压文件失败!") << readFile(log);
    EXPECT_NE(readFile(log).find("the new files hold no program"), std::string::npos) << readFile(log);
    expectRelease(6, release6());
    closeAndExpectRestart();
}

// A download longer than the request limit goes through while bytes keep coming.
TEST_F(Install, SlowSteadyDownloadCompletes) {
    release(7, {{"old.txt", std::string(200000, 'n')}, {"web/", ""}, {"web/index.html", "<p>"}}, "trickle/8");
    auto begin = std::chrono::steady_clock::now();
    acceptAndWait();
    EXPECT_GT(std::chrono::steady_clock::now() - begin, 6s);
    EXPECT_EQ(lastStatus(), "更新完成") << readFile(log);
    EXPECT_TRUE(readFile(root / "old.txt") == std::string(200000, 'n'));
}

TEST_F(Install, PackageOfUnknownSizeIsInstalled) {
    release(7, {{"old.txt", "new"}, {"web/", ""}, {"web/index.html", "<p>"}}, "nolength");
    acceptAndWait();
    EXPECT_EQ(lastStatus(), "更新完成") << readFile(log);
    // the bar waits where the download began
    for (auto& st : statuses()) {
        if (st.text == "下载程序包...") {
            EXPECT_EQ(st.position, 15);
        }
    }
    expectRelease(7, release7());
}

TEST_F(Install, UnreachablePackageStopsQuietlyAndLetsTheUserLeave) {
    offer("http://127.0.0.1:" + std::to_string(closedPort()) + "/p.zip");
    acceptAndWait();
    EXPECT_TRUE(waitLog({"update stopped"}));
    EXPECT_EQ(lastStatus(), "下载程序包...");
    expectRelease(6, release6());
    closeAndExpectRestart();
}

// The shell starts the updater, so the updater is one of the children that
// go with the shell; it must survive stopping its parent.
TEST_F(Install, StartedByTheShellItSurvivesStoppingTheShell) {
#ifdef _WIN32
    GTEST_SKIP() << "uses /bin/sh as the shell and waits for the orphaned updater as a Linux subreaper";
#else
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // orphans come to us, so we can wait for them
    fs::remove(root / shell);
    fs::copy_file("/bin/sh", root / shell);
    package(kGood);
    fs::path pidFile = tmp.path / "updater.pid";
    wrap = {(root / shell).string(), "-c", "\"$1\" & echo $! > \"$0\"; wait", pidFile.string()};
    start();
    ASSERT_TRUE(waitLog({"message box"}));
    Child real(static_cast<std::intptr_t>(std::stoi(readFile(pidFile))));
    press("Return");
    ASSERT_TRUE(waitLog({"status: 更新完成", "status: 解压文件失败!", "update stopped"})) << readFile(log);
    EXPECT_EQ(lastStatus(), "更新完成");
    EXPECT_NE(readFile(log).find("ended 1 processes of " + shellPath()), std::string::npos)
        << readFile(log);
    EXPECT_TRUE(updater->exitCode(5s));  // the shell is gone, the updater is not
    EXPECT_FALSE(real.exitCode(0ms));
    press("Return");
    EXPECT_EQ(real.exitCode(10s), 0);
#endif
}

// Silent stops keep their last status; the user can still leave.
TEST_F(Install, NoTemporaryFileStopsAfterTheDownloadStatus) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a read-only temporary folder in a mount namespace";
#endif
    package(kGood);
    // a temporary folder that refuses new files, even to root: read-only, in a mount namespace of its own
    wrap = {"unshare", "-m", "sh", "-c", "mount -t tmpfs -o ro none \"$0\" && exec \"$1\"", temp.string()};
    acceptAndWait();
    if (readFile(log).find("message box") == std::string::npos) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(lastStatus(), "开始下载程序包...");
    EXPECT_NE(readFile(log).find("create temp file error"), std::string::npos);
    expectRelease(6, release6());
    closeAndExpectRestart();
}

TEST_F(Install, DeclinedUpdateLeavesTheShellRunning) {
    ASSERT_FALSE(platform::startDetached((root / shell).string(), {"running"}));
    package(kGood);
    start();
    press("Escape");
    auto code = updater->exitCode(10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(platform::killProgram((root / shell).string()).value, 1);
}

}  // namespace

// Runs itself on a private display of its own, unless it is only listing
// (on Windows the emulator gives it one).
int main(int argc, char** argv) {
#ifndef _WIN32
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
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
