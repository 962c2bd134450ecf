/*
 * Checks the logger's line format, level filter, chained outputs and fatal exit, and the parsing
 * of byte quantities. The tests of whole lines give a logger of their own a writer that keeps
 * lines in memory, log through it and compare what was kept, so the shared logger plays no part.
 * Where a failed write or the end of the process matters, a small writer defined here takes that
 * place.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/log/bytes.h"
#include "core/log/logger.h"
#include "tests/support/log_capture.h"

using logger::LogLevel;
using testing::ElementsAre;

namespace {

// Reports zero bytes and an error on each call, like an output that can't take the line.
struct FailingWriter : logger::Writer {
    Result<std::size_t> Write(std::string_view) override { return {0, Error::make("disk full")}; }
};

TEST(Logger, LineCarriesLevelDateTimeAndCallerPosition) {
    auto memory = std::make_shared<test::LogCapture>();
    logger::Logger log(LogLevel::Trace, memory);
    // Must stay directly above the log call, whose line number it works out as its own plus one.
    int line = __LINE__ + 1;
    log.Warnf("disk {} at {}%", "C:", 93);
    auto lines = memory->lines();
    ASSERT_EQ(lines.size(), 1u);
    // The blank before the file name means that it is logged without its directories.
    std::regex form(R"(\[WARN\] \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} logger_test\.cpp:(\d+): disk C: at 93%\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, form)) << lines[0];
    EXPECT_EQ(std::stoi(m[1]), line);
}

TEST(Logger, LevelFiltersAndEveryLevelNamesItself) {
    auto memory = std::make_shared<test::LogCapture>();
    // At Info the Trace and Debug lines are dropped, so five calls leave three lines.
    logger::Logger log(LogLevel::Info, memory);
    log.Tracef("t");
    log.Debugf("d");
    log.Infof("i");
    log.Errorf("e {}", Error::make("boom"));
    log.Warnln("w");
    auto lines = memory->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("[INFO] "));
    EXPECT_TRUE(lines[1].starts_with("[ERROR] "));
    EXPECT_TRUE(lines[1].ends_with(": e boom\n"));
    EXPECT_TRUE(lines[2].starts_with("[WARN] "));
    EXPECT_EQ(log.CurrentLevel(), 2);
}

TEST(Logger, PrintlnJoinsDefaultFormsWithBlanks) {
    auto memory = std::make_shared<test::LogCapture>();
    logger::Logger log(LogLevel::Trace, memory);
    // The check below finds this call by its distance, __LINE__ - 4, so no line may be added or
    // removed between the two.
    log.Infoln("a", 1, true);
    log.Println(LogLevel::Debug, "x");
    auto lines = memory->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(".cpp:" + std::to_string(__LINE__ - 4) + ": a 1 true\n")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("[DEBUG] "));
    EXPECT_TRUE(lines[1].ends_with(": x\n"));
}

TEST(Logger, RuntimeFormatsCannotMisbehave) {
    auto memory = std::make_shared<test::LogCapture>();
    logger::Logger log(LogLevel::Trace, memory);
    auto here = std::source_location::current();
    log.PrintfRuntime(LogLevel::Trace, here, "\n%s:%d <%s>%s", "page.js", 12, "init", "ready");
    // A runtime format can't be checked against its arguments beforehand, so a mismatch shows in
    // the text. A verb without a value gives "%!s(MISSING)", a spare value is added as "%!(EXTRA
    // spare)", and "%%" gives one percent sign.
    log.PrintfRuntime(LogLevel::Trace, here, "%s %s %n 100%%", "only");
    log.PrintfRuntime(LogLevel::Trace, here, "none", "spare");
    auto lines = memory->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with(": \npage.js:12 <init>ready\n")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(": only %!s(MISSING) %!n(MISSING) 100%\n")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(": none%!(EXTRA spare)\n")) << lines[2];
}

TEST(Logger, ConcurrentLinesStayWholeWithTheirOwnLevel) {
    auto memory = std::make_shared<test::LogCapture>();
    logger::Logger log(LogLevel::Trace, memory);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the threads run; the one logger
        // is shared on purpose.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i) {
                if (t % 2) log.Errorf("error line {}", i);
                else log.Infof("info line {}", i);
            }
        });
    }
    // The lines are read after all threads have ended, so 4 times 200 must give exactly 800.
    for (auto& t : threads) t.join();
    auto lines = memory->lines();
    ASSERT_EQ(lines.size(), 800u);
    for (auto& line : lines) {
        // A line with one thread's level and another's text would match neither form.
        bool info = line.starts_with("[INFO] ") && line.find(": info line ") != std::string::npos;
        bool error = line.starts_with("[ERROR] ") && line.find(": error line ") != std::string::npos;
        ASSERT_TRUE(info || error) << line;
    }
}

TEST(Logger, LoggerWriterStopsAtTheFirstFailingStream) {
    auto first = std::make_shared<test::LogCapture>();
    auto last = std::make_shared<test::LogCapture>();
    // The writers are tried in the order given, so first has the text before the failing one stops
    // the call, and last never sees it.
    auto w = logger::NewWriter({first, std::make_shared<FailingWriter>(), last});
    auto r = w->Write("x\n");
    EXPECT_EQ(r.err.text(), "disk full");
    EXPECT_EQ(first->lines().size(), 1u);
    EXPECT_TRUE(last->lines().empty());
    auto ok = logger::NewWriter({first, last})->Write("abc");
    EXPECT_FALSE(ok.err);
    // Three is the length of "abc" and not the sum over both writers.
    EXPECT_EQ(ok.value, 3u);
}

TEST(Logger, LevelNames) {
    EXPECT_EQ(logger::String(LogLevel::Trace), "TRACE");
    EXPECT_EQ(logger::String(LogLevel::Fatal), "FATAL");
    EXPECT_EQ(logger::String(static_cast<LogLevel>(7)), "NONE");
    EXPECT_EQ(logger::String(static_cast<LogLevel>(-1)), "NONE");
}

// A death test runs its statement in a child process and matches what that writes to stderr, so
// lines kept in memory would be lost to it.
struct StderrWriter : logger::Writer {
    Result<std::size_t> Write(std::string_view bytes) override {
        return {std::fwrite(bytes.data(), 1, bytes.size(), stderr), {}};
    }
};

TEST(LoggerDeathTest, FatalWritesItsLineAndEndsWithStatusOne) {
    auto fatal = [](LogLevel level) {
        logger::Logger log(level, std::make_shared<StderrWriter>());
        log.Fatalf("cannot go on: {}", "no disk");
        // Fatalf must not return. If it did, the statement would end here without the expected
        // exit.
        std::fputs("still running", stderr);
    };
    EXPECT_EXIT(fatal(LogLevel::Error), testing::ExitedWithCode(1), R"(\[FATAL\] .*logger_test\.cpp:.*: cannot go on: no disk)");
    EXPECT_EXIT(fatal(LogLevel::Fatal), testing::ExitedWithCode(1), "cannot go on");
}

TEST(ToBytes, ParsesBinaryUnitsAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::uint64_t bytes;  // 0: an error
    };
    // Units are binary and their case doesn't matter: "1.5k" is 1.5 * 1024 = 1536. Blanks may
    // surround the text but not part number and unit, and a number without a unit is refused, as
    // is zero. "20E" is 20 * 2^60, which is more than 64 bits hold.
    const Case cases[] = {
        {"1k", 1024},          {"1KB", 1024},        {"1KiB", 1024},    {"1b", 1},
        {"1MB", 1048576},      {"1.5k", 1536},       {" 2mib ", 2097152}, {"1G", 1073741824},
        {"1TB", 1ull << 40},   {"1E", 1ull << 60},   {"10", 0},         {"MB", 0},
        {"0MB", 0},            {"-5M", 0},           {"5X", 0},         {"2 gb", 0},
        {"", 0},               {"20E", 0},
    };
    for (auto& c : cases) {
        auto [bytes, err] = logger::ToBytes(c.text);
        if (c.bytes) {
            EXPECT_FALSE(err) << c.text;
            EXPECT_EQ(bytes, c.bytes) << c.text;
        } else {
            EXPECT_TRUE(err == logger::invalidByteQuantityError()) << c.text;
        }
    }
    EXPECT_EQ(logger::MustToBytes("1MB"), 1048576u);
    // The Must form has no error to return, so it throws.
    EXPECT_THROW(logger::MustToBytes("1X"), FatalError);
}

}  // namespace
