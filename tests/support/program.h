#pragma once
// A program started with an argument vector, its standard output and error
// read through one pipe, killed and reaped when the test is done with it.
// Used by one thread.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace test {

// TESSERA_CORE_BIN, which the suites that start tessera-core are given, run
// through a link in the suite's working folder, so that what the program makes
// beside itself (caches/) stays out of the installation folder.
inline std::string coreBin() {
    static const std::string bin = [] {
        const char* built = std::getenv("TESSERA_CORE_BIN");
        if (!built) return std::string();
        // made aside and renamed in place: tests running at once share the folder
        std::filesystem::path link = std::filesystem::absolute("tessera-core");
        std::filesystem::path made = link.string() + "." + std::to_string(::getpid());
        std::error_code ec;
        std::filesystem::create_hard_link(built, made, ec);
        if (ec) std::filesystem::copy_file(built, made, std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec) std::filesystem::rename(made, link, ec);
        return ec ? std::string(built) : link.string();
    }();
    return bin;
}

// The program running with its output read through a pipe.
class Program {
public:
    // bin defaults to the tessera-core that the suite was built with.
    explicit Program(std::vector<std::string> args, std::string bin = coreBin()) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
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
    // Its process id while it runs (-1 when it could not start).
    pid_t pid() const { return exited_ ? -1 : pid_; }
    // Only while it has not been reaped, so that no other process can get it.
    void signal(int sig) {
        if (pid_ > 0 && !exited_) kill(pid_, sig);
    }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    bool exited_ = false;
};

// The port that tessera-core says it listens on; 0 when it says none.
inline unsigned short listeningPort(Program& p) {
    std::smatch m;
    std::string l;
    for (int i = 0; i < 50 && !(l = p.line()).empty(); ++i) {
        if (std::regex_search(l, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"))) return std::stoi(m[1]);
    }
    return 0;
}

}  // namespace test
