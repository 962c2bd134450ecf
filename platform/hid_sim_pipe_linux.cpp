#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hid.h"
#include "platform/hid_sim_pipe.h"

namespace platform::hid::sim {
namespace {

class Fifo final : public Pipe {
public:
    Fifo(std::string name, int fd, ino_t inode) : name_(std::move(name)), fd_(fd), inode_(inode) {}
    ~Fifo() override { ::close(fd_); }

    bool present() override {
        struct stat st{};
        return ::stat(name_.c_str(), &st) == 0 && st.st_ino == inode_;
    }

    std::optional<std::string> readSome(std::string& out, int waitMs) override {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, waitMs);
        if (r < 0 && errno != EINTR) return std::strerror(errno);
        if (r > 0) {
            char chunk[4096];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) out.append(chunk, static_cast<size_t>(n));
            else if (n < 0 && errno != EAGAIN && errno != EINTR) return std::strerror(errno);
        }
        return std::nullopt;
    }

private:
    std::string name_;
    int fd_;
    ino_t inode_;
};

}  // namespace

bool ensurePipe(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode)) return true;
        notice("simulated scanner " + path + ": not a FIFO, ignored");
        return false;
    }
    if (::mkfifo(path.c_str(), 0600) == 0 || errno == EEXIST) return true;
    notice("simulated scanner " + path + ": " + std::strerror(errno));
    return false;
}

Result<std::unique_ptr<Pipe>> openPipe(const std::string& path) {
    // Read and write, so that the pipe never reports an end when its writers leave.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {nullptr, Error::make(std::strerror(errno))};
    struct stat st{};
    ::fstat(fd, &st);
    return {std::make_unique<Fifo>(path, fd, st.st_ino), {}};
}

}  // namespace platform::hid::sim
