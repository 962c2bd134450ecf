/*
 * Makes what the updater's tests work on: temporary folders, files with a mode, zip archives
 * through libzip, and signatures and releases through the signing tool, run as a child process. A
 * failure to build an archive or to sign throws std::runtime_error, which ends the test at that
 * point.
 */
#include "support.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/path.h"
#include "child.h"

namespace test {

TempDir::TempDir() {
    std::random_device rd;
    // create_directory returns false for a folder that already exists, so a name in use leads to
    // another draw; other errors throw.
    do path = fs::temp_directory_path() / ("updater-test." + std::to_string(rd()));
    while (!fs::create_directory(path));
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code keeps remove_all from throwing, which in a destructor would end the whole
    // test program.
    fs::remove_all(path, ec);
}

void writeFile(const fs::path& path, const std::string& content, unsigned mode) {
    // The unnamed stream closes at the end of this statement, so the content is written before the
    // mode is set, even a mode without write permission.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// A file that can't be opened reads as an empty string, which lets tests poll for one that doesn't
// exist yet.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names have forward slashes on both systems, and the sort is needed because the iterator has no
// fixed order. A link to a regular file is listed as well, since is_regular_file follows it.
std::vector<std::string> listFiles(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

void makeZip(const fs::path& path, const std::vector<Entry>& entries) {
    constexpr unsigned kDir = 0040000, kFile = 0100000;  // the archive's Unix file types
    int err = 0;
    zip_t* za = zip_open(base::utf8Of(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open");
    for (const auto& e : entries) {
        zip_int64_t i;
        if (e.name.ends_with("/")) {
            i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // With 0 as the last argument the buffer stays the caller's, and libzip reads it as
            // late as zip_close, so entries must stay unchanged until then.
            zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
            i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (i < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(za));
        unsigned type = e.name.ends_with("/") ? kDir : kFile;
        // Unix type and mode go in the upper 16 bits of the attributes: a program of mode 0755 is
        // stored as 0100755 << 16.
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                         (type | e.mode) << 16);
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
}

namespace {

// package-sign COMMAND KEY REST... with the tests' key.
void runSignTool(const std::string& command, const std::vector<std::string>& rest) {
    std::vector<std::string> args{UPDATER_TEST_SIGN_TOOL, command, UPDATER_TEST_KEY};
    args.insert(args.end(), rest.begin(), rest.end());
    if (Child(args, "", "").exitCode(std::chrono::seconds(60)) != 0) throw std::runtime_error("package-sign failed");
}

}  // namespace

void signPackage(const fs::path& path) { runSignTool("sign", {base::utf8Of(path)}); }

void makeRelease(const fs::path& folder, int version, const std::string& address, const fs::path& out) {
    runSignTool("release", {base::utf8Of(folder), std::to_string(version), address, base::utf8Of(out),
                            "第 " + std::to_string(version) + " 版"});
}

std::string testPublicKey() { return UPDATER_TEST_PUBLIC_KEY; }

}  // namespace test
