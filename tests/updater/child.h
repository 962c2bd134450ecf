#pragma once
// Programs the tests start, wait for and kill, the variables their children
// inherit, and a user's keys in a program's window. Each Child belongs to the
// thread that made it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test {

// What programs are named after on this system.
#ifdef _WIN32
inline constexpr const char* kExe = ".exe";
inline constexpr const char* kTempVariable = "TMP";  // the first the system's temporary folder comes from
inline constexpr bool kRunningProgramsStay = true;   // the file of a running program cannot be removed
#else
inline constexpr const char* kExe = "";
inline constexpr const char* kTempVariable = "TMPDIR";
inline constexpr bool kRunningProgramsStay = false;
#endif

// args[0] (a path, or a name looked up as the system does) run with args,
// standard output and error written to out and err (empty: discarded).
class Child {
public:
    Child(const std::vector<std::string>& args, const std::filesystem::path& out, const std::filesystem::path& err);
#ifndef _WIN32
    // Takes on a process that is already a child of this one (an orphan
    // that came to this process as its subreaper).
    explicit Child(std::intptr_t pid) : id_(pid) {}
#endif
    ~Child();  // kills it when it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Its exit code (128 + the signal when one ended it), or nothing while
    // it runs past limit.
    std::optional<int> exitCode(std::chrono::milliseconds limit);
    // Ends it at once, as a crash would, and waits until it is gone.
    void kill();

private:
    std::intptr_t id_ = -1;  // the process id; on Windows its handle
    std::optional<int> code_;
};

// Sets a variable of this process, which the programs it starts inherit;
// an empty value removes it.
void setEnv(const std::string& name, const std::string& value);

// Presses keys ("Return", "Escape", "alt+F4") in the visible window of that
// title, waiting for one up to 15 s; false when none showed.
bool press(const std::string& title, const std::string& keys);

}  // namespace test
