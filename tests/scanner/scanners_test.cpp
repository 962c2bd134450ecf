/*
 * Tests the scanner core below the WebSocket service: the byte layout of reports, the bounded
 * queue that carries scans to a station, and the set of scanners that reads devices into it. A
 * scan goes from a fake device's pushed report through a watcher to the queue as "index:text", and
 * commands go back as output reports. The set is process-wide, so the fixture drops it after each
 * test. Several tests fix an order with short sleeps or by waiting for a log line or a number of
 * outputs, and those waits must stay ahead of the checks they support.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/log/redact.h"
#include "core/services/scanner/scanner_service.h"
#include "platform/hid_fake.h"
#include "support.h"
#include "tests/support/log_capture.h"

using namespace std::chrono_literals;
using core::TextChan;
using platform::hid::FakeHid;
using scantest::report;

namespace {

std::vector<uint8_t> outputOf(const core::Command& c) {
    auto [r, err] = core::GetCommand(c);
    return {r.begin(), r.end()};
}

TEST(ScannerReports, InputLayout) {
    // The longest text that fits: 1025 bytes less the 7 before the text leave 1018.
    auto longest = report(std::string(1018, 'x'));
    auto tooLong = report("x");
    // Low byte first, 0x03FB is 1019, one byte more than the report can hold after its header.
    tooLong[5] = 0xFB;  // 1019
    tooLong[6] = 0x03;
    auto badByte4 = report("123");
    badByte4[4] = 1;
    auto badHeader = report("123");
    badHeader[2] = 0xAB;
    auto zero = report("");
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        // No value means that the report is rejected. That includes a length of zero, which does
        // not count as an empty scan.
        std::optional<std::string> want;
    } cases[] = {
        {"example", {0x00, 0x55, 0xAA, 0x30, 0x00, 0x03, 0x00, 0x31, 0x32, 0x33}, "123"},
        {"fills the report", longest, std::string(1018, 'x')},
        {"runs past the end", tooLong, std::nullopt},
        {"byte 4 set", badByte4, std::nullopt},
        {"wrong header", badHeader, std::nullopt},
        {"zero length", zero, std::nullopt},
    };
    for (auto& c : cases) {
        auto in = c.in;
        in.resize(1025);
        EXPECT_EQ(core::parseReport(in), c.want) << c.name;
    }
}

TEST(ScannerReports, CommandsAndOutputReports) {
    for (auto& c : {core::C_VOICE_0, core::C_VOICE_1, core::C_VOICE_2, core::C_VOICE_3, core::S_OPEN_LIGHT_WHITE,
                    core::S_CLOSE_LIGHT}) {
        // The seventh byte of a command is the XOR of the six before it. A command edited without
        // updating that byte fails here.
        uint8_t check = 0;
        for (size_t i = 0; i < 6; ++i) check ^= c[i];
        EXPECT_EQ(check, c[6]);
        auto [r, err] = core::GetCommand(c);
        ASSERT_FALSE(err);
        // The report starts with a zero byte, so the command's seven bytes sit at 1 to 7 and the
        // rest, from 8 on, is zero.
        EXPECT_EQ(r[0], 0);
        EXPECT_TRUE(std::equal(c.begin(), c.end(), r.begin() + 1));
        EXPECT_TRUE(std::all_of(r.begin() + 8, r.end(), [](uint8_t b) { return b == 0; }));
    }
    // With the leading zero byte, 1024 bytes fill a 1025-byte report exactly; one more is an
    // error, not a cut.
    std::vector<uint8_t> fits(1024, 7), over(1025, 7);
    EXPECT_FALSE(core::GetCommand(fits).err);
    EXPECT_TRUE(core::GetCommand(over).err);
}

struct ScannerSet : ::testing::Test {
    FakeHid fake;
    std::shared_ptr<test::LogCapture> log = test::captureLog();
    // Runs while fake still exists, so the set lets go of its devices before the fake is
    // destroyed.
    void TearDown() override { core::DropScanners(); }
};

TEST_F(ScannerSet, StationQueueGetsIndexedTextsAndBadReportsAreDropped) {
    auto a = fake.addScanner();
    // Sits between the two scanners but takes no index: b becomes 1, not 2.
    fake.add({"/dev/hidraw-keyboard", 0x046D, 0xC52B, 0x0100, 0, 1, 6});
    auto b = fake.addScanner();
    auto ch = std::make_shared<TextChan>();
    ASSERT_FALSE(core::BeginScannerChan(ch));
    EXPECT_EQ(core::CurrentScanners()->Indexes(), (std::vector<int>{0, 1}));
    for (auto& d : {a, b}) {
        ASSERT_TRUE(d->waitOutputs(2));
        EXPECT_EQ(d->outputs()[0], outputOf(core::C_VOICE_0));
        EXPECT_EQ(d->outputs()[1], outputOf(core::S_OPEN_LIGHT_WHITE));
    }
    // The bad and the empty report are pushed ahead of the good one on the same device. As the
    // first text received is the good one, both were dropped, and neither stopped the reading.
    auto bad = report("bad");
    bad[4] = 1;
    a->push(bad);
    a->push(report(""));
    a->push(report("abc:def"));
    // Only the first colon separates the index; the scanned text keeps its own.
    EXPECT_EQ(ch->recv(), "0:abc:def");
    b->push(report("xyz"));
    EXPECT_EQ(ch->recv(), "1:xyz");
    // A scanned code is personal data: the log gets its length and digest only.
    EXPECT_TRUE(log->has("Write to Channel on 1 " + logger::Redacted("xyz")));
    EXPECT_FALSE(log->has("xyz"));
    EXPECT_EQ(ch->size(), 0u);
}

// Scanners that wait for room in a full queue get it in the order they came,
// so that under load none is served before the others have had their turn.
TEST(Queue, WaitingSendersGoInTheOrderTheyCame) {
    for (int round = 0; round < 3; ++round) {
        core::Chan<int> q(1);
        // Fills the only place, so each sender started below has to wait.
        q.send(0);
        // Declared after the queue, so the threads are joined before it is destroyed. They can
        // finish only because the loop below takes all five values.
        std::vector<std::jthread> senders;
        for (int i = 1; i <= 4; ++i) {
            senders.emplace_back([&q, i] { q.send(i); });
            std::this_thread::sleep_for(20ms);  // each waits before the next comes
        }
        for (int i = 0; i <= 4; ++i) EXPECT_EQ(q.recv(), i);
    }
}

TEST(Queue, RecvQueuedTakesWhatWaitsUpToItsLimitAndNothingOnceClosed) {
    TextChan q(8);
    std::jthread late([&] {
        std::this_thread::sleep_for(20ms);
        q.send("a");
    });
    EXPECT_EQ(q.recvQueued(3), std::vector<std::string>{"a"});  // waits for the first
    for (auto t : {"b", "c", "d", "e"}) q.send(t);
    // Four texts wait and the limit is three, so "e" stays queued. After close() it is not handed
    // out either: the last call returns nothing.
    EXPECT_EQ(q.recvQueued(3), (std::vector<std::string>{"b", "c", "d"}));
    q.close();
    EXPECT_TRUE(q.recvQueued(3).empty());
}

TEST_F(ScannerSet, SlowConsumerLosesNothing) {
    auto a = fake.addScanner();
    auto ch = std::make_shared<TextChan>();
    ASSERT_FALSE(core::BeginScannerChan(ch));
    // Pushes all 40 at once while the reader below pauses before every tenth, so the queue can
    // fill up. The numbered texts show both loss and a changed order.
    for (int i = 0; i < 40; ++i) a->push(report("code" + std::to_string(i)));
    for (int i = 0; i < 40; ++i) {
        if (i % 10 == 0) std::this_thread::sleep_for(20ms);  // let the watcher fill the queue
        EXPECT_EQ(ch->recv(), "0:code" + std::to_string(i));
    }
}

TEST_F(ScannerSet, NoScannersIsAnError) {
    // A device is present but is not a scanner, so the error depends on matching scanners, not on
    // an empty device list.
    fake.add({"/dev/hidraw-mouse", 0x046D, 0xC077, 0x0100, 0, 1, 2});
    auto ch = std::make_shared<TextChan>();
    Error err = core::BeginScannerChan(ch);
    EXPECT_EQ(err, core::ErrNoDevices);
    EXPECT_EQ(err.text(), "Get No devices find ");
}

TEST_F(ScannerSet, FailedOpenKeepsTheScannersFoundBefore) {
    fake.addScanner();
    auto second = fake.addScanner();
    fake.addScanner();
    fake.failOpen(second->entry.path, Error::make("Permission denied"));
    ASSERT_FALSE(core::BeginScannerChan(std::make_shared<TextChan>()));
    // The search ends at the failed open: the third scanner is left out although it would open,
    // and the start still succeeds with the first.
    EXPECT_EQ(core::CurrentScanners()->Indexes(), std::vector<int>{0});
    EXPECT_TRUE(log->has("open /dev/fake-scanner1 Open /dev/fake-scanner1: Permission denied "));
}

TEST_F(ScannerSet, UnpluggedScannerIsRemovedAndReadingStops) {
    auto a = fake.addScanner();
    auto b = fake.addScanner();
    auto ch = std::make_shared<TextChan>();
    ASSERT_FALSE(core::BeginScannerChan(ch));
    a->unplug();
    ASSERT_TRUE(log->waitFor("Error removed /dev/fake-scanner0 The device is not connected.\n"));
    auto set = core::CurrentScanners();
    EXPECT_EQ(set->Indexes(), std::vector<int>{1});
    EXPECT_EQ(set->Send(0, core::C_VOICE_1).text(), "Not Found Device of 0 ");
    EXPECT_FALSE(set->Send(1, core::C_VOICE_1));
    EXPECT_EQ(b->outputs().back(), outputOf(core::C_VOICE_1));

    b->push(report("late"));
    // Nothing signals that a report was not read, so the test allows 150 ms for it to turn up.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(ch->size(), 0u);  // the watcher ended with the unplug
    // Stopping and beginning again reuses this set without a new search. The report still waiting
    // in the device is then read and keeps index 1, even though b is now the only scanner.
    set->Stop();
    set->BeginChan(ch);  // started again: the remaining scanner keeps its index
    EXPECT_EQ(ch->recv(), "1:late");
}

TEST_F(ScannerSet, SendAllReportsEachFailedWrite) {
    auto a = fake.addScanner();
    auto b = fake.addScanner();
    ASSERT_FALSE(core::BeginScannerChan(std::make_shared<TextChan>()));
    auto set = core::CurrentScanners();
    b->unplug();
    // The result maps a scanner's index to its error and holds failures only. One failed write
    // does not keep the others from being told.
    auto failed = set->SendAll(core::C_VOICE_2);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.begin()->first, 1);
    EXPECT_EQ(failed.begin()->second.text(), "The device is not connected.");
    EXPECT_EQ(a->outputs().back(), outputOf(core::C_VOICE_2));
    // Sending to -1 addresses all scanners and reports no error even though b is gone; SendAll is
    // the call that shows single failures.
    EXPECT_FALSE(set->Send(-1, core::C_VOICE_3));
}

TEST_F(ScannerSet, ClosedStationQueueEndsTheReader) {
    auto a = fake.addScanner();
    auto ch = std::make_shared<TextChan>();
    ASSERT_FALSE(core::BeginScannerChan(ch));
    // Closed before the scan is pushed, so the watcher meets the closed queue when it tries to
    // hand the text over.
    ch->close();
    a->push(report("after close"));
    EXPECT_TRUE(log->waitFor("error on send scanner result"));
    // The set still runs and stops cleanly.
    core::DropScanners();
    EXPECT_EQ(a->outputs().back(), outputOf(core::S_CLOSE_LIGHT));
    EXPECT_EQ(core::CurrentScanners(), nullptr);
}

// What is told to a device waits for that device alone; a device that lags
// is not read ahead of what it can be told, and loses nothing.
TEST_F(ScannerSet, ADeviceSlowToBeToldHoldsUpNoOtherAndIsNotReadAhead) {
    auto a = fake.addScanner();
    auto b = fake.addScanner();
    // Room for one: what may be read ahead of the telling is then the set's
    // own queue and a few in hand, far fewer than a's scans, however late the
    // station thread starts.
    auto ch = std::make_shared<TextChan>(1);
    ASSERT_FALSE(core::BeginScannerChan(ch));
    auto set = core::CurrentScanners();
    for (auto& d : {a, b}) ASSERT_TRUE(d->waitOutputs(2));  // the start's voice and light
    // From here on writes to a do not complete, so prompts for it pile up. The start's two outputs
    // had to be awaited first, or they would be held as well.
    a->holdWrites(true);
    std::mutex lock;
    std::vector<std::string> got;
    std::jthread station([&] {
        while (auto text = ch->recv()) {
            {
                // The lock covers only the list and is released before Tell, so a Tell that has to
                // wait cannot block the counting below.
                std::lock_guard l(lock);
                got.push_back(*text);
            }
            // Takes the index from the first character, which works for the single-digit indexes
            // used here.
            set->Tell(text->front() - '0', core::C_VOICE_1);
        }
    });
    // however the test ends: the station and the writer of a are joined after this
    struct Closing {
        TextChan& ch;
        platform::hid::FakeDevice& a;
        // This object is declared after the station thread and so is destroyed before it. Closing
        // the queue ends the thread's loop and releasing the writes frees a's writer; otherwise a
        // failed ASSERT would leave the test hanging in the join.
        ~Closing() {
            ch.close();
            a.holdWrites(false);
        }
    } closing{*ch, *a};
    constexpr int scans = 40;
    for (int i = 0; i < scans; ++i) a->push(report("a" + std::to_string(i)));
    for (int i = 0; i < 5; ++i) b->push(report("b" + std::to_string(i)));
    // The start's two outputs plus one prompt for each of b's five scans, all while a is still
    // held.
    ASSERT_TRUE(b->waitOutputs(2 + 5));
    std::this_thread::sleep_for(100ms);
    auto readOf = [&](char device) {
        std::lock_guard l(lock);
        return std::count_if(got.begin(), got.end(), [&](auto& t) { return t[0] == device; });
    };
    // Fewer than 40 of a's scans have reached the station, so reading from a paused while its
    // prompts were stuck; the rest are still waiting.
    EXPECT_LT(readOf('0'), scans);
    EXPECT_EQ(a->outputs().size(), 2u);

    a->holdWrites(false);
    // 42 outputs: the start's two and one for each scan. The station stores a text before it tells
    // the device, so by now all 40 texts are in the list.
    ASSERT_TRUE(a->waitOutputs(2 + scans));
    EXPECT_EQ(a->outputs().back(), outputOf(core::C_VOICE_1));
    std::lock_guard l(lock);
    std::vector<std::string> fromA;
    for (auto& t : got)
        if (t[0] == '0') fromA.push_back(t);
    ASSERT_EQ(fromA.size(), size_t(scans));
    for (int i = 0; i < scans; ++i) EXPECT_EQ(fromA[i], "0:a" + std::to_string(i));
}

TEST_F(ScannerSet, RestartSearchesAgainAndQueueRoomHandsOverDirectly) {
    fake.addScanner();
    auto ch = std::make_shared<TextChan>();
    ASSERT_FALSE(core::BeginScannerChan(ch));
    auto b = fake.addScanner();
    // Unlike a second START over the WebSocket, this call searches again, so the scanner plugged
    // in meanwhile joins as index 1.
    ASSERT_FALSE(core::BeginScannerChan(ch));
    EXPECT_EQ(core::CurrentScanners()->Indexes(), (std::vector<int>{0, 1}));
    b->push(report("new"));
    EXPECT_EQ(ch->recv(), "1:new");
}

}  // namespace
