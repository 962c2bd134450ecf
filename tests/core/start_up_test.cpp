// The core's start-up is a call of its program: until it comes the exports
// wait, and it takes the folders it is given. Its own process, without the
// start-up that the other suites' main makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/api/core.h"
#include "core/services/database/db.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(StartUp, ExportsWaitForItAndItRunsOnceWithTheGivenFolders) {
    fs::path work = fs::temp_directory_path() / ("core-start-up-" + std::to_string(::getpid()));
    fs::create_directories(work);
    fs::current_path(work);

    std::atomic<bool> answered{false};
    std::thread early([&] {
        EXPECT_EQ(coreIsServerStarted(), 0);
        answered = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(answered);

    coreInit("./logs/logger.log", "data/../caches");
    early.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(core::dbRoot, (work / "caches").string());
    EXPECT_TRUE(fs::is_directory(work / "caches"));
#ifndef _WIN32  // rights there are ACLs, which no mode shows
    EXPECT_EQ(fs::status(work / "caches").permissions(), fs::perms::owner_all);
#endif
    EXPECT_TRUE(fs::exists(work / "logs/logger.log"));

    coreInit("./elsewhere/logger.log", "./elsewhere");
    EXPECT_EQ(core::dbRoot, (work / "caches").string());
    EXPECT_FALSE(fs::exists(work / "elsewhere"));
    // Windows keeps the open log from being removed until the process ends.
    std::error_code ec;
    fs::remove_all(work, ec);
}

}  // namespace
