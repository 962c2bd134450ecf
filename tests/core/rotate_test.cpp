/*
 * Exercises size-based log rotation against real files: when the log is moved aside, how the moved
 * file is named, how many are kept, and how the periodic check starts and stops. Each test gets an
 * empty folder of its own, seeds it with files of exact sizes, drives the writer, and judges the
 * result by what then lies beside logger.log. Calls that return an error are asserted false, so
 * false means success.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "core/log/rotate_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/portable.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class RotateTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep folders apart when several test processes run at
        // once.
        dir = fs::temp_directory_path() / ("rotate-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an ended run that had the same process id would otherwise be counted as
        // files moved aside.
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "logger.log").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Everything not named exactly logger.log counts, seeded strangers included. Directory
    // iteration has no fixed order, so callers sort the result or expect a single entry.
    std::vector<fs::path> asides() {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename() != "logger.log") out.push_back(e.path());
        }
        return out;
    }
    // The temporary stream truncates the file and closes at the end of the statement, so the bytes
    // are on file before the next line runs.
    static void fill(const std::string& path, std::size_t n) { std::ofstream(path, std::ios::binary) << std::string(n, 'x'); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;
    std::string path;
};

TEST_F(RotateTest, FileBelowTheSizeIsAppendedToAndAtTheSizeMovedAside) {
    logger::RotateWriter w(path, 1048576);
    // One byte under the limit: rotation leaves the file in place, and the one-byte write brings
    // it to exactly 1048576, which the next rotation treats as full.
    fill(path, 1048575);
    ASSERT_FALSE(w.Rotate());
    ASSERT_FALSE(w.Write("y").err);
    EXPECT_EQ(fs::file_size(path), 1048576u);
    EXPECT_TRUE(asides().empty());

    ASSERT_FALSE(w.Rotate());
    EXPECT_EQ(fs::file_size(path), 0u);
    auto moved = asides();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(fs::file_size(moved[0]), 1048576u);
    EXPECT_TRUE(std::regex_match(moved[0].filename().string(),
                                 std::regex(R"(logger\.log\.\d{4}-\d\d-\d\dT\d\d_\d\d_\d\d(Z|[+-]\d\d_\d\d))")))
        << moved[0];
    ASSERT_FALSE(w.Write("new\n").err);
    EXPECT_EQ(read(path), "new\n");
}

TEST_F(RotateTest, SizeZeroMovesAsideAtEveryCheckAndAMissingFileIsCreated) {
    logger::RotateWriter w(path, 0);
    // With no file yet there is nothing to move aside, so this call only creates logger.log. The
    // later one finds a single byte, which already reaches a limit of 0.
    ASSERT_FALSE(w.Rotate());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(asides().empty());
    ASSERT_FALSE(w.Write("a").err);
    ASSERT_FALSE(w.Rotate());
    ASSERT_EQ(asides().size(), 1u);
    EXPECT_EQ(read(asides()[0]), "a");
}

TEST_F(RotateTest, OnlyTheNewestFilesMovedAsideAreKept) {
    // Older ones, named as rotation names them; other files of the folder stay.
    for (int day = 10; day < 25; ++day) fill(path + ".2018-06-" + std::to_string(day) + "T10_20_30Z", 1);
    fill((dir / "logger.log.keep").string(), 1);
    fill((dir / "other.log.2018-06-01T10_20_30Z").string(), 1);
    logger::RotateWriter w(path, 0);
    fill(path, 1);
    // Days 10 to 24 give 15 seeded files and this call adds one, 16 in all. Dropping days 10 to 15
    // leaves ten, and the two files that rotation does not own make up the + 2 below.
    ASSERT_FALSE(w.Rotate());

    std::vector<std::string> names;
    for (auto& p : asides()) names.push_back(p.filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), logger::maxRotatedFiles + 2) << testing::PrintToString(names);
    EXPECT_EQ(names[0], "logger.log.2018-06-16T10_20_30Z");  // the six oldest are gone
    EXPECT_NE(std::find(names.begin(), names.end(), "logger.log.keep"), names.end());
    EXPECT_EQ(names.back(), "other.log.2018-06-01T10_20_30Z");
}

TEST_F(RotateTest, RotatedNameCarriesTheLocalTimeAndZone) {
    auto when = std::chrono::system_clock::from_time_t(1528078830);  // 2018-06-04 02:20:30 UTC
    // Copied into a string first, because changing the environment may invalidate the pointer
    // getenv returned.
    std::string saved = getenv("TZ") ? getenv("TZ") : "";
    test_support::setEnv("TZ", "UTC0");
    tzset();
    EXPECT_EQ(logger::rotatedName("/l/logger.log", when), "/l/logger.log.2018-06-04T02_20_30Z");
    // POSIX zone strings count hours west of UTC as positive, so CST-8 lies eight hours ahead:
    // 02:20:30 becomes 10:20:30+08_00.
    test_support::setEnv("TZ", "CST-8");
    tzset();
    EXPECT_EQ(logger::rotatedName("/l/logger.log", when), "/l/logger.log.2018-06-04T10_20_30+08_00");
    // Five and a half hours behind UTC, which also crosses midnight: 02:20:30 on the 4th becomes
    // 20:50:30 on the 3rd.
    test_support::setEnv("TZ", "XYZ5:30");
    tzset();
    EXPECT_EQ(logger::rotatedName("/l/logger.log", when), "/l/logger.log.2018-06-03T20_50_30-05_30");
    if (saved.empty()) test_support::unsetEnv("TZ");
    else test_support::setEnv("TZ", saved);
    tzset();
}

TEST_F(RotateTest, CheckTaskMovesAGrownFileAsideUntilCancelled) {
    auto h = logger::NewRotateWriter(path, 10, 20ms);
    ASSERT_TRUE(h.writer);
    ASSERT_FALSE(h.writer->Write("0123456789ab").err);
    // Polls for up to 5 s (500 times 10 ms) instead of trusting one 20 ms check interval on a busy
    // machine.
    for (int i = 0; i < 500 && asides().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(asides().size(), 1u);
    h.cancel();
    // Cancelling twice must do no harm.
    h.cancel();
    // Three intervals let a check that was already under way finish before the file grows past the
    // limit again.
    std::this_thread::sleep_for(60ms);
    ASSERT_FALSE(h.writer->Write("0123456789ab").err);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(asides().size(), 1u);
}

TEST_F(RotateTest, AFailedFirstRotationLogsAndGivesNoWriter) {
    auto memory = test::captureLog();
    // The parent folder does not exist, so the rotation made while creating the writer fails.
    auto h = logger::NewRotateWriter((dir / "missing" / "logger.log").string(), 10, 1s);
    EXPECT_FALSE(h.writer);
    auto lines = memory->matching("could not rotate file ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[ERROR] "));
}

}  // namespace
