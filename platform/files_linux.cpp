/*
 * Works on files through Linux descriptors and reports failures as Errors built from errno.
 * createBelow and makeFoldersBelow share one walk that goes down folder by folder, each opened
 * relative to the one before, so no link below root is followed. A descriptor opened for writing
 * goes into a WriteFile, which closes it on every way out. Because sysError reads errno, it has to
 * run before any call that could change it, or errno must be saved around that call.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {
namespace {

Error sysError(const std::string& what) { return Error::make(what + ": " + std::strerror(errno)); }

// Walks from root through parts[0..count) without following links;
// create makes the missing ones first.
int openFolder(const std::string& root, const std::vector<std::string>& parts, std::size_t count, bool create,
               unsigned mode, std::string& failed) {
    // Root itself may be a link; only the parts below it are opened with O_NOFOLLOW.
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) failed = root;
    for (std::size_t k = 0; dir >= 0 && k < count; ++k) {
        // The result is not checked: a folder that already exists fails here too, and the openat
        // below decides whether the walk can go on.
        if (create) ::mkdirat(dir, parts[k].c_str(), static_cast<mode_t>(mode));
        int next = ::openat(dir, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may overwrite errno, which the caller still needs to report why openat failed.
        int saved = errno;
        ::close(dir);
        errno = saved;
        if (next < 0) failed = parts[k];
        dir = next;
    }
    return dir;
}

}  // namespace

WriteFile::WriteFile(WriteFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The swap hands the old descriptor to other, which closes it when it is destroyed.
WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

WriteFile::~WriteFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The system may take fewer bytes than asked: of 10 bytes with 4 taken, the next round writes the
// remaining 6. An interrupted call is repeated.
Error WriteFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sysError("write");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Error WriteFile::close() {
    // The descriptor is given up before closing, so neither the destructor nor a second close
    // touches a number that may by then belong to another file.
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return sysError("close");
    return {};
}

Result<WriteFile> createBelow(const std::string& root, const std::vector<std::string>& parts, unsigned mode) {
    if (parts.empty()) return {{}, Error::make("no file name")};
    std::string failed;
    // Stops one short of the file name: for a, b, c it enters a and b, and c is created inside b.
    int dir = openFolder(root, parts, parts.size() - 1, false, 0, failed);
    if (dir < 0) return {{}, sysError("open folder " + failed)};
    const char* leaf = parts.back().c_str();
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir, leaf, flags, static_cast<mode_t>(mode));
    // ELOOP means the last name is a link. Unlinking removes the link and not its target, and the
    // second attempt keeps O_NOFOLLOW in case another link appears.
    if (fd < 0 && errno == ELOOP) {
        ::unlinkat(dir, leaf, 0);
        fd = ::openat(dir, leaf, flags, static_cast<mode_t>(mode));
    }
    int saved = errno;
    ::close(dir);
    errno = saved;
    if (fd < 0) return {{}, sysError("create " + parts.back())};
    return {WriteFile(fd), {}};
}

Error makeFoldersBelow(const std::string& root, const std::vector<std::string>& parts, unsigned mode) {
    std::string failed;
    int dir = openFolder(root, parts, parts.size(), true, mode, failed);
    if (dir < 0) return sysError("create folder " + failed);
    ::close(dir);
    return {};
}

Error makePrivateFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return sysError("open " + path);
    // Rights are checked and changed on the open descriptor, so both concern the same file. Mode
    // 0644 has bits within 077 and becomes 0600; 0600 is left as it is.
    struct stat st{};
    Error err;
    if (::fstat(fd, &st) != 0) err = sysError("stat " + path);
    else if ((st.st_mode & 077) && ::fchmod(fd, st.st_mode & 07700) != 0) err = sysError("chmod " + path);
    ::close(fd);
    return err;
}

Error exchange(const std::string& a, const std::string& b) {
    // Both names must exist on the same filesystem; otherwise the call fails and neither changes.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        return sysError("exchange " + a + " and " + b);
    return {};
}

Error lockForLife(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sysError("open " + path);
    // LOCK_NB fails at once instead of waiting. The lock belongs to this opening of the file, so a
    // second call for the same path is refused even within this process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Error err = sysError("lock " + path);
        ::close(fd);
        return err;
    }
    return {};  // the descriptor stays open: the lock is held until the process ends
}

Result<WriteFile> createNew(const std::string& path) {
    // O_EXCL also refuses a link at path, even one to nowhere
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return {{}, sysError(path)};
    return {WriteFile(fd), {}};
}

Result<TempFile> createTemp(const std::string& dir, const std::string& prefix) {
    TempFile t{dir + "/" + prefix + "XXXXXX", {}};
    // mkostemp replaces the six X's inside t.path, so path holds the real name afterwards.
    int fd = ::mkostemp(t.path.data(), O_CLOEXEC);  // 0600 and exclusive
    if (fd < 0) return {{}, sysError("create temporary file in " + dir)};
    t.file = WriteFile(fd);
    return {std::move(t), {}};
}

Result<std::optional<std::string>> readWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file gives nullopt, while an empty one gives an empty string.
    if (fd < 0 && errno == ENOENT) return {std::nullopt, {}};
    if (fd < 0) return {std::nullopt, sysError("open " + path)};
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error err = sysError("read " + path);
            ::close(fd);
            return {std::nullopt, err};
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return {std::move(text), {}};
}

Error writeWholeFile(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return sysError("open " + path);
    WriteFile f(fd);
    // "write: ..." and "close: ..." with the file named
    if (Error err = f.write(bytes.data(), bytes.size())) return Error::make("write " + path + err.text().substr(5));
    // Both words have five letters, so substr(5) keeps the colon and the reason: "close:
    // Input/output error" becomes "close /d/f: Input/output error".
    if (Error err = f.close()) return Error::make("close " + path + err.text().substr(5));
    return {};
}

bool isDiskFull(int err) { return err == ENOSPC || err == EFBIG || err == EDQUOT; }

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
    return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                        static_cast<unsigned long long>(st.st_size),
                        static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace platform
