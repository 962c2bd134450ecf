/*
 * Answers the download tests' HTTP requests from a folder on disk. UpdateServer passes each
 * request to answer, which strips an optional mode from the front of the path, takes the rest as
 * the file's name and sends that file in the manner of the mode. Answers that stall wait on the
 * server's gate 0.
 */
#include "site.h"

#include <chrono>
#include <string_view>
#include <thread>

namespace test {
namespace {

void answer(const fs::path& folder, std::string path, testsrv::Conn& c, testsrv::LocalServer& s) {
    auto take = [&path](std::string_view prefix) {
        if (!path.starts_with(prefix)) return false;
        path.erase(0, prefix.size());
        return true;
    };
    path.erase(0, 1);
    if (take("stall/")) {
        s.gate(0).wait();
        return;
    }
    std::string mode = "plain";
    size_t pieces = 1;
    if (take("trickle/")) {
        size_t slash = path.find('/');
        // For "trickle/5/p.zip" this gives 5 and leaves "p.zip" as the path. A count of 0 becomes
        // 1, as it is a divisor below.
        pieces = std::max(1ul, std::stoul(path.substr(0, slash)));
        path.erase(0, slash + 1);
        mode = "trickle";
    } else if (take("stallbody/")) {
        mode = "stallbody";
    } else if (take("nolength/")) {
        mode = "nolength";
    }
    if (path.ends_with(".sig")) mode = "plain";  // only packages are slow
    std::error_code ec;
    // the names come from the tests themselves: never above the folder
    fs::path file = folder / fs::path(path).lexically_normal();
    if (path.find("..") != std::string::npos || !fs::is_regular_file(file, ec)) {
        std::string body = "<html><body><h1>404 Not Found</h1></body></html>";
        if (c.headOnly()) c.head(404, "text/html", static_cast<long long>(body.size()));
        else c.reply(404, "text/html", body);
        return;
    }
    std::string body = readFile(file);
    // A length of -1 means no Content-Length. Nothing follows when the head could not be sent or
    // the request wanted just the head.
    if (!c.head(200, "application/octet-stream", mode == "nolength" ? -1 : static_cast<long long>(body.size())) ||
        c.headOnly())
        return;
    if (mode == "trickle") {
        // Rounded up, so no more than the wanted number of pieces go out: 10 bytes in 4 pieces
        // make steps of 3, sent as 3, 3, 3 and 1.
        size_t step = std::max<size_t>(1, (body.size() + pieces - 1) / pieces);
        for (size_t at = 0; at < body.size(); at += step) {
            if (!c.send(std::string_view(body).substr(at, step))) return;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    } else if (mode == "stallbody") {
        if (c.send(std::string_view(body).substr(0, body.size() / 2))) s.gate(0).wait();
    } else {
        c.send(body);
    }
}

}  // namespace

// folder_ is declared before server_, so it is ready before the first request and outlives the
// server.
UpdateServer::UpdateServer(const fs::path& folder)
    : folder_(folder), server_([this](const std::string& path, testsrv::Conn& c, testsrv::LocalServer& s) {
          answer(folder_, path, c, s);
      }) {}

// The temporary server is gone when the statement ends, which leaves a port number that was free a
// moment ago. Nothing reserves it afterwards.
int closedPort() {
    return testsrv::LocalServer([](const std::string&, testsrv::Conn&, testsrv::LocalServer&) {}).port();
}

}  // namespace test
