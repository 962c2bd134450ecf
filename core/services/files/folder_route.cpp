/*
 * Serves a real folder to the HTTP file server and keeps out what lies outside it. An open joins
 * the request name to the canonical root, resolve follows links and checks where they end, and the
 * result becomes a DirFile. Listings pass their children through the same resolve, so a link that
 * leads out is absent there and not found when opened. Requests share one DirFS, while read
 * position and listing progress stay in each DirFile.
 */
#include "core/services/files/folder_route.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/server/registry.h"

namespace fs = std::filesystem;

namespace {

// A name that cannot lead to an entry, such as a link loop or a path through a file, counts as not
// found. Codes outside both groups keep the system's text and end as a 500.
Error errorOf(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
        ec == std::errc::too_many_symbolic_link_levels || ec == std::errc::filename_too_long)
        return ErrNotExist;
    if (ec == std::errc::permission_denied) return ErrPermission;
    return Error::make(ec.message());
}

// Compares whole path elements, not characters: with root /srv/www, /srv/www/a is within and
// /srv/www2 is not. Root itself counts as within. Both paths must be canonical, since a ".." would
// be compared as an ordinary element.
bool within(const fs::path& root, const fs::path& p) {
    auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return r == root.end();
}

FileTime modTimeOf(const fs::path& p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    // An unknown time does not fail the entry; the zero value only drops Last-Modified.
    if (ec) return {};
    return std::chrono::time_point_cast<FileTime::duration>(std::chrono::file_clock::to_sys(t));
}

struct Resolved {
    fs::path real;
    FileInfo info;
};

// What p is, links followed: not found when it leads out of root, refused
// when it is neither a file nor a folder (a pipe or a device would block).
Result<Resolved> resolve(const fs::path& root, const fs::path& p, std::string name) {
    std::error_code ec;
    // Must come before the within test: only the path with its links followed shows where the
    // entry really lies.
    fs::path real = fs::canonical(p, ec);
    if (ec) return {{}, errorOf(ec)};
    if (!within(root, real)) return {{}, ErrNotExist};
    auto st = fs::status(real, ec);
    if (ec) return {{}, errorOf(ec)};
    if (!fs::is_regular_file(st) && !fs::is_directory(st)) return {{}, ErrPermission};
    FileInfo info{std::move(name), 0, static_cast<std::uint32_t>(st.permissions()) & 0777, fs::is_directory(st),
                  modTimeOf(real)};
    if (!info.dir) {
        info.size = static_cast<std::int64_t>(fs::file_size(real, ec));
        if (ec) return {{}, errorOf(ec)};
    }
    return {{std::move(real), std::move(info)}, {}};
}

class DirFile : public File {
public:
    DirFile(fs::path root, fs::path real, FileInfo info) : root_(std::move(root)), real_(std::move(real)), info_(std::move(info)) {
        if (!info_.dir) in_.open(real_, std::ios::binary);
    }
    bool opened() const { return info_.dir || in_.is_open(); }

    Result<FileInfo> stat() override { return {info_, {}}; }

    Result<std::string> read(std::size_t n) override {
        if (info_.dir) return {{}, Error::make("is a directory")};
        std::string out(n, '\0');
        in_.read(out.data(), static_cast<std::streamsize>(n));
        out.resize(static_cast<std::size_t>(in_.gcount()));
        if (in_.bad()) return {{}, Error::make("read error on " + real_.string())};
        // A read that reaches the end sets eof and fail; without the reset the next read would
        // fail too.
        in_.clear();
        return {std::move(out), {}};
    }

    Error seek(std::int64_t offset) override {
        if (info_.dir) return Error::make("is a directory");
        in_.clear();
        in_.seekg(offset);
        return in_.fail() ? Error::make("seek error on " + real_.string()) : Error{};
    }

    // Entries that lead out of the folder are left out.
    Result<std::vector<FileInfo>> readdir(int count) override {
        if (!info_.dir) return {{}, ErrNotDirectory};
        if (!listed_) {
            std::error_code ec;
            for (fs::directory_iterator it(real_, ec), end; !ec && it != end; it.increment(ec)) {
                auto [entry, err] = resolve(root_, it->path(), it->path().filename().string());
                // A child that fails to resolve, such as a dangling link or a pipe, is skipped and
                // the listing goes on.
                if (!err) entries_.push_back(std::move(entry.info));
            }
            if (ec) return {{}, errorOf(ec)};
            listed_ = true;
        }
        auto [first, last] = readdirWindow(entries_.size(), next_, count);
        return {std::vector<FileInfo>(entries_.begin() + first, entries_.begin() + last), {}};
    }

private:
    fs::path root_, real_;
    FileInfo info_;
    std::ifstream in_;
    bool listed_ = false;
    std::vector<FileInfo> entries_;
    std::size_t next_ = 0;
};

}  // namespace

Result<std::unique_ptr<File>> DirFS::open(const std::string& name) {
    std::error_code ec;
    fs::path root = fs::canonical(root_, ec);
    if (ec) return {nullptr, errorOf(ec)};
    // Dropping the leading slash matters: joining an absolute path would replace root. For "/" rel
    // is empty and root itself is opened.
    fs::path rel = fs::path(name).relative_path();
    auto [entry, err] = resolve(root, root / rel, rel.empty() ? "/" : rel.filename().string());
    if (err) return {nullptr, err};
    auto file = std::make_unique<DirFile>(root, entry.real, entry.info);
    // gone or unreadable since it was examined
    if (!file->opened()) return {nullptr, fs::exists(entry.real, ec) ? ErrPermission : ErrNotExist};
    return {std::move(file), {}};
}

void RegisterHttpDirService(const std::string& folder) {
    auto dir = std::make_shared<DirFS>(folder);
    service::NewResourceService("/", [dir](service::Exchange& ex) { ex.respond(serveFile(*dir, ex.request())); });
}
