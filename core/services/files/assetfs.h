#pragma once
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/services/files/file_server.h"
#include "core/services/files/offline_data.h"

// The embedded store (gzip-compressed files made at build time) and the virtual
// file system over it that the file server reads. The store is built on first
// use and read-only afterwards, so any request task may read it; an AssetFile or
// AssetDirectory is one request's open file.

namespace core {
// The time at which the core started: the modification time of embedded
// files and folders that carry none. Set once by the core's start-up.
extern FileTime defaultFileTimestamp;
}  // namespace core

struct bindataFileInfo {
    std::string name;  // path inside the store, e.g. offline/api.js
    std::int64_t size = 0;
    std::uint32_t mode = 0;
    FileTime modTime{};
};

struct asset {
    std::string bytes;
    bindataFileInfo info;
};

// The gunzipped bytes; "Read %q: %v" when data is no valid gzip stream.
Result<std::string> bindataRead(std::span<const unsigned char> data, const std::string& name);

// A store over a table of compressed files; read-only once made.
class Bindata {
public:
    explicit Bindata(std::span<const EmbeddedFile> files);

    Result<std::string> Asset(const std::string& name) const;
    Result<bindataFileInfo> AssetInfo(const std::string& name) const;
    // The names of a folder's children; "" names the root.
    Result<std::vector<std::string>> AssetDir(const std::string& name) const;

private:
    struct bintree {
        std::function<Result<asset>()> Func;  // set for a file
        std::map<std::string, bintree> Children;
    };
    std::map<std::string, std::function<Result<asset>()>> _bindata;
    bintree _bintree;
};

// The store built into the program.
const Bindata& offlineStore();
Result<std::string> Asset(const std::string& name);
Result<bindataFileInfo> AssetInfo(const std::string& name);
Result<std::vector<std::string>> AssetDir(const std::string& name);

// The description of an open embedded file or folder.
struct FakeFile {
    std::string Path;
    bool Dir = false;
    std::int64_t Len = 0;
    FileTime Timestamp{};
    FileInfo info() const;
};

class AssetFile : public File {
public:
    AssetFile(std::string content, FakeFile file) : content_(std::move(content)), file_(std::move(file)) {}
    Result<FileInfo> stat() override { return {file_.info(), {}}; }
    Result<std::string> read(std::size_t n) override;
    Error seek(std::int64_t offset) override;
    Result<std::vector<FileInfo>> readdir(int count) override;

private:
    std::string content_;
    std::size_t pos_ = 0;
    FakeFile file_;
};

class AssetDirectory : public AssetFile {
public:
    AssetDirectory(FakeFile dir, std::vector<FakeFile> children)
        : AssetFile({}, std::move(dir)), Children(std::move(children)) {}
    Result<std::vector<FileInfo>> readdir(int count) override;

    std::size_t ChildrenRead = 0;
    std::vector<FakeFile> Children;
};

struct AssetFS : FileSystem {
    std::function<Result<std::string>(const std::string&)> Asset;
    std::function<Result<std::vector<std::string>>(const std::string&)> AssetDir;
    std::function<Result<bindataFileInfo>(const std::string&)> AssetInfo;
    std::string Prefix;

    Result<std::unique_ptr<File>> open(const std::string& name) override;
};

// The file system over the built-in store.
AssetFS offlineAssetFS();

// Time zero gives the core's start time.
std::unique_ptr<AssetFile> NewAssetFile(const std::string& name, std::string content, FileTime timestamp);
std::unique_ptr<AssetDirectory> NewAssetDirectory(const std::string& name, const std::vector<std::string>& children,
                                                  const AssetFS& fs);
