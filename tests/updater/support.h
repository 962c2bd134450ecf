#pragma once
// Shared pieces of the updater's tests: folders, the local update server,
// packages and their signatures.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace test {

struct TempDir {
    TempDir();
    ~TempDir();
    fs::path path;
};

void writeFile(const fs::path& path, const std::string& content, unsigned mode = 0644);
std::string readFile(const fs::path& path);
// Every regular file below root, as relative paths, sorted.
std::vector<std::string> listFiles(const fs::path& root);

// The tests' update server (server.py) on an ephemeral loopback port.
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

struct Entry {
    std::string name;  // ends with "/" for a folder
    std::string content;
    unsigned mode = 0644;
};
void makeZip(const fs::path& path, const std::vector<Entry>& entries);

// Signs with the tests' key through the signing tool: writes path + ".sig".
void signPackage(const fs::path& path);
// package-sign release with the tests' key: folder as release version, its
// archive and signed version document in out, addressed below base.
void makeRelease(const fs::path& folder, int version, const std::string& base, const fs::path& out);
// The public key that matches the tests' signing key.
std::string testPublicKey();

// An unused loopback port (nothing listens there).
int closedPort();

}  // namespace test
