#pragma once
// The tests' update server and an install folder with an update site beside
// it, for the suites that download.
#include <gtest/gtest.h>

#include <optional>

#include "local_server.h"
#include "support.h"

namespace test {

// Serves the files of a folder on an ephemeral loopback port, in this
// process. A path may start with a mode (the rest names the file):
//   stall/...      accepts and never answers
//   trickle/N/...  the body in N pieces, one second apart
//   stallbody/...  the headers and half the body, then silence
//   nolength/...   no Content-Length: the body ends with the connection
// Signatures (*.sig) always come at once; a missing file is an HTML 404.
// Stopping it ends every answer under way.
class UpdateServer {
public:
    explicit UpdateServer(const fs::path& folder);
    std::string url(const std::string& path) const { return server_.url("/" + path); }

private:
    fs::path folder_;
    testsrv::LocalServer server_;
};

// An install folder and an update site served from a temporary folder.
struct SiteTest : ::testing::Test {
    TempDir tmp;
    fs::path root = tmp.path / "install";
    fs::path site = tmp.path / "site";
    std::optional<UpdateServer> server;
    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(site);
        server.emplace(site);
    }
};

// An unused loopback port (nothing listens there).
int closedPort();

}  // namespace test
