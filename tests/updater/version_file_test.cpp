/*
 * Checks the updater's version record: the date it is stamped with and the round trip from writing
 * it to reading it back. The first test changes the process time zone and clears it again, because
 * the date is formatted in local time. The second goes from an empty folder, over a broken record,
 * to a good one.
 */
#include "updater/version_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support.h"
#include "tests/support/portable.h"

using namespace test;

namespace {

TEST(VersionFile, DateIsLocalRfc3339WithTrimmedNanoseconds) {
    using namespace std::chrono;
    struct Case {
        const char* tz;
        long long nanos;  // since 2026-12-20T00:00:00Z
        std::string text;
    };
    const sys_seconds base = sys_days(2026y / 12 / 20);
    for (const Case& c : std::vector<Case>{{"UTC-8", 123450000, "2026-12-20T08:00:00.12345+08:00"},
                                           {"UTC-8", 0, "2026-12-20T08:00:00+08:00"},
                                           {"UTC0", 1, "2026-12-20T00:00:00.000000001+00:00"},
                                           {"UTC+5:30", 999999999, "2026-12-19T18:30:00.999999999-05:30"}}) {
        // POSIX TZ strings count westward, so UTC-8 means eight hours ahead of UTC and prints
        // +08:00.
        test_support::setEnv("TZ", c.tz);
        tzset();
        EXPECT_EQ(updater::rfc3339Nano(system_clock::time_point(base) + nanoseconds(c.nanos)), c.text) << c.tz;
    }
    test_support::unsetEnv("TZ");
    tzset();
}

TEST(VersionFile, WrittenVersionIsWhatTheNextCheckReads) {
    TempDir tmp;
    std::string root = tmp.path.string();
    EXPECT_EQ(updater::installedVersion(root).value, -1);
    // Longer than the new text, so a write that did not truncate would leave a tail and fail the
    // ends_with check.
    writeFile(tmp.path / "version", "a long broken leftover that must go entirely");
    ASSERT_FALSE(updater::writeVersion(root, 12));
    std::string text = readFile(tmp.path / "version");
    EXPECT_TRUE(text.starts_with(R"({"date":")")) << text;
    EXPECT_TRUE(text.ends_with(R"(","version":12})")) << text;
    auto [version, err] = updater::installedVersion(root);
    EXPECT_FALSE(err);
    EXPECT_EQ(version, 12);
    // The folder must hold the record alone, with no temporary file left beside it.
    EXPECT_EQ(listFiles(tmp.path), std::vector<std::string>{"version"});

    EXPECT_TRUE(updater::writeVersion((tmp.path / "missing").string(), 1));
}

}  // namespace
