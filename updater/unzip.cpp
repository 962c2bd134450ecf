#include "updater/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "updater/diag.h"

namespace updater {
namespace {

Error sysError(const std::string& what) { return Error::make(what + ": " + std::strerror(errno)); }

struct Fd {
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// The entry name as components below the target; false when it climbs out.
bool resolve(std::string name, std::vector<std::string>& parts) {
    for (char& c : name)
        if (c == '\\') c = '/';
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    return true;
}

std::string joined(const std::string& target, const std::vector<std::string>& parts) {
    std::string path = target;
    for (const auto& p : parts) path += "/" + p;
    return path;
}

// The permission bits of an entry; set-id and sticky bits never come through.
mode_t entryMode(zip_t* za, zip_uint64_t i, bool dir) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
        mode_t mode = (attr >> 16) & 0777;
        if (mode) return mode;
    }
    return dir ? 0755 : 0644;
}

// Walks down existing folders without following links, so that a link in
// the installation folder cannot carry a write elsewhere.
Result<Fd> openFolder(int root, const std::vector<std::string>& parts, size_t count, bool create, mode_t mode) {
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (size_t k = 0; k < count; ++k) {
        if (create) ::mkdirat(dir.fd, parts[k].c_str(), mode);
        Fd next(::openat(dir.fd, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) return {Fd(), sysError("open folder " + parts[k])};
        dir = std::move(next);
    }
    return {std::move(dir), {}};
}

Error extractFile(zip_file_t* zf, int root, const std::vector<std::string>& parts, mode_t mode) {
    auto [dir, err] = openFolder(root, parts, parts.size() - 1, false, 0);
    if (err) return err;
    const char* leaf = parts.back().c_str();
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    Fd out(::openat(dir.fd, leaf, flags, mode));
    if (out.fd < 0 && errno == ELOOP) {
        // a link in the way is replaced by the file, never written through
        ::unlinkat(dir.fd, leaf, 0);
        out = Fd(::openat(dir.fd, leaf, flags, mode));
    }
    if (out.fd < 0) return sysError("create " + parts.back());

    static thread_local std::vector<char> buf(1 << 18);
    for (;;) {
        zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
        if (n < 0) return Error::make(std::string("read entry: ") + zip_error_strerror(zip_file_get_error(zf)));
        if (n == 0) break;
        const char* p = buf.data();
        while (n > 0) {
            ssize_t w = ::write(out.fd, p, static_cast<size_t>(n));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return sysError("write " + parts.back());
            p += w;
            n -= w;
        }
    }
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return sysError("write " + parts.back());
    return {};
}

}  // namespace

Error unZip(const std::string& archive, const std::string& target, const std::string& selfName) {
    int zerr = 0;
    std::unique_ptr<zip_t, decltype(&zip_discard)> za(zip_open(archive.c_str(), ZIP_RDONLY, &zerr), zip_discard);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, zerr);
        Error err = Error::make("open archive: " + std::string(zip_error_strerror(&e)));
        zip_error_fini(&e);
        return err;
    }
    Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) return sysError("open " + target);

    zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw) return Error::make("entry name: " + std::string(zip_strerror(za.get())));
        std::string name = raw;
        bool dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
        std::vector<std::string> parts;
        bool inside = resolve(name, parts);
        // the running updater is never replaced
        if (name.find("updater.exe") != std::string::npos || (!dir && inside && !parts.empty() && parts.back() == selfName))
            continue;

        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> zf(zip_fopen_index(za.get(), index, 0), zip_fclose);
        if (!zf) return Error::make("open entry " + name + ": " + zip_strerror(za.get()));
        if (!inside) return Error::make("entry outside the folder: " + name);

        mode_t mode = entryMode(za.get(), index, dir);
        if (dir) {
            diag("Directory Created: {}", joined(target, parts));
            openFolder(root.fd, parts, parts.size(), true, mode);
            continue;
        }
        if (parts.empty()) return Error::make("entry is no file: " + name);
        diag("File extracted: {}", name);
        if (Error err = extractFile(zf.get(), root.fd, parts, mode)) return err;
    }
    return {};
}

}  // namespace updater
