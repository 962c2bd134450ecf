#include "updater/progress_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct Dialog : ::testing::Test {
    updater::ProgressDialog dialog{"/nonexistent", "tsr-shell", "p"};
    // Runs f on another thread while this one handles the dialog's events.
    template <class F>
    void fromTask(F f) {
        std::atomic<bool> done = false;
        std::thread t([&] {
            f();
            done = true;
        });
        while (!done) QApplication::processEvents(QEventLoop::AllEvents, 10);
        t.join();
        QApplication::processEvents();
    }
};

TEST_F(Dialog, FollowsTheTemplate) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("程序更新"));
    Qt::WindowFlags f = dialog.windowFlags();
    EXPECT_TRUE(f.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowCloseButtonHint));

    EXPECT_EQ(dialog.procText->text(), QStringLiteral("更新程序中"));
    EXPECT_EQ(dialog.procBar->value(), 0);
    EXPECT_EQ(dialog.procBar->minimum(), 0);
    EXPECT_EQ(dialog.procBar->maximum(), 100);
    EXPECT_EQ(dialog.procBtn->text(), QStringLiteral("关闭"));
    EXPECT_TRUE(dialog.procBtn->isDefault());
    EXPECT_FALSE(dialog.procBtn->isEnabled());

    // 445 x 83 units: status line above the bar, the button under it at the right
    QRect text = dialog.procText->geometry(), bar = dialog.procBar->geometry(), btn = dialog.procBtn->geometry();
    EXPECT_NEAR(double(bar.height()) / dialog.height(), 22.0 / 83, 0.03);
    EXPECT_NEAR(double(bar.width()) / dialog.width(), 430.0 / 445, 0.02);
    EXPECT_LT(text.bottom(), bar.top());
    EXPECT_LT(bar.bottom(), btn.top());
    EXPECT_LE(btn.right(), dialog.width());
    EXPECT_NEAR(double(btn.left()) / dialog.width(), 372.0 / 445, 0.02);
}

TEST_F(Dialog, IgnoresCloseRequestsAndEscape) {
    dialog.show();
    EXPECT_FALSE(dialog.close());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(dialog.isVisible());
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
    while (!returned) QApplication::processEvents(QEventLoop::AllEvents, 10);
    t.join();
    EXPECT_EQ(dialog.procText->text(), QStringLiteral("下载程序包..."));
    QApplication::processEvents();
    EXPECT_EQ(dialog.procBar->value(), 42);

    fromTask([&] { dialog.updateProcess("下载程序包...", -29); });
    EXPECT_EQ(dialog.procBar->value(), 0);  // the bar clamps
    fromTask([&] { dialog.updateProcess("更新完成", 100); });
    EXPECT_EQ(dialog.procText->text(), QStringLiteral("更新完成"));
    EXPECT_EQ(dialog.procBar->value(), 100);

    EXPECT_FALSE(dialog.procBtn->isEnabled());
    fromTask([&] { dialog.enableClose(); });
    EXPECT_TRUE(dialog.procBtn->isEnabled());
}

}  // namespace
