#pragma once
// The tests' update server (server.py) and an install folder with an update
// site beside it, for the suites that download.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <optional>

#include "support.h"

namespace test {

// server.py on an ephemeral loopback port, serving folder.
class UpdateServer {
public:
    explicit UpdateServer(const fs::path& folder);
    ~UpdateServer();
    std::string url(const std::string& path) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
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
