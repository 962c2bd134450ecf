#pragma once
// Shared pieces of the updater's tests: folders, files, packages and their
// signatures, on both systems.
#include <filesystem>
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

}  // namespace test
