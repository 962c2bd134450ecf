/*
 * Runs simulated scanners through the device layer: named pipes listed in an environment variable
 * must show up as devices, open under a "sim:" path and turn lines of text into input reports. The
 * fixture gives each test a fresh directory and collects the notices that written reports cause. A
 * test makes its pipes and sets the variable before it lists or opens devices, and TearDown unsets
 * it again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/services/scanner/hid.h"
#include "core/services/scanner/scanner_service.h"
#include "platform/hid.h"
#include "sim_pipe.h"
#include "tests/support/portable.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct SimScanners : ::testing::Test {
    std::string dir;
    std::vector<std::string> notices;
    std::mutex lock;

    void SetUp() override {
        dir = test_support::makeTempDir("sim-scan-");
        // The sink stores into this fixture under lock; the test that compares notices takes the
        // same lock.
        platform::hid::setNoticeSink([this](const std::string& s) {
            std::lock_guard l(lock);
            notices.push_back(s);
        });
    }
    void TearDown() override {
        test_support::unsetEnv("TESSERA_SIM_SCANNER");
        hide::LogNotices();
        fs::remove_all(base::fsPath(dir));
    }
    // Keeps the "sim:" paths alone, so a real device on the machine cannot change the counts and
    // indexes the tests rely on.
    std::vector<platform::hid::DeviceEntry> simEntries() {
        auto [entries, err] = hide::Entries();
        EXPECT_FALSE(err);
        std::vector<platform::hid::DeviceEntry> sims;
        for (auto& e : entries)
            if (e.path.starts_with("sim:")) sims.push_back(e);
        return sims;
    }
};

TEST_F(SimScanners, PipesBecomeScannersAndLinesBecomeReports) {
    auto a = scantest::simPipe(dir, "a"), b = scantest::simPipe(dir, "b"), notPipe = dir + "plain";
    std::ofstream(base::fsPath(notPipe)) << "x";
    // Between the two pipes stand an empty item and a plain file. Neither may become a device, so
    // two entries remain, in the order of the list.
    test_support::setEnv("TESSERA_SIM_SCANNER", a + "::" + notPipe + ":" + b);
    auto sims = simEntries();
    ASSERT_EQ(sims.size(), 2u);
    EXPECT_EQ(sims[0].path, "sim:" + a);
    EXPECT_TRUE(platform::hid::isScanner(sims[1]));
#ifndef _WIN32
    struct stat st{};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
#endif

    auto [d, err] = hide::Open(sims[0].path);
    ASSERT_FALSE(err);
    d->SetTimeout(50ms);
    std::array<uint8_t, core::reportSize> buf{};
    // Nothing has been written yet, so the read must run into its 50 ms limit instead of returning
    // an empty report.
    EXPECT_EQ(d->Read(buf).err, hide::asyncio::ErrTimeout);

    // The \r belongs to the line end and the empty line makes no report, so these three line ends
    // give two reports.
    ASSERT_EQ(scantest::feed(a, "123\r\n\nsecond line\n"), std::nullopt);
    for (std::string want : {"123", "second line"}) {
        // Cleared so that bytes of the previous report cannot pass for bytes of this one.
        buf.fill(0);
        d->SetTimeout(2s);
        auto [n, rerr] = d->Read(buf);
        ASSERT_FALSE(rerr);
        // A read counts 8 bytes besides the text: 11 for "123", 19 for "second line".
        EXPECT_EQ(n, static_cast<int>(8 + want.size()));
        EXPECT_EQ(core::parseReport(buf), want);
    }
    auto [info, ierr] = d->DeviceInfo();
    ASSERT_FALSE(ierr);
    EXPECT_EQ(info.Attr->SerialNo, "53:49:00:00:00:00");
}

TEST_F(SimScanners, AWriterThatLeftBeforeTheFirstReadLosesNothing) {
    auto a = scantest::simPipe(dir, "a");
    test_support::setEnv("TESSERA_SIM_SCANNER", a);
    auto [d, err] = hide::Open("sim:" + a);
    ASSERT_FALSE(err);
    // Fed after Open but before any Read: the line has to wait in the pipe until the read below.
    ASSERT_EQ(scantest::feed(a, "early\n"), std::nullopt);
    d->SetTimeout(2s);
    std::array<uint8_t, core::reportSize> buf{};
    auto [n, rerr] = d->Read(buf);
    ASSERT_FALSE(rerr) << rerr.text();
    EXPECT_EQ(core::parseReport(buf), "early");
}

TEST_F(SimScanners, OutputReportsAreToldAndRemovalUnplugs) {
    auto a = scantest::simPipe(dir, "a");
    test_support::setEnv("TESSERA_SIM_SCANNER", a);
    auto sims = simEntries();
    ASSERT_EQ(sims.size(), 1u);
    auto [d, err] = hide::Open(sims[0].path);
    ASSERT_FALSE(err);
    for (auto& cmd : {core::C_VOICE_1, core::S_OPEN_LIGHT_WHITE, core::S_CLOSE_LIGHT}) {
        auto [report, cerr] = core::GetCommand(cmd);
        ASSERT_FALSE(cerr);
        EXPECT_FALSE(d->Write(report).err);
    }
    {
        std::lock_guard l(lock);
        // Comparing the whole vector also proves the order and that no further notice came.
        EXPECT_EQ(notices, (std::vector<std::string>{"simulated scanner " + a + ": voice 1",
                                                     "simulated scanner " + a + ": light white on",
                                                     "simulated scanner " + a + ": light off"}));
    }
#ifndef _WIN32  // a named pipe lives as long as its reader holds it: nothing else can remove it
    fs::remove(a);
    std::array<uint8_t, core::reportSize> buf{};
    d->SetTimeout(1s);
    EXPECT_EQ(d->Read(buf).err.text(), "The device is not connected.");
#endif
}

}  // namespace
