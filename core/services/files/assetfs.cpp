#include "core/services/files/assetfs.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "base/path.h"

FileTime core::defaultFileTimestamp;

namespace {

// Double-quoted with escapes, the %q of the error texts.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string canonical(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

bool isNotFound(const Error& err) { return err.text().ends_with("not found"); }

std::string joinPath(const std::string& dir, const std::string& child) {
    return dir.empty() ? child : dir + "/" + child;
}

}  // namespace

Result<std::string> bindataRead(std::span<const unsigned char> data, const std::string& name) {
    auto fail = [&](const std::string& cause) {
        return Result<std::string>{{}, Error::make("Read " + quote(name) + ": " + cause)};
    };
    z_stream zs{};
    // 15 + 16: a gzip stream only
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return fail("cannot start decompression");
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[64 * 1024];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        // input exhausted before the stream's end
        if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) {
            rc = Z_BUF_ERROR;
            break;
        }
    }
    std::string cause = rc == Z_BUF_ERROR ? "unexpected EOF" : zs.msg ? zs.msg : "invalid gzip data";
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return fail(cause);
    return {std::move(out), {}};
}

Bindata::Bindata(std::span<const EmbeddedFile> files) {
    for (const EmbeddedFile& f : files) {
        bindataFileInfo info{f.name, f.size, 0666, FileTime{std::chrono::seconds{f.modTime}}};
        auto loader = [gz = f.gz, info]() -> Result<asset> {
            auto [bytes, err] = bindataRead(gz, info.name);
            if (err) return {{}, err};
            return {{std::move(bytes), info}, {}};
        };
        _bindata[info.name] = loader;
        bintree* node = &_bintree;
        std::string_view rest = info.name;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            node = &node->Children[std::string(rest.substr(0, slash))];
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        }
        node->Func = loader;
    }
}

Result<std::string> Bindata::Asset(const std::string& name) const {
    auto it = _bindata.find(canonical(name));
    if (it == _bindata.end()) return {{}, Error::make("Asset " + name + " not found")};
    auto [a, err] = it->second();
    if (err) return {{}, Error::make("Asset " + name + " can't read by error: " + err.text())};
    return {std::move(a.bytes), {}};
}

Result<bindataFileInfo> Bindata::AssetInfo(const std::string& name) const {
    auto it = _bindata.find(canonical(name));
    if (it == _bindata.end()) return {{}, Error::make("AssetInfo " + name + " not found")};
    auto [a, err] = it->second();
    if (err) return {{}, Error::make("AssetInfo " + name + " can't read by error: " + err.text())};
    return {std::move(a.info), {}};
}

Result<std::vector<std::string>> Bindata::AssetDir(const std::string& name) const {
    const bintree* node = &_bintree;
    std::string path = canonical(name);
    if (!path.empty()) {
        std::string_view rest = path;
        while (true) {
            auto slash = rest.find('/');
            auto child = node->Children.find(std::string(rest.substr(0, slash)));
            if (child == node->Children.end()) return {{}, Error::make("Asset " + name + " not found")};
            node = &child->second;
            if (slash == std::string_view::npos) break;
            rest = rest.substr(slash + 1);
        }
    }
    if (node->Func) return {{}, Error::make("Asset " + name + " not found")};
    std::vector<std::string> names;
    for (const auto& [child, _] : node->Children) names.push_back(child);
    return {std::move(names), {}};
}

const Bindata& offlineStore() {
    static const Bindata store(offlineData());
    return store;
}

Result<std::string> Asset(const std::string& name) { return offlineStore().Asset(name); }
Result<bindataFileInfo> AssetInfo(const std::string& name) { return offlineStore().AssetInfo(name); }
Result<std::vector<std::string>> AssetDir(const std::string& name) { return offlineStore().AssetDir(name); }

FileInfo FakeFile::info() const {
    auto slash = Path.rfind('/');
    std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    return {name, Len, 0644, Dir, Timestamp};
}

Result<std::string> AssetFile::read(std::size_t n) {
    std::size_t take = std::min(n, content_.size() - std::min(pos_, content_.size()));
    std::string out = content_.substr(std::min(pos_, content_.size()), take);
    pos_ += take;
    return {std::move(out), {}};
}

Error AssetFile::seek(std::int64_t offset) {
    if (offset < 0) return Error::make("seek to a negative position");
    pos_ = static_cast<std::size_t>(offset);
    return {};
}

Result<std::vector<FileInfo>> AssetFile::readdir(int) { return {{}, ErrNotDirectory}; }

Result<std::vector<FileInfo>> AssetDirectory::readdir(int count) {
    auto [first, last] = readdirWindow(Children.size(), ChildrenRead, count);
    std::vector<FileInfo> out;
    for (std::size_t i = first; i < last; ++i) out.push_back(Children[i].info());
    return {std::move(out), {}};
}

std::unique_ptr<AssetFile> NewAssetFile(const std::string& name, std::string content, FileTime timestamp) {
    if (timestamp.time_since_epoch().count() == 0) timestamp = core::defaultFileTimestamp;
    auto len = static_cast<std::int64_t>(content.size());
    return std::make_unique<AssetFile>(std::move(content), FakeFile{name, false, len, timestamp});
}

std::unique_ptr<AssetDirectory> NewAssetDirectory(const std::string& name, const std::vector<std::string>& children,
                                                  const AssetFS& fs) {
    std::vector<FakeFile> files;
    for (const std::string& child : children) {
        bool dir = !fs.AssetDir(joinPath(name, child)).err;
        files.push_back({child, dir, 0, FileTime{}});
    }
    // the store does not change while the core runs
    return std::make_unique<AssetDirectory>(FakeFile{name, true, 0, core::defaultFileTimestamp}, std::move(files));
}

Result<std::unique_ptr<File>> AssetFS::open(const std::string& name) {
    std::string path = base::cleanPath(Prefix + "/" + name, base::TrailingSlash::drop).substr(1);
    auto [bytes, err] = Asset(path);
    if (!err) {
        FileTime timestamp = core::defaultFileTimestamp;
        if (auto [info, infoErr] = AssetInfo(path); !infoErr) timestamp = info.modTime;
        return {NewAssetFile(path, std::move(bytes), timestamp), {}};
    }
    // a file that cannot be decompressed is a fault of the store, not a missing file
    if (!isNotFound(err)) return {nullptr, err};
    auto [children, dirErr] = AssetDir(path);
    if (!dirErr) return {NewAssetDirectory(path, children, *this), {}};
    if (isNotFound(dirErr)) return {nullptr, ErrNotExist};
    return {nullptr, dirErr};
}

AssetFS offlineAssetFS() {
    AssetFS fs;
    fs.Asset = ::Asset;
    fs.AssetDir = ::AssetDir;
    fs.AssetInfo = ::AssetInfo;
    return fs;
}
