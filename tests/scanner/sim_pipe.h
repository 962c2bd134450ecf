#pragma once
// The writer's side of a simulated scanner, for the scanner tests: where its
// pipe lives and how a test writes lines to it. On Linux the pipe is a FIFO
// in the test's folder; on Windows a named pipe, whose server end exists only
// while the device is open, so a test feeds it after opening. Any thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace scantest {

// The pipe called name of the test whose folder is dir (a fresh folder per test).
inline std::string simPipe(const std::string& dir, const std::string& name) {
#ifdef _WIN32
    // Named pipes live in their own namespace: the folder's name keeps them apart.
    auto tag = std::filesystem::path(dir).parent_path().filename().string();
    return "\\\\.\\pipe\\" + tag + "-" + name;
#else
    return (std::filesystem::path(dir) / name).string();
#endif
}

// Writes text as one writer that then leaves; the system's reason when it could not.
inline std::optional<std::string> feed(const std::string& pipe, const std::string& text) {
#ifdef _WIN32
    std::wstring wide(pipe.begin(), pipe.end());  // pipe names here are ASCII
    // The one instance is busy until the reader has let the last writer go.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    HANDLE h;
    while ((h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) ==
           INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() > deadline)
            return "open " + pipe + ": error " + std::to_string(code);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    DWORD n = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok || n != text.size()) return "write " + pipe + ": error " + std::to_string(code);
#else
    int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return "open " + pipe + ": " + std::strerror(errno);
    ssize_t n = ::write(fd, text.data(), text.size());
    int code = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) return "write " + pipe + ": " + std::strerror(code);
#endif
    return std::nullopt;
}

}  // namespace scantest
