#pragma once
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

// The one HTTP file server of the core: answers a request from a file system,
// the real folder of "/" or the embedded store of "/offline". Each request runs
// on its own server task and opens its own File; a FileSystem is shared by the
// requests of its route and keeps no state between them.

using FileTime = std::chrono::system_clock::time_point;

// What a file system tells about one entry.
struct FileInfo {
    std::string name;  // the last element of its path
    std::int64_t size = 0;
    std::uint32_t mode = 0;  // permission bits
    bool dir = false;
    FileTime modTime{};  // zero when unknown: no Last-Modified then
};

class File {
public:
    virtual ~File() = default;
    virtual Result<FileInfo> stat() = 0;
    // Up to n bytes from the current position; fewer only at the end.
    virtual Result<std::string> read(std::size_t n) = 0;
    virtual Error seek(std::int64_t offset) = 0;
    // count <= 0: every entry; otherwise the next count entries.
    virtual Result<std::vector<FileInfo>> readdir(int count) = 0;
};

// The entries [first, last) that readdir(count) returns after `read` were
// returned already; advances `read` for a positive count.
std::pair<std::size_t, std::size_t> readdirWindow(std::size_t total, std::size_t& read, int count);

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // name is clean, slash-separated and starts with "/".
    virtual Result<std::unique_ptr<File>> open(const std::string& name) = 0;
};

// Answered with 404 and 403; any other error of a file system is a 500.
extern const Error ErrNotExist;
extern const Error ErrPermission;
// Readdir of a file.
extern const Error ErrNotDirectory;

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The request's path, percent-decoded, is the path inside fs. Content types,
// Last-Modified, conditional and range requests, the folder and index.html
// redirects, folder listings, 404/403/500.
HttpResponse serveFile(FileSystem& fs, const HttpRequest& req);

// IMF-fixdate, the form of Last-Modified.
std::string httpDate(FileTime t);
// Any of the three date forms a recipient must accept; false when malformed.
bool parseHttpDate(std::string_view text, FileTime& out);
