#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/services/scanner/hid.h"
#include "core/services/scanner/scanner_service.h"
#include "platform/hid.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct SimScanners : ::testing::Test {
    fs::path dir;
    std::vector<std::string> notices;
    std::mutex lock;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("sim-scan-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        platform::hid::setNoticeSink([this](const std::string& s) {
            std::lock_guard l(lock);
            notices.push_back(s);
        });
    }
    void TearDown() override {
        ::unsetenv("TESSERA_SIM_SCANNER");
        hide::LogNotices();
        fs::remove_all(dir);
    }
    void feed(const fs::path& pipe, const std::string& text) {
        int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }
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
    auto a = dir / "a", b = dir / "b", notPipe = dir / "plain";
    std::ofstream(notPipe) << "x";
    ::setenv("TESSERA_SIM_SCANNER", (a.string() + "::" + notPipe.string() + ":" + b.string()).c_str(), 1);
    auto sims = simEntries();
    ASSERT_EQ(sims.size(), 2u);
    EXPECT_EQ(sims[0].path, "sim:" + a.string());
    EXPECT_TRUE(platform::hid::isScanner(sims[1]));
    struct stat st{};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    auto [d, err] = hide::Open(sims[0].path);
    ASSERT_FALSE(err);
    d->SetTimeout(50ms);
    std::array<uint8_t, core::reportSize> buf{};
    EXPECT_EQ(d->Read(buf).err, hide::asyncio::ErrTimeout);

    feed(a, "123\r\n\nsecond line\n");
    for (std::string want : {"123", "second line"}) {
        buf.fill(0);
        d->SetTimeout(2s);
        auto [n, rerr] = d->Read(buf);
        ASSERT_FALSE(rerr);
        EXPECT_EQ(n, static_cast<int>(8 + want.size()));
        EXPECT_EQ(core::parseReport(buf), want);
    }
    auto [info, ierr] = d->DeviceInfo();
    ASSERT_FALSE(ierr);
    EXPECT_EQ(info.Attr->SerialNo, "53:49:00:00:00:00");
}

TEST_F(SimScanners, OutputReportsAreToldAndRemovalUnplugs) {
    auto a = dir / "a";
    ::setenv("TESSERA_SIM_SCANNER", a.c_str(), 1);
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
        EXPECT_EQ(notices, (std::vector<std::string>{"simulated scanner " + a.string() + ": voice 1",
                                                     "simulated scanner " + a.string() + ": light white on",
                                                     "simulated scanner " + a.string() + ": light off"}));
    }
    fs::remove(a);
    std::array<uint8_t, core::reportSize> buf{};
    d->SetTimeout(1s);
    EXPECT_EQ(d->Read(buf).err.text(), "The device is not connected.");
}

}  // namespace
