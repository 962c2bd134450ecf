// Files by UTF-8 name, in binary, with what tells a file from its replacement.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "platform/files.h"
#include "tests/support/portable.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a new directory whose name is not ASCII, so every path built on dir depends on
// UTF-8 names being converted correctly. Both strings end in a slash, so file names are simply
// appended.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::makeTempDir("platform-files-");
        dir = root + "签到目录/";
        fs::create_directory(base::fsPath(dir));
    }
    void TearDown() override { fs::remove_all(base::fsPath(root)); }
    std::string root, dir;
};

TEST_F(Files, WholeFilesKeepTheirBytesUnderAUtf8Name) {
    // Windows text mode would change the line ends and treat 0x1a as the end of the file. The
    // explicit length keeps the zero byte, where a C string would stop.
    const std::string bytes("a\r\nb\nc\x1a" "d\0e", 9);
    const std::string path = dir + "图标.ico";
    ASSERT_FALSE(platform::writeWholeFile(path, bytes));
    // Looks the file up by another route, since a writer and reader that garbled the name in the
    // same way would still agree with each other.
    EXPECT_TRUE(fs::exists(base::fsPath(dir) / base::fsPath("图标.ico"))) << "the file is not where its name says";
    auto [read, err] = platform::readWholeFile(path);
    ASSERT_FALSE(err) << err.text();
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes);
    // A missing file is an empty value without an error, so callers must test both.
    auto [none, nerr] = platform::readWholeFile(dir + "无.ico");
    EXPECT_FALSE(nerr);
    EXPECT_FALSE(none);
}

TEST_F(Files, OnlyANewFileIsMadeWithX) {
    const std::string path = dir + "钥匙.pem";
    // The x mode makes creation exclusive: it fails with a null handle if the name exists, and the
    // contents stay as they were.
    std::FILE* f = platform::openFile(path, "wx");
    ASSERT_TRUE(f);
    std::fputs("first", f);
    std::fclose(f);
    EXPECT_FALSE(platform::openFile(path, "wx")) << "an existing file was opened anew";
    auto [read, err] = platform::readWholeFile(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "first");
}

// Threads racing for each name, as two updaters probing one installation.
TEST_F(Files, ExactlyOneExclusiveCreateOfANameSucceeds) {
    constexpr int kNames = 20, kRacers = 4;
    for (int n = 0; n < kNames; ++n) {
        const std::string path = dir + "探针" + std::to_string(n);
        std::atomic<int> made{0};
        std::vector<std::thread> racers;
        for (int r = 0; r < kRacers; ++r)
            racers.emplace_back([&] {
                // The tests run in order and stop at the first error, so a racer counts only if it
                // created, wrote and closed the file.
                auto [file, err] = platform::createNew(path);
                if (!err && !file.write("x", 1) && !file.close()) ++made;
            });
        for (auto& t : racers) t.join();
        EXPECT_EQ(made.load(), 1) << path;
    }
    const std::string path = dir + "探针0";
    auto [again, err] = platform::createNew(path);
    ASSERT_TRUE(err) << "an existing file was made anew";
    // The message must name the path, so the failure can be traced to its file.
    EXPECT_NE(err.text().find(path), std::string::npos) << err.text();
    EXPECT_EQ(*platform::readWholeFile(path).value, "x") << "the existing file was touched";
}

TEST_F(Files, AReplacedFileHasAnotherIdentity) {
    const std::string path = dir + "会议.cache", other = dir + "other.cache";
    ASSERT_FALSE(platform::writeWholeFile(path, "one"));
    auto first = platform::fileIdentity(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(platform::fileIdentity(path), first) << "the same file reads the same";
    EXPECT_NE(first->index, 0u);

    // the same size and, on a coarse clock, the same time: only the file number tells
    ASSERT_FALSE(platform::writeWholeFile(other, "two"));
    // The replacement was made while the first file still existed, so the two must have different
    // file numbers. Deleting first could have let the system reuse the number.
    fs::rename(base::fsPath(other), base::fsPath(path));
    auto second = platform::fileIdentity(path);
    ASSERT_TRUE(second);
    EXPECT_NE(second->index, first->index);
    EXPECT_FALSE(platform::fileIdentity(dir + "none.cache"));
}

}  // namespace
