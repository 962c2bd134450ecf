/*
 * Starts and ends the tests' programs through posix_spawnp and waitpid, and sends keys to windows
 * by running xdotool as such a program. A Child holds a process id until the process has been
 * reaped; from then on the stored exit code answers further calls. The destructor, exitCode and
 * kill all rely on that code to tell whether the id may still be used.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child.h"
#include "support.h"

extern char** environ;

namespace test {

Child::Child(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the spawn; the cast only meets the
    // char* signature.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string o = out.empty() ? "/dev/null" : out.string(), e = err.empty() ? "/dev/null" : err.string();
    posix_spawn_file_actions_addopen(&actions, 1, o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // The error comes back as the return value, not in errno. A name without a slash is looked up
    // in PATH.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    id_ = pid;
}

Child::~Child() {
    if (!exitCode(std::chrono::milliseconds(0))) kill();
}

// The process is polled before the time is checked, so a limit of 0 still notices one that has
// ended. A process can be reaped only once, hence the stored code: exit 3 gives 3, SIGKILL (9)
// gives 128 + 9 = 137.
std::optional<int> Child::exitCode(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!code_) {
        int status = 0;
        if (waitpid(static_cast<pid_t>(id_), &status, WNOHANG) == id_)
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else if (std::chrono::steady_clock::now() >= end) break;
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return code_;
}

void Child::kill() {
    // Once reaped, the id may belong to another process, which must not get the signal.
    if (code_) return;
    ::kill(static_cast<pid_t>(id_), SIGKILL);
    int status = 0;
    waitpid(static_cast<pid_t>(id_), &status, 0);
    code_ = 128 + SIGKILL;
}

void setEnv(const std::string& name, const std::string& value) {
    if (value.empty()) unsetenv(name.c_str());
    else setenv(name.c_str(), value.c_str(), 1);
}

namespace {

std::string xdo(const std::vector<std::string>& args) {
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    TempDir dir;
    std::filesystem::path out = dir.path / "out";
    // The temporary Child is destroyed at the end of this statement, killing an xdotool that ran
    // past 15 s, so nothing writes to the file when it is read.
    Child(all, out, "").exitCode(std::chrono::seconds(15));
    return readFile(out);
}

}  // namespace

// xdotool on this process's display: each test has one of its own, where the
// updater's windows are the only ones of that title.
bool press(const std::string& title, const std::string& keys) {
    // One window id per line is printed; the first is taken, and empty output means no window
    // showed.
    std::istringstream ids(xdo({"search", "--sync", "--onlyvisible", "--name", title}));
    std::string id;
    if (!(ids >> id)) return false;
    xdo({"windowactivate", "--sync", id});
    xdo({"key", "--clearmodifiers", keys});
    return true;
}

}  // namespace test
