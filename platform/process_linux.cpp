#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/path.h"

extern char** environ;

namespace platform {
namespace {

Error sysError(const std::string& what, int err) { return Error::make(what + ": " + std::strerror(err)); }

// Spawns program (looked up in PATH when it has no "/") in a session of its
// own, so that it outlives us and no terminal signal of ours reaches it.
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workingDir, bool quiet) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = program.find('/') == std::string::npos
                 ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                 : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return {0, sysError("start " + program, rc)};
    return {pid, {}};
}

// Runs a helper program to its end; true when it exited with 0.
bool runQuiet(const std::string& program, const std::vector<std::string>& args) {
    auto [pid, err] = spawn(program, args, {}, true);
    if (err) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string fileUri(const std::string& path) { return "file://" + base::percentEncode(path, "/-._~"); }

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// The path of a process's executable; empty when it cannot be read.
std::string exePath(const std::string& pid) {
    char buf[4096];
    ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    // a replaced or deleted executable is still the same program
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

pid_t parentOf(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    // the command name in parentheses may hold blanks; fields follow the last ")"
    auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

}  // namespace

bool isProgram(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

Error startDetached(const std::string& program, const std::vector<std::string>& args, const std::string& workingDir) {
    auto [pid, err] = spawn(program, args, workingDir, false);
    if (err) return err;
    // reap it when it ends, so that a long-lived caller gathers no zombies
    std::thread([pid = pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

Error revealFile(const std::string& path) {
    std::string full = absolute(path);
    if (runQuiet("dbus-send", {"--session", "--print-reply", "--reply-timeout=3000",
                               "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1.ShowItems", "array:string:" + fileUri(full),
                               "string:"}))
        return {};
    auto slash = full.rfind('/');
    std::string folder = slash == 0 ? "/" : full.substr(0, slash);
    return startDetached("xdg-open", {folder});
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void returnLargeBlocks() {
    // Setting the thresholds at all keeps them fixed. Below a MiB a block
    // stays in its arena: giving each back at once cost every reply of a
    // thousand rows an munmap, which stops every core the process runs on.
    constexpr int largeBlock = 1024 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, largeBlock);
    ::mallopt(M_TRIM_THRESHOLD, largeBlock);
}

Result<int> killProgram(const std::string& wanted) {
    DIR* proc = opendir("/proc");
    if (!proc) return {0, sysError("open /proc", errno)};
    std::set<pid_t> targets;
    std::multimap<pid_t, pid_t> children;
    const pid_t self = getpid();
    while (dirent* e = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        std::string pid = e->d_name;
        pid_t id = std::stoi(pid);
        children.emplace(parentOf(pid), id);
        if (id != self && exePath(pid) == wanted) targets.insert(id);
    }
    closedir(proc);

    // every descendant of a target goes with it
    std::vector<pid_t> pending(targets.begin(), targets.end());
    while (!pending.empty()) {
        pid_t p = pending.back();
        pending.pop_back();
        auto [from, to] = children.equal_range(p);
        for (auto it = from; it != to; ++it)
            if (it->second != self && targets.insert(it->second).second) pending.push_back(it->second);
    }
    // stop them all first, so that none can start a replacement while we work
    for (pid_t p : targets) kill(p, SIGSTOP);
    int ended = 0;
    for (pid_t p : targets)
        if (kill(p, SIGKILL) == 0) ++ended;
    return {ended, {}};
}

}  // namespace platform
