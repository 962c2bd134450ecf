/*
 * Sets up what a web test works on: a file tree below a temporary folder, with chosen contents and
 * modification times, and in-memory requests whose responses are read back by field. The folder
 * object must outlive the use of its files, since its destructor deletes the tree. A file's time
 * has to be set after its content, because a later write changes the time again.
 */
#pragma once
// Shared helpers of the web tests: a temporary folder tree and requests.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/services/files/file_server.h"

namespace webtest {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline FileTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    using namespace std::chrono;
    // The fields are read as UTC, with no local time zone applied.
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

inline void setModTime(const fs::path& p, FileTime t) {
    fs::last_write_time(p, std::chrono::file_clock::from_sys(t));
}

// A folder removed with everything below it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("tessera-web-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline HttpRequest request(std::string target, http::verb method = http::verb::get) {
    // Beast writes the HTTP version as major times ten plus minor, so 11 is HTTP/1.1.
    HttpRequest req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    return req;
}

inline std::string header(const HttpResponse& res, http::field f) {
    auto it = res.find(f);
    // The marker tells a missing field from one that is present but empty.
    return it == res.end() ? std::string("<none>") : std::string(it->value());
}

}  // namespace webtest
