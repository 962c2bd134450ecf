/*
 * Drives the progress dialog from two threads: the test thread owns it and handles its events,
 * while a second thread makes the calls a background task would. Results are read from a fresh
 * probe::look() at the window and from a counter that the close callback raises. Events are
 * handled before a look wherever a change may still be waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dialog_probe.h"
#include "platform/updater_ui.h"

namespace {

// Runs f on another thread while this one handles the dialog's events.
template <class F>
void fromTask(F f) {
    // Polled rather than joined at once: f may wait for this thread to handle events, and a plain
    // join would then hang.
    std::atomic<bool> done = false;
    std::thread t([&] {
        f();
        done = true;
    });
    while (!done) probe::handleEvents();
    t.join();
    // One more pass for what f queued without waiting, after the loop's last one.
    probe::handleEvents();
}

struct Dialog : ::testing::Test {
    int closed = 0;
    // Declared after closed, so the counter outlives the callback that raises it.
    platform::ProgressDialog dialog{[this] { ++closed; }};
};

TEST_F(Dialog, FollowsTheTemplate) {
    auto l = probe::look();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->title, "程序更新");
    EXPECT_TRUE(l->visible);
    EXPECT_TRUE(l->caption);
    EXPECT_FALSE(l->systemMenu);

    EXPECT_EQ(l->status, "状态");
    EXPECT_EQ(l->position, 0);
    EXPECT_EQ(l->minimum, 0);
    EXPECT_EQ(l->maximum, 100);
    EXPECT_EQ(l->button, "关闭");
    EXPECT_TRUE(l->buttonDefault);
    EXPECT_FALSE(l->buttonEnabled);

    // 445 x 83 units: status line above the bar, the button under it at the right
    EXPECT_NEAR(double(l->bar.height) / l->client.height, 22.0 / 83, 0.03);
    // Ratios hold whatever pixel size a unit has: 430 / 445 is about 0.966, so 0.946 to 0.986
    // passes.
    EXPECT_NEAR(double(l->bar.width) / l->client.width, 430.0 / 445, 0.02);
    EXPECT_LT(l->text.bottom(), l->bar.top);
    EXPECT_LT(l->bar.bottom(), l->btn.top);
    EXPECT_LE(l->btn.right(), l->client.width);
    EXPECT_NEAR(double(l->btn.left) / l->client.width, 372.0 / 445, 0.02);
}

TEST_F(Dialog, IgnoresCloseRequestsEscapeAndTheDisabledButton) {
    probe::requestClose();
    probe::pressEscape();
    probe::clickClose();
    probe::handleEvents();
    auto l = probe::look();
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->visible);
    EXPECT_EQ(closed, 0);
}

TEST_F(Dialog, TasksUpdateStatusAndBarFromTheirThreads) {
    // the text change waits for this thread: nothing returns while it is busy
    std::atomic<bool> returned = false;
    std::thread t([&] {
        dialog.updateProcess("下载程序包...", 42);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned);
    while (!returned) probe::handleEvents();
    t.join();
    EXPECT_EQ(probe::look()->status, "下载程序包...");
    // The text is there once the call returns, but the position may still be queued.
    probe::handleEvents();
    EXPECT_EQ(probe::look()->position, 42);

    fromTask([&] { dialog.updateProcess("下载程序包...", -29); });
    EXPECT_EQ(probe::look()->position, 0);  // the bar clamps
    fromTask([&] { dialog.updateProcess("更新完成", 100); });
    EXPECT_EQ(probe::look()->status, "更新完成");
    EXPECT_EQ(probe::look()->position, 100);

    EXPECT_FALSE(probe::look()->buttonEnabled);
    fromTask([&] { dialog.enableClose(); });
    EXPECT_TRUE(probe::look()->buttonEnabled);
}

TEST_F(Dialog, EnabledButtonTakesTheDialogAwayAndCloses) {
    fromTask([&] { dialog.enableClose(); });
    // Even with the button enabled, a close request alone must not run the callback.
    probe::requestClose();
    probe::handleEvents();
    EXPECT_EQ(closed, 0);
    probe::clickClose();
    probe::handleEvents();
    EXPECT_EQ(closed, 1);
    auto l = probe::look();
    // The window may be gone or just hidden; the null check comes first.
    EXPECT_TRUE(!l || !l->visible);
}

}  // namespace
