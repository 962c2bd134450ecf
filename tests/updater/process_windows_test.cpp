// Processes on Windows, with the tests' stand-in shell as the program: it
// records its arguments and folder, and with "--child" starts a child.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <windows.h>
#include <tlhelp32.h>

#include "base/path.h"
#include "support.h"
#include "tests/support/portable.h"

using namespace test;
using namespace std::chrono_literals;

namespace {

template <class F>
bool eventually(F done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // The last sleep may have been the one that mattered, so the condition gets a final look.
    return done();
}

// The records the stand-in wrote, one per process: "<record>.<pid>".
std::vector<std::pair<DWORD, std::string>> records(const fs::path& dir, const std::string& record) {
    std::vector<std::pair<DWORD, std::string>> out;
    for (auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        // A name ending in .tmp is left out, so a record counts once it has its final name. For
        // "rec.1234" the text after "rec." gives the pid 1234.
        if (name.rfind(record + ".", 0) != 0 || name.ends_with(".tmp")) continue;
        out.emplace_back(std::stoul(name.substr(record.size() + 1)), readFile(e.path()));
    }
    return out;
}

// A process handle is signaled once its process ends, so a wait of zero length that times out
// means it still runs. Opening the handle proves nothing by itself, as the process object lives on
// while anyone holds a handle to it. A pid that can't be opened counts as not running.
bool running(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

// Windows keeps the parent's id in an entry even after the parent has ended, and a process may end
// after the snapshot was taken, so each match is checked with running.
std::vector<DWORD> childrenOf(DWORD parent) {
    std::vector<DWORD> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless the size is set beforehand.
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (e.th32ParentProcessID == parent && running(e.th32ProcessID)) out.push_back(e.th32ProcessID);
    CloseHandle(snap);
    return out;
}

// The variable is set in the test's own environment because started programs inherit it: that
// tells them where to put their records. TearDown removes it so later tests don't pass it on.
struct Process : ::testing::Test {
    TempDir tmp;
    const std::string dummy = UPDATER_TEST_DUMMY_SHELL;
    void SetUp() override { test_support::setEnv("UPDATER_TEST_RECORD", base::utf8Of(tmp.path / "rec")); }
    void TearDown() override { test_support::unsetEnv("UPDATER_TEST_RECORD"); }
};

TEST_F(Process, StartDetachedPassesEachArgumentWhole) {
    const fs::path work = tmp.path / "work dir";
    fs::create_directory(work);
    // a copy of its own: suites running beside this one start the dummy too
    const std::string own = base::utf8Of(tmp.path / "detached.exe");
    fs::copy_file(base::fsPath(dummy), base::fsPath(own));
    // A Windows program receives one command line, not a list, so these arguments are the ones
    // that quoting can spoil: blanks, quotes, an empty one, and backslashes at the end, which
    // would escape a closing quote if they were not doubled.
    ASSERT_FALSE(platform::startDetached(own, {"a b", "\"q\" 'r'", "", "trailing\\", "c:\\x y\\"},
                                         base::utf8Of(work)));
    std::vector<std::pair<DWORD, std::string>> seen;
    ASSERT_TRUE(eventually([&] { return !(seen = records(tmp.path, "rec")).empty(); }));
    // The folder comes first, then one "arg" line for each argument; the empty one leaves nothing
    // after the blank.
    EXPECT_EQ(seen[0].second, "cwd " + base::utf8Of(work) +
                                  "\narg a b\narg \"q\" 'r'\narg \narg trailing\\\narg c:\\x y\\\n");
    // Shows that exactly one copy was started. It also has to end before the temporary folder can
    // go, as Windows does not delete the file of a running program.
    EXPECT_EQ(platform::killProgram(own).value, 1);

    EXPECT_TRUE(platform::startDetached(base::utf8Of(tmp.path / "no-such-program.exe"), {}));
    EXPECT_TRUE(platform::startDetached(own, {}, base::utf8Of(tmp.path / "no-such-folder")));
}

TEST_F(Process, KillProgramEndsExactlyThatFileWithItsChildren) {
    const std::string unique = "tsr-kill-" + std::to_string(GetCurrentProcessId());
    const fs::path program = tmp.path / (unique + ".exe"), longer = tmp.path / (unique + "x.exe"),
                   child = tmp.path / "child.exe", elsewhere = tmp.path / "other" / (unique + ".exe");
    fs::create_directory(tmp.path / "other");
    // Four copies of the same program, so the path is all that tells them apart.
    for (const fs::path& p : {program, longer, child, elsewhere}) fs::copy_file(base::fsPath(dummy), p);

    // two instances, each with a child of another name
    for (int i = 0; i < 2; ++i)
        ASSERT_FALSE(platform::startDetached(base::utf8Of(program), {"--child", base::utf8Of(child)}));
    ASSERT_FALSE(platform::startDetached(base::utf8Of(longer), {}));
    ASSERT_FALSE(platform::startDetached(base::utf8Of(elsewhere), {}));
    // the two, their children and the two bystanders
    std::vector<std::pair<DWORD, std::string>> seen;
    // Six records show that all six processes have come up, so the search for children below
    // misses none.
    ASSERT_TRUE(eventually([&] { return (seen = records(tmp.path, "rec")).size() == 6; }));
    std::vector<DWORD> targets, children;
    for (auto& [pid, text] : seen) {
        // The two instances were the ones started with --child, so this line in a record picks
        // them out.
        if (text.find("arg --child") == std::string::npos) continue;
        targets.push_back(pid);
        // Must happen before the kill, as childrenOf leaves out processes that have ended.
        auto mine = childrenOf(pid);
        children.insert(children.end(), mine.begin(), mine.end());
    }
    ASSERT_EQ(targets.size(), 2u);
    ASSERT_EQ(children.size(), 2u);

    auto [ended, err] = platform::killProgram(base::utf8Of(program));
    ASSERT_FALSE(err) << err.text();
    // Two instances with one child each.
    EXPECT_EQ(ended, 4);
    for (DWORD p : targets) EXPECT_TRUE(eventually([&] { return !running(p); })) << p;
    for (DWORD p : children) EXPECT_TRUE(eventually([&] { return !running(p); })) << p;

    EXPECT_EQ(platform::killProgram(base::utf8Of(program)).value, 0);
    // The longer name and the same name in another folder must both have survived, each with one
    // process left to end.
    for (const fs::path& survivor : {longer, elsewhere})
        EXPECT_EQ(platform::killProgram(base::utf8Of(survivor)).value, 1) << survivor;
}

}  // namespace
