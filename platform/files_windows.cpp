// The descriptors are the C runtime's, opened through the wide calls in binary
// mode. Windows has no openat: each folder on the way is checked not to be a
// link (reparse point) before it is entered.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <random>
#include <utility>

#include "platform/files.h"
#include "platform/wide.h"

namespace platform {
namespace {

Error crtError(const std::string& what) { return Error::make(what + ": " + std::strerror(errno)); }

bool isRealFolder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// root\parts[0]\...\parts[count-1], each folder checked; create makes the missing ones.
Result<std::wstring> walk(const std::string& root, const std::vector<std::string>& parts, std::size_t count,
                          bool create) {
    std::wstring path = win::widen(root);
    if (!isRealFolder(path)) return {{}, win::sysError("open folder " + root)};
    for (std::size_t k = 0; k < count; ++k) {
        path += L'\\' + win::widen(parts[k]);
        if (create) CreateDirectoryW(path.c_str(), nullptr);
        if (!isRealFolder(path)) return {{}, win::sysError((create ? "create folder " : "open folder ") + parts[k])};
    }
    return {std::move(path), {}};
}

// A descriptor on a file made by CREATE_NEW, which fails on any file or link
// already there; -1 with the system's code in GetLastError and errno set.
int createNewFd(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        errno = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? EEXIST
                : code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ENOENT
                : code == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return -1;
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        errno = EMFILE;
    }
    return fd;
}

}  // namespace

WriteFile::WriteFile(WriteFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

WriteFile::~WriteFile() {
    if (fd_ >= 0) ::_close(fd_);
}

Error WriteFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        int n = ::_write(fd_, data, chunk);
        if (n < 0) return crtError("write");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Error WriteFile::close() {
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::_close(fd) != 0) return crtError("close");
    return {};
}

Result<WriteFile> createBelow(const std::string& root, const std::vector<std::string>& parts, unsigned mode) {
    if (parts.empty()) return {{}, Error::make("no file name")};
    auto [dir, err] = walk(root, parts, parts.size() - 1, false);
    if (err) return {{}, err};
    std::wstring leaf = dir + L'\\' + win::widen(parts.back());
    DWORD a = GetFileAttributesW(leaf.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (!DeleteFileW(leaf.c_str())) RemoveDirectoryW(leaf.c_str());
    }
    int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    int fd = ::_wopen(leaf.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, pmode);
    if (fd < 0) return {{}, crtError("create " + parts.back())};
    return {WriteFile(fd), {}};
}

Error makeFoldersBelow(const std::string& root, const std::vector<std::string>& parts, unsigned) {
    return walk(root, parts, parts.size(), true).err;
}

// The user's own folders are the user's alone on Windows: the file takes its
// folder's rights, and only needs to exist.
Error makePrivateFile(const std::string& path) {
    HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win::sysError("open " + path);
    CloseHandle(h);
    return {};
}

Result<TempFile> createTemp(const std::string& dir, const std::string& prefix) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 8; ++i) name += digits[rd() % (sizeof digits - 1)];
        TempFile t{dir + "\\" + name, {}};
        int fd = createNewFd(win::widen(t.path));
        if (fd >= 0) {
            t.file = WriteFile(fd);
            return {std::move(t), {}};
        }
        if (errno != EEXIST) break;
    }
    return {{}, win::sysError("create temporary file in " + dir)};
}

Result<WriteFile> createNew(const std::string& path) {
    int fd = createNewFd(win::widen(path));
    if (fd < 0) return {{}, win::sysError(path)};
    return {WriteFile(fd), {}};
}

Result<std::optional<std::string>> readWholeFile(const std::string& path) {
    int fd = ::_wopen(win::widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0 && errno == ENOENT) return {std::nullopt, {}};
    if (fd < 0) return {std::nullopt, crtError("open " + path)};
    std::string text;
    char buf[4096];
    int n;
    while ((n = ::_read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    Error err = n < 0 ? crtError("read " + path) : Error{};
    ::_close(fd);
    if (err) return {std::nullopt, err};
    return {std::move(text), {}};
}

Error writeWholeFile(const std::string& path, const std::string& bytes) {
    int fd = ::_wopen(win::widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
    if (fd < 0) return crtError("open " + path);
    WriteFile f(fd);
    // "write: ..." and "close: ..." with the file named
    if (Error err = f.write(bytes.data(), bytes.size())) return Error::make("write " + path + err.text().substr(5));
    if (Error err = f.close()) return Error::make("close " + path + err.text().substr(5));
    return {};
}

// Windows has no swap of two names in one step: three moves, the second
// name waiting under b + ".exchange" in between, and put back on a failure.
Error exchange(const std::string& a, const std::string& b) {
    const std::wstring wa = win::widen(a), wb = win::widen(b), aside = win::widen(b + ".exchange");
    if (!MoveFileExW(wb.c_str(), aside.c_str(), 0)) return win::sysError("exchange " + a + " and " + b);
    if (!MoveFileExW(wa.c_str(), wb.c_str(), 0)) {
        Error err = win::sysError("exchange " + a + " and " + b);
        MoveFileExW(aside.c_str(), wb.c_str(), 0);
        return err;
    }
    if (!MoveFileExW(aside.c_str(), wa.c_str(), 0)) {
        Error err = win::sysError("exchange " + a + " and " + b);
        MoveFileExW(wb.c_str(), wa.c_str(), 0);
        MoveFileExW(aside.c_str(), wb.c_str(), 0);
        return err;
    }
    return {};
}

// A named mutex for the path's full, case-folded name: the system ends it with
// the process, however that ends. Its handle is never closed.
Error lockForLife(const std::string& path) {
    wchar_t full[MAX_PATH * 4];
    DWORD n = GetFullPathNameW(win::widen(path).c_str(), MAX_PATH * 4, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 4) return win::sysError("lock " + path);
    std::wstring name(full, n);
    while (name.size() > 3 && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
    CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    unsigned long long hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
    for (wchar_t c : name) hash = (hash ^ static_cast<unsigned>(c)) * 1099511628211ull;
    wchar_t id[64];
    swprintf(id, 64, L"Local\\tessera-lock-%016llx", hash);
    HANDLE h = CreateMutexW(nullptr, TRUE, id);
    if (!h) return win::sysError("lock " + path);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return Error::make("lock " + path + ": held by another");
    }
    return {};
}

bool isDiskFull(int err) { return err == ENOSPC || err == EFBIG; }

std::FILE* openFile(const std::string& path, const char* mode) {
    std::string m = mode;
    auto x = m.find('x');
    if (x == std::string::npos) return ::_wfopen(win::widen(path).c_str(), win::widen(m).c_str());
    // The runtime does not know "x": the file is made here, only when there is none.
    m.erase(x, 1);
    if (m.find('b') == std::string::npos) m += 'b';
    int fd = createNewFd(win::widen(path));
    if (fd < 0) return nullptr;
    std::FILE* f = ::_fdopen(fd, m.c_str());
    if (!f) ::_close(fd);
    return f;
}

// stat() gives no file number and whole seconds here; the handle's
// information has both, in 100 ns steps.
std::optional<FileIdentity> fileIdentity(const std::string& path) {
    HANDLE h = CreateFileW(win::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    auto wide = [](DWORD hi, DWORD lo) { return (static_cast<unsigned long long>(hi) << 32) | lo; };
    return FileIdentity{info.dwVolumeSerialNumber, wide(info.nFileIndexHigh, info.nFileIndexLow),
                        wide(info.nFileSizeHigh, info.nFileSizeLow),
                        static_cast<long long>(wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)) * 100};
}

}  // namespace platform
