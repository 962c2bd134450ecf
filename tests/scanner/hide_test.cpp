/*
 * Runs the HID layer against a scripted fake backend and checks the results callers rely on:
 * listing, opening, timed reads, writes, device details and the exact error texts. A test creates
 * the fake first, adds devices to it, opens one by path, and then plays the device's part through
 * the script object, pushing input or unplugging. Blocking behaviour is tested with a second
 * thread that sits in a read while the test thread acts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/services/scanner/hid.h"
#include "platform/hid_fake.h"

using namespace std::chrono_literals;
using platform::hid::FakeHid;

namespace {

// Widens byte by byte, so it only suits ASCII text; a multi-byte UTF-8 character would become
// several wrong code units.
std::u16string u16(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Hide, ListsEveryInterfaceAndFailsAsAWhole) {
    FakeHid fake;
    auto [none, err0] = hide::Names();
    EXPECT_FALSE(err0);
    EXPECT_TRUE(none.empty());

    fake.addScanner();
    // A device with other ids than the fake scanner's is listed too: this layer does not filter,
    // so picking out scanners is left to its callers.
    fake.add({"/dev/hidraw9", 0x046D, 0xC52B, 0x1200, 2, 1, 6});
    auto [paths, err] = hide::FindDevices();
    ASSERT_FALSE(err);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/fake-scanner0", "/dev/hidraw9"}));

    // Both devices are still present in the fake, so the empty list below shows that a failed
    // listing gives no partial result.
    fake.failEnumerate(Error::make("GetDevicePath: Permission denied"));
    auto [failed, err2] = hide::Names();
    EXPECT_EQ(err2.text(), "GetDevicePath: Permission denied");
    EXPECT_TRUE(failed.empty());
}

TEST(Hide, OpenErrorNamesTheOperationAndPath) {
    FakeHid fake;
    auto [d, err] = hide::Open("/dev/missing");
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(err.text(), "Open /dev/missing: No such file or directory");
}

TEST(Hide, TimedReadTimesOutThenReadsNormally) {
    FakeHid fake;
    auto script = fake.addScanner();
    auto [d, err] = hide::Open(script->entry.path);
    ASSERT_FALSE(err);
    d->SetTimeout(50ms);
    std::array<uint8_t, 16> buf{};
    auto t0 = std::chrono::steady_clock::now();
    auto [n, rerr] = d->Read(buf);
    // The bound is 5 ms under the 50 ms limit, so a wait that ends slightly early still passes.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
    EXPECT_EQ(rerr, hide::asyncio::ErrTimeout);
    EXPECT_EQ(rerr.text(), "asyncio timeout");
    EXPECT_EQ(n, 0);

    // The same handle is used again: a timeout leaves it open and readable. Three bytes arrive in
    // a 16-byte buffer, so the count, not the buffer size, tells how much is valid.
    script->push({1, 2, 3});
    auto [n2, rerr2] = d->Read(buf);
    EXPECT_FALSE(rerr2);
    EXPECT_EQ(n2, 3);
    EXPECT_EQ(buf[2], 3);
}

TEST(Hide, UnpluggedDeviceReportsNotConnected) {
    FakeHid fake;
    auto script = fake.addScanner();
    auto [d, err] = hide::Open(script->entry.path);
    ASSERT_FALSE(err);
    auto pending = std::async(std::launch::async, [&] {
        std::array<uint8_t, 8> buf{};
        return d->Read(buf).err;  // no limit: waits for the unplug
    });
    // Gives the reader time to enter its wait, so that the unplug interrupts a pending read
    // instead of preceding it.
    std::this_thread::sleep_for(20ms);
    script->unplug();
    EXPECT_EQ(pending.get().text(), "The device is not connected.");
    std::array<uint8_t, 7> cmd{};
    EXPECT_EQ(d->Write(cmd).err, hide::asyncio::ErrNotConnected);
}

TEST(Hide, WriteProceedsWhileAReadWaits) {
    FakeHid fake;
    auto script = fake.addScanner();
    auto [d, err] = hide::Open(script->entry.path);
    ASSERT_FALSE(err);
    auto reading = std::async(std::launch::async, [&] {
        std::array<uint8_t, 8> buf{};
        return d->Read(buf).value;
    });
    std::this_thread::sleep_for(20ms);
    std::array<uint8_t, 3> out = {0, 0x55, 0xAA};
    auto [n, werr] = d->Write(out);  // would hang if it shared the read's lock
    EXPECT_FALSE(werr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(script->outputs().size(), 1u);
    // Releases the reader. Without it reading.get() would block for good, as that read has no
    // limit.
    script->push({9});
    EXPECT_EQ(reading.get(), 1);
}

TEST(Hide, SetTimeoutRounding) {
    FakeHid fake;
    auto script = fake.addScanner();
    auto [d, err] = hide::Open(script->entry.path);
    ASSERT_FALSE(err);
    struct Case {
        std::chrono::nanoseconds in;
        // Whole milliseconds, rounded down, except that a nonzero limit below 1 ms becomes 1:
        // 1999us gives 1, and 1ns gives 1 rather than collapsing into 0.
        uint32_t ms;
    } cases[] = {{0ns, 0}, {500us, 1}, {1ns, 1}, {1999us, 1}, {50ms, 50}, {2s, 2000}};
    for (auto& c : cases) {
        d->SetTimeout(c.in);
        EXPECT_EQ(d->Timeout(), c.ms) << c.in.count() << "ns";
    }
}

TEST(Hide, SerialNumberFormattingAndFallBack) {
    struct Case {
        std::optional<std::string> serial;
        std::optional<std::vector<uint8_t>> feature;
        // Twelve hex digits are split into pairs with their case kept. Otherwise the feature
        // report is used: its first byte is skipped and the next six are printed in reverse, in
        // lower case. With neither source the serial is empty, and that is not an error.
        std::string want;
    } cases[] = {
        {"0123456789AB", std::nullopt, "01:23:45:67:89:AB"},
        {"ABCDEFGH", std::vector<uint8_t>{0x12, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, "66:55:44:33:22:11"},
        {std::nullopt, std::vector<uint8_t>{0x12, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}, "f6:e5:d4:c3:b2:a1"},
        {"ABCDEFGH", std::nullopt, ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (auto& c : cases) {
        FakeHid fake;
        auto script = fake.addScanner();
        if (c.serial) script->serial = u16(*c.serial);
        script->feature = c.feature;
        auto [d, err] = hide::Open(script->entry.path);
        ASSERT_FALSE(err);
        auto [info, ierr] = d->DeviceInfo();
        ASSERT_FALSE(ierr);
        ASSERT_TRUE(info.Attr);
        EXPECT_EQ(info.Attr->SerialNo, c.want) << c.serial.value_or("(none)");
    }
}

TEST(Hide, DeviceInfoAndOutputReports) {
    FakeHid fake;
    auto script = fake.addScanner();
    script->caps.inputLen = 1025;
    script->caps.usagePage = 0xFF00;
    auto [d, err] = hide::Open(script->entry.path);
    ASSERT_FALSE(err);
    auto [info, ierr] = d->DeviceInfo();
    ASSERT_FALSE(ierr);
    EXPECT_EQ(info.Name, script->entry.path);
    EXPECT_EQ(info.Attr->VendorId, 0x0525);
    EXPECT_EQ(info.Attr->ProductId, 0xA4AC);
    EXPECT_EQ(info.Attr->Version, 0x0100);
    EXPECT_EQ(info.Caps->InputLen, 1025);
    EXPECT_EQ(info.Caps->UsagePage, 0xFF00);

    EXPECT_TRUE(d->SetOutputReport({}));
    std::vector<uint8_t> report = {0, 1, 2};
    EXPECT_FALSE(d->SetOutputReport(report));
    // Only the three-byte report is recorded, so the empty one was refused before anything reached
    // the device.
    EXPECT_EQ(script->outputs(), std::vector<std::vector<uint8_t>>{report});

    EXPECT_FALSE(d->Close());
    EXPECT_EQ(d->Read(std::span<uint8_t>(report)).err, hide::asyncio::ErrClosed);
    EXPECT_EQ(d->DeviceInfo().err.text(), "ds4.DeviceInfo /dev/fake-scanner0: use of closed file");
}

}  // namespace
