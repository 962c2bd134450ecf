/*
 * Starts real programs through the platform layer and judges the outcome from outside, by /proc
 * and by files the started programs write. A detached program runs at its own pace, so the tests
 * poll with eventually before they assert on it. statFields reads a process's stat line, and gone
 * and childrenOf build on it. Results of the platform calls read as errors: true means failure.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support.h"

using namespace test;
using namespace std::chrono_literals;

namespace {

// Waits up to 10 s for a condition that another process brings about.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // Asks once more, as the condition may have come true during the last sleep.
    return done();
}

std::vector<std::string> statFields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> fields;
    // The program name stands in parentheses and may itself hold blanks or a ')', so the split
    // starts after the last one: "42 (a b) S 1 42 42" gives S, 1, 42, 42. A process that has ended
    // gives an empty line and so no fields.
    auto close = line.rfind(')');
    if (close == std::string::npos) return fields;
    std::istringstream rest(line.substr(close + 2));
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;  // [0] state, [1] ppid, [3] session
}

// A killed process stays in /proc as a zombie, state Z, until its parent reaps it, so that state
// counts as gone too.
bool gone(pid_t pid) {
    auto f = statFields(pid);
    return f.empty() || f[0] == "Z";
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        // Entries such as "self" or "meminfo" are no processes, and std::stoi would throw on them.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto f = statFields(std::stoi(name));
        // A process may end between the listing and this read; its fields are then empty and the
        // size check passes over it.
        if (f.size() > 1 && std::stoi(f[1]) == parent) out.push_back(std::stoi(name));
    }
    return out;
}

// The file may exist before the shell has written its number, so reading is retried. The result
// stays 0 if no number ever comes.
pid_t readPid(const fs::path& file) {
    pid_t pid = 0;
    eventually([&] { return (std::ifstream(file) >> pid) && pid > 0; });
    return pid;
}

TEST(Process, StartDetachedPassesEachArgumentWholeInItsOwnSession) {
    TempDir tmp;
    fs::path out = tmp.path / "out", pidFile = tmp.path / "pid";
    fs::create_directory(tmp.path / "work dir");
    // The output is written under a .tmp name and renamed when complete, so a reader never sees
    // half of it. The exec keeps the shell's pid, so the number written from $$ also names the
    // sleep that stays alive for the checks below.
    std::string script = "printf '%s\\n' \"$@\" > '" + out.string() + ".tmp'; pwd >> '" + out.string() +
                         ".tmp'; mv '" + out.string() + ".tmp' '" + out.string() + "'; echo $$ > '" +
                         pidFile.string() + "'; exec sleep 30";
    // After -c and the script, sh takes the next argument as $0. The "sh" fills that place, and
    // "$@" holds the three under test: one with a blank, one with quotes and an empty one.
    ASSERT_FALSE(platform::startDetached("/bin/sh", {"-c", script, "sh", "a b", "\"q\" 'r'", ""},
                                         (tmp.path / "work dir").string()));
    ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
    EXPECT_EQ(readFile(out), "a b\n\"q\" 'r'\n\n" + (tmp.path / "work dir").string() + "\n");
    pid_t pid = readPid(pidFile);
    ASSERT_GT(pid, 0);
    auto f = statFields(pid);
    ASSERT_GT(f.size(), 3u);
    EXPECT_EQ(f[3], std::to_string(pid));  // a session leader: our terminal's signals miss it
    kill(pid, SIGKILL);

    // A start that fails must be reported to the caller, whether the program or the working folder
    // is missing.
    EXPECT_TRUE(platform::startDetached((tmp.path / "no-such-program").string(), {}));
    EXPECT_TRUE(platform::startDetached("/bin/sh", {}, (tmp.path / "no-such-folder").string()));
}

TEST(Process, KillProgramEndsExactlyThatFileWithItsChildren) {
    TempDir tmp;
    std::string unique = "tsr-kill-" + std::to_string(getpid());
    fs::copy_file("/bin/sh", tmp.path / unique);
    fs::copy_file("/bin/sleep", tmp.path / (unique + "x"));  // a longer name must survive
    fs::create_directory(tmp.path / "other");
    fs::copy_file("/bin/sleep", tmp.path / "other" / unique);  // and so must the same name elsewhere
    fs::path pids = tmp.path / "pids";

    // two instances, each with a child of another name
    for (int i = 0; i < 2; ++i)
        ASSERT_FALSE(platform::startDetached((tmp.path / unique).string(),
                                             {"-c", "sleep 300 & echo $$ >> '" + pids.string() + "'; wait"}));
    ASSERT_FALSE(platform::startDetached((tmp.path / (unique + "x")).string(), {"300"}));
    ASSERT_FALSE(platform::startDetached((tmp.path / "other" / unique).string(), {"300"}));
    std::vector<pid_t> targets;
    // Waits for both pids and for a child of each, since a kill before that could find fewer than
    // four processes. The list is rebuilt in each round because an earlier read may have caught
    // just one pid.
    ASSERT_TRUE(eventually([&] {
        targets.clear();
        std::ifstream in(pids);
        for (pid_t p; in >> p;) targets.push_back(p);
        return targets.size() == 2 && !childrenOf(targets[0]).empty() && !childrenOf(targets[1]).empty();
    }));
    // Collected before the kill: once a parent is dead, its children get another parent and can't
    // be found through it.
    std::vector<pid_t> children = childrenOf(targets[0]);
    auto more = childrenOf(targets[1]);
    children.insert(children.end(), more.begin(), more.end());

    const std::string program = (tmp.path / unique).string();
    auto [ended, err] = platform::killProgram(program);
    ASSERT_FALSE(err);
    // Two shells and the sleep of each make four.
    EXPECT_EQ(ended, 4);
    for (pid_t p : targets) EXPECT_TRUE(eventually([&] { return gone(p); })) << p;
    for (pid_t p : children) EXPECT_TRUE(eventually([&] { return gone(p); })) << p;

    auto [again, err2] = platform::killProgram(program);
    EXPECT_EQ(again, 0);
    // Each bystander must still be running, so killing it by its own path ends exactly one
    // process. This also clears it away.
    for (auto survivor : {tmp.path / (unique + "x"), tmp.path / "other" / unique})
        EXPECT_EQ(platform::killProgram(survivor.string()).value, 1) << survivor;
}

// The file manager is outside the machine's reach in tests: stand-in tools on
// PATH record how they were called.
TEST(Process, RevealFileAsksTheFileManagerThenFallsBackToTheFolder) {
    TempDir tmp;
    fs::path bin = tmp.path / "bin", log = tmp.path / "calls";
    fs::create_directory(bin);
    writeFile(bin / "dbus-send", "#!/bin/sh\necho \"dbus $*\" >> '" + log.string() + "'\nexit $DBUS_RESULT\n", 0755);
    writeFile(bin / "xdg-open", "#!/bin/sh\necho \"open $*\" >> '" + log.string() + "'\n", 0755);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    fs::path file = tmp.path / "my file.txt";

    setenv("DBUS_RESULT", "0", 1);
    ASSERT_FALSE(platform::revealFile(file.string()));
    std::string calls = readFile(log);
    // The file goes out as a URI, so the blank in "my file.txt" turns into %20.
    EXPECT_NE(calls.find("org.freedesktop.FileManager1.ShowItems array:string:file://" + tmp.path.string() +
                         "/my%20file.txt string:"),
              std::string::npos)
        << calls;
    EXPECT_EQ(calls.find("open "), std::string::npos);

    // Without the old log, the check below can't be met by a line from the first call.
    fs::remove(log);
    setenv("DBUS_RESULT", "1", 1);
    ASSERT_FALSE(platform::revealFile(file.string()));
    // The folder may be opened after revealFile has returned, so its record is waited for. A
    // missing log reads as an empty string meanwhile.
    ASSERT_TRUE(eventually([&] { return readFile(log).find("open ") != std::string::npos; }));
    EXPECT_NE(readFile(log).find("open " + tmp.path.string() + "\n"), std::string::npos);
}

}  // namespace
