#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

#include "core/services/scanner/hid.h"
#include "platform/hid_descriptor.h"

using namespace std::chrono_literals;

namespace {

TEST(HidrawNode, ReportDescriptorSizes) {
    // Vendor page, one collection; report 1: 64 input bytes; report 2: 32 output bytes and
    // 3 feature bits padded to a byte.
    const uint8_t desc[] = {
        0x06, 0x00, 0xFF,  // usage page vendor
        0x09, 0x01,        // usage
        0xA1, 0x01,        // collection application
        0x85, 0x01,        // report id 1
        0x75, 0x08, 0x95, 0x40, 0x81, 0x02,  // 64 x 8 bits input, variable
        0x85, 0x02,                          // report id 2
        0x95, 0x20, 0x91, 0x02,              // 32 x 8 bits output
        0x75, 0x01, 0x95, 0x03, 0xB1, 0x02,  // 3 feature buttons
        0x75, 0x05, 0x95, 0x01, 0xB1, 0x01,  // 5 bits constant padding
        0xC0,
    };
    auto c = platform::hid::parseReportDescriptor(desc, sizeof desc);
    EXPECT_EQ(c.inputLen, 65);
    EXPECT_EQ(c.outputLen, 33);
    EXPECT_EQ(c.featureLen, 2);
    EXPECT_EQ(c.numLinkCollectionNodes, 1);
    EXPECT_EQ(c.numInputValueCaps, 1);
    EXPECT_EQ(c.numInputDataIndices, 64);
    EXPECT_EQ(c.numFeatureButtonCaps, 1);
    EXPECT_EQ(c.numFeatureValueCaps, 0);
    // A truncated item ends the parse without reading past the end.
    auto cut = platform::hid::parseReportDescriptor(desc, 13);
    EXPECT_EQ(cut.inputLen, 0);
}

// The system backend's transfers, on a pseudo-terminal standing in for a
// hidraw node: same poll, read and write calls, and a hang-up when the far
// side goes away.

TEST(HidrawNode, TimedTransfersAndHangUp) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string slave = ::ptsname(master);
    int keep = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(keep, 0);
    termios raw{};
    ::tcgetattr(keep, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(keep, TCSANOW, &raw);

    auto [d, err] = hide::Open(slave);
    ASSERT_FALSE(err) << err.text();
    d->SetTimeout(30ms);
    std::array<uint8_t, 64> buf{};
    EXPECT_EQ(d->Read(buf).err, hide::asyncio::ErrTimeout);

    ASSERT_EQ(::write(master, "abc", 3), 3);
    d->SetTimeout(2s);
    auto [n, rerr] = d->Read(buf);
    ASSERT_FALSE(rerr) << rerr.text();
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + n), "abc");

    const uint8_t out[] = {'x', 'y', 'z'};
    EXPECT_EQ(d->Write(out).value, 3);
    char back[8] = {};
    EXPECT_EQ(::read(master, back, sizeof back), 3);
    EXPECT_EQ(std::string(back, 3), "xyz");

    auto [info, ierr] = d->DeviceInfo();  // no report descriptor on a terminal
    EXPECT_EQ(ierr.text(), "ds4.DeviceInfo " + slave + ": Inappropriate ioctl for device");

    ::close(master);
    EXPECT_EQ(d->Read(buf).err.text(), "The device is not connected.");
    ::close(keep);
}

}  // namespace
