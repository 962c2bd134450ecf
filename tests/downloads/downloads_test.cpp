// Downloads in the engine from a loopback server that sends its files in
// steps the test releases; the Save As dialog is answered by the test and the
// progress dialog is read from its widgets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineSettings>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine.h"
#include "local_server.h"
#include "shell/client_downloads.h"

namespace fs = std::filesystem;
using namespace enginetest;
using testsrv::Conn;
using testsrv::LocalServer;

namespace {

// 200,000 bytes in a pattern that repeats only after 251 bytes, because 7 and 251 share no factor:
// byte 35 is 245, byte 36 is 252 % 251 = 1. A lost, doubled or swapped step of the transfer
// therefore shows up when the saved file is compared, and the zero and line-end bytes in it show
// any text conversion.
const std::string kBody = [] {
    std::string s(200000, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 % 251);
    return s;
}();
// The attachment disposition makes the engine download the body instead of showing it. The
// suggested name is file.bin for each path that sends this header, /other.bin included. The line
// end belongs to the header text.
const std::string kAttachment = "Content-Disposition: attachment; filename=\"file.bin\"\r\n";

// A file that is missing or cannot be opened reads as an empty string, so a comparison with kBody
// fails instead of throwing.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Looks the widget up in whichever dialog is current at the moment of the call. A widget that is
// neither label nor button, or none at all, gives an empty string, since qobject_cast passes null
// through.
QString text(int id) {
    QWidget* w = downloadBox::item(downloadBox::getHWND(), id);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    return {};
}
// Dereferences the item unchecked, so the dialog has to be up: wait for dialogShown() first.
bool enabled(int id) { return downloadBox::item(downloadBox::getHWND(), id)->isEnabled(); }
// The bar's value is a percentage, 0 to 100. The cast is unchecked and relies on IDC_PROGRESS
// being a QProgressBar.
int progress() {
    return static_cast<QProgressBar*>(downloadBox::item(downloadBox::getHWND(), downloadBox::IDC_PROGRESS))->value();
}
// QPushButton::click() does nothing on a disabled button, so a test that clicks IDOK first waits
// until it is enabled.
void click(int id) { static_cast<QPushButton*>(downloadBox::item(downloadBox::getHWND(), id))->click(); }
// Checks for null before asking for visibility, so it can be polled by pumpUntil before a dialog
// exists and after it has gone.
bool dialogShown() { return downloadBox::getHWND() && downloadBox::getHWND()->isVisible(); }
// One field of the download record as text. The record is shared by the whole process and
// describes the latest download, whichever dialog is looked at.
std::string record(const char* key) { return downloadBox::getInfo()[key].toStdString(); }

// Each test gets its own folder, server and engine. Test bodies run on the toolkit's thread, so
// nothing moves in the engine or the dialogs except while pumpUntil or pumpFor runs.
class Downloads : public testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep concurrent runs and neighbouring tests out of
        // each other's folder.
        dir_ = fs::temp_directory_path() / ("downloads-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The popup test clicks a target=_blank link from a script, without a user's gesture; the
        // engine would otherwise be free to block that window.
        engine_.profile().settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
        main_ = engine_.open(server_.url("/page.html"));
        // the Save As dialog, answered as soon as it is up
        connect();
    }
    void TearDown() override {
        // The current dialog is reached through a global handle and would carry over into the next
        // test. Deleting null does nothing, so tests that have closed theirs need no special case.
        delete downloadBox::getHWND().data();
        // the engine may still be removing a cancelled download's partial file
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void connect() {
        // Timer events are still delivered while a modal dialog is up, so polling can answer it
        // while the test body is waiting in pumpUntil. The timer is a member, so the captured this
        // outlives the connection.
        QObject::connect(&answer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // Other modal windows are left alone; the next tick looks again.
            if (!dialog || dialog->objectName() != "saveAs") return;
            // Has to come before selectFile, which replaces the proposed name.
            proposed_ = dialog->selectedFiles().value(0).toStdString();
            if (target_.empty()) {
                dialog->reject();
            } else {
                dialog->selectFile(QString::fromStdString(target_));
                // selectFile is sometimes not taken while the folder still loads:
                // type the name as a user would, and answer once the dialog has it
                if (dialog->selectedFiles().value(0).toStdString() != target_)
                    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(QString::fromStdString(target_));
                // Not accepted yet: the timer keeps running, so the choice is tried again 20 ms
                // later.
                if (dialog->selectedFiles().value(0).toStdString() != target_) return;
                // QFileDialog declares accept() protected, so the call goes through QDialog, where
                // it is public; being virtual, it still reaches the file dialog's own version.
                static_cast<QDialog*>(dialog)->accept();  // its own accept checks the choice
            }
        });
        answer_.start(20);
    }
    // Starts a download of path in the main browser, saved as target (empty:
    // Save As declined); the engine's item once it exists.
    QWebEngineDownloadRequest* download(const std::string& path, const std::string& target) {
        // Set before the load, because the dialog can come up and be answered while the loop below
        // is pumping.
        target_ = target;
        // The spy has to exist before the load starts, or an early signal would be missed.
        QSignalSpy requested(&engine_.profile(), &QWebEngineProfile::downloadRequested);
        main_->view()->load(QUrl(QString::fromStdString(server_.url(path))));
        EXPECT_TRUE(pumpUntil([&] { return requested.count() > 0; }));
        // Null when no request came within pumpUntil's time limit; the expectation above has then
        // already failed the test.
        return requested.isEmpty() ? nullptr : requested.first().first().value<QWebEngineDownloadRequest*>();
    }
    void screenshot(const std::string& name) {
        // TESSERA_SCREENSHOTS=folder keeps pictures of the dialog
        if (const char* folder = std::getenv("TESSERA_SCREENSHOTS")) {
            // Leaves the window time to be painted before the screen is grabbed.
            pumpFor(300ms);
            std::string cmd = "import -window root '" + std::string(folder) + "/" + name + ".png'";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
        }
    }

    fs::path dir_;
    // target_ is the path the timer will choose, where empty means decline; proposed_ is the path
    // the dialog offered before the choice.
    std::string target_, proposed_;
    QTimer answer_;
    // The body goes out in steps of 1,000, 99,000 and 100,000 bytes. The lead is 0.5 percent of
    // 200,000 and shows as 0, lead and half together are exactly 50 percent, and the rest makes
    // 100. Between steps the handler waits at a gate until the test opens it.
    LocalServer server_{[](const std::string& path, Conn& c, LocalServer& s) {
        // the engine decides on a download once it has the first bytes; they
        // stay below one percent
        const std::string lead = kBody.substr(0, 1000), half = kBody.substr(1000, kBody.size() / 2 - 1000),
                          rest = kBody.substr(kBody.size() / 2);
        if (path == "/page.html") {
            c.reply(200, "text/html", "<title>P</title><a target=_blank href=/file.bin>get</a>");
        } else if (path == "/file.bin" || path == "/other.bin") {
            // /file.bin waits at gates 1 and 2, /other.bin at 3 and 4, so a test can move a second
            // download on while the first stays held.
            int g = path == "/file.bin" ? 1 : 3;  // each file has its own two steps
            c.head(200, "application/octet-stream", static_cast<long long>(kBody.size()), kAttachment);
            // The chain stops at the first send or wait that fails, so nothing more is sent once
            // the engine has dropped the connection.
            if (c.send(lead) && s.gate(g).wait() && c.send(half) && s.gate(g + 1).wait()) c.send(rest);
        } else if (path == "/nosize.bin") {
            // Passes -1 in place of a length, so the engine has no total to work out a percentage
            // from.
            c.head(200, "application/octet-stream", -1, kAttachment);
            if (c.send(lead) && s.gate(1).wait()) c.send(kBody.substr(1000));
        } else if (path == "/broken.bin") {
            c.head(200, "application/octet-stream", static_cast<long long>(kBody.size()), kAttachment);
            // 100,000 bytes arrive of the 200,000 announced, which the engine can tell from a
            // complete file.
            if (c.send(lead) && s.gate(1).wait()) c.send(half);  // and the connection ends
        } else {
            c.reply(404, "text/plain", "none");
        }
    }};
    // Declared after server_ and so destroyed before it: the pages go while their server is still
    // there.
    Engine engine_;
    Browser* main_ = nullptr;
};

// Follows one download through 0, 50 and 100 percent, checking the widgets, the record and finally
// the file at each stop the gates allow.
TEST_F(Downloads, KnownSizeRunsThroughTheDialogToClose) {
    std::string target = (dir_ / "saved.bin").string();
    download("/file.bin", target);
    // the engine's folder with the suggested name
    EXPECT_EQ(proposed_, (fs::path(getenv("HOME")) / "Downloads" / "file.bin").string());
    ASSERT_TRUE(pumpUntil(dialogShown));
    QDialog* dialog = downloadBox::getHWND();
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("下载文件"));
    EXPECT_EQ(text(downloadBox::IDC_STATUS), QString::fromUtf8("下载中..."));
    EXPECT_EQ(text(downloadBox::IDCANCEL), QString::fromUtf8("取消下载"));
    EXPECT_EQ(text(downloadBox::IDOK), QString::fromUtf8("打开文件夹"));
    // The folder button stays disabled until the file is complete.
    EXPECT_FALSE(enabled(downloadBox::IDOK));
    EXPECT_EQ(progress(), 0);
    EXPECT_EQ(record("path"), target);
    EXPECT_EQ(record("cancel"), "0");
    // the template in pixels of its dialog font
    EXPECT_EQ(dialog->size(), QSize(501, 126));
    // 7 pixels on the left and 487 of bar leave 7 on the right of the 501 pixel width.
    EXPECT_EQ(downloadBox::item(dialog, downloadBox::IDC_PROGRESS)->geometry(), QRect(7, 56, 487, 27));
    QFont status = downloadBox::item(dialog, downloadBox::IDC_STATUS)->font();
    EXPECT_EQ(status.pixelSize(), 14);
    // QFontInfo reports the font really used, not the one asked for, so this also fails on a
    // machine without a fitting Chinese font.
    EXPECT_TRUE(QFontInfo(status).family().contains("CJK") || QFontInfo(status).family().contains(QString::fromUtf8("雅黑")))
        << QFontInfo(status).family().toStdString();
    screenshot("download-running");

    server_.gate(1).open();
    ASSERT_TRUE(pumpUntil([] { return progress() == 50; }));
    EXPECT_EQ(record("isDone"), "50");
    EXPECT_TRUE(dialogShown());
    screenshot("download-half");

    server_.gate(2).open();
    // Waits for the status text only; the button texts, the bar and the record are checked without
    // more pumping, so they must have changed by then.
    ASSERT_TRUE(pumpUntil([] { return text(downloadBox::IDC_STATUS) == QString::fromUtf8("下载完成"); }));
    EXPECT_EQ(text(downloadBox::IDCANCEL), QString::fromUtf8("关闭"));
    EXPECT_TRUE(enabled(downloadBox::IDOK));
    EXPECT_EQ(progress(), 100);
    EXPECT_EQ(record("isDone"), "100");
    EXPECT_EQ(slurp(target), kBody);
    screenshot("download-done");

    click(downloadBox::IDCANCEL);
    EXPECT_TRUE(pumpUntil([] { return !downloadBox::getHWND(); }));
}

// Nothing answers Save As for the first second, while 100,000 bytes can already arrive. No further
// bytes come until gate 2 opens, so the dialog has to reach 50 from what was received before it
// existed.
TEST_F(Downloads, ASaveAsAnsweredLateStillOpensTheDialogAtTheCurrentProgress) {
    // half the file arrives while the user still decides, for a second
    answer_.stop();
    server_.gate(1).open();
    // Tied to answer_, so the delayed start is dropped if the timer is destroyed first.
    QTimer::singleShot(1000, &answer_, [this] { answer_.start(20); });
    std::string target = (dir_ / "late.bin").string();
    QWebEngineDownloadRequest* item = download("/file.bin", target);
    ASSERT_TRUE(pumpUntil(dialogShown));
    EXPECT_TRUE(pumpUntil([] { return progress() == 50; }));
    EXPECT_EQ(record("path"), target);
    server_.gate(2).open();
    ASSERT_TRUE(pumpUntil([&] { return item->state() == QWebEngineDownloadRequest::DownloadCompleted; }));
    EXPECT_EQ(text(downloadBox::IDC_STATUS), QString::fromUtf8("下载完成"));
    EXPECT_EQ(slurp(target), kBody);
}

TEST_F(Downloads, OpenFolderRevealsTheFileAndClosesTheDialog) {
    // the file manager's side of the reveal, on the program search path
    fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "dbus-send") << "#!/bin/sh\necho \"$@\" > \"" << (dir_ / "reveal.txt").string() << "\"\n";
    fs::permissions(bin / "dbus-send", fs::perms::owner_all);
    // Placed in front of the existing search path, so this script is found before an installed
    // dbus-send.
    setenv("PATH", (bin.string() + ":" + getenv("PATH")).c_str(), 1);

    std::string target = (dir_ / "my file.bin").string();
    download("/file.bin", target);
    server_.gate(1).open();
    server_.gate(2).open();
    ASSERT_TRUE(pumpUntil([] { return dialogShown() && enabled(downloadBox::IDOK); }));
    click(downloadBox::IDOK);
    EXPECT_TRUE(pumpUntil([] { return !downloadBox::getHWND(); }));
    // The space in the name has to arrive as %20. The file is read without another wait, so the
    // reveal must have finished by the time the dialog is gone.
    EXPECT_NE(slurp(dir_ / "reveal.txt").find("array:string:file://" + (dir_ / "my%20file.bin").string()),
              std::string::npos);
}

// Gate 1 stays shut throughout, so the first download makes no progress of its own and cannot
// disturb the record that the second has taken over.
TEST_F(Downloads, ALaterDownloadTakesOverTheRecordAndTheDialog) {
    download("/file.bin", (dir_ / "first.bin").string());
    ASSERT_TRUE(pumpUntil(dialogShown));
    // A QPointer turns null if the dialog is deleted, so the later checks can tell that the first
    // one really survived.
    QPointer<QDialog> first = downloadBox::getHWND();
    std::string second = (dir_ / "second.bin").string();
    QWebEngineDownloadRequest* item = download("/other.bin", second);
    ASSERT_TRUE(pumpUntil([&] { return dialogShown() && downloadBox::getHWND() != first; }));
    EXPECT_EQ(record("path"), second);
    ASSERT_TRUE(first && first->isVisible());  // the earlier dialog stays up
    // its buttons act on the new record: the later download is cancelled
    static_cast<QPushButton*>(downloadBox::item(first, downloadBox::IDCANCEL))->click();
    EXPECT_EQ(record("cancel"), "1");
    // The cancel takes effect when /other.bin makes progress, which gate 3 allows.
    server_.gate(3).open();
    ASSERT_TRUE(pumpUntil([&] { return item->state() == QWebEngineDownloadRequest::DownloadCancelled; }));
    EXPECT_TRUE(pumpUntil([] { return !downloadBox::getHWND(); }));
    EXPECT_TRUE(first && first->isVisible());
    // The global handle no longer refers to this dialog, so TearDown would not delete it.
    delete first.data();
}

// The button only sets the record's cancel field. With the server held at gate 1 no progress
// arrives, so after 200 ms the dialog is still up; the next bytes trigger the real cancel.
TEST_F(Downloads, CancelWaitsForTheNextProgress) {
    std::string target = (dir_ / "saved.bin").string();
    QWebEngineDownloadRequest* item = download("/file.bin", target);
    ASSERT_TRUE(pumpUntil(dialogShown));
    click(downloadBox::IDCANCEL);
    pumpFor(200ms);
    EXPECT_TRUE(dialogShown());
    EXPECT_EQ(record("cancel"), "1");

    server_.gate(1).open();
    ASSERT_TRUE(pumpUntil([&] { return item->state() == QWebEngineDownloadRequest::DownloadCancelled; }));
    EXPECT_TRUE(pumpUntil([] { return !downloadBox::getHWND(); }));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(Downloads, WithoutATotalSizeNoDialogOpens) {
    std::string target = (dir_ / "nosize.bin").string();
    QWebEngineDownloadRequest* item = download("/nosize.bin", target);
    bool opened = false;
    // The predicate returns false on purpose: the loop runs its full 300 ms and looks for a dialog
    // on each round, so even a brief appearance is kept in opened.
    pumpUntil([&] { opened |= bool(downloadBox::getHWND()); return false; }, 300ms);
    server_.gate(1).open();
    ASSERT_TRUE(pumpUntil([&] {
        opened |= bool(downloadBox::getHWND());
        return item->state() == QWebEngineDownloadRequest::DownloadCompleted;
    }));
    EXPECT_FALSE(opened);
    EXPECT_EQ(record("path"), target);
    // The record is still kept without a dialog and ends at 100 although no percentage could be
    // worked out on the way.
    EXPECT_EQ(record("isDone"), "100");
    EXPECT_EQ(slurp(target), kBody);
}

TEST_F(Downloads, AFailedDownloadSaysSoAndCloses) {
    std::string target = (dir_ / "broken.bin").string();
    QWebEngineDownloadRequest* item = download("/broken.bin", target);
    ASSERT_TRUE(pumpUntil(dialogShown));
    // The gate is not shut again, so a retried request runs on to the same early end.
    server_.gate(1).open();
    // the engine retries a few times, then reports the reason
    ASSERT_TRUE(pumpUntil([&] { return item->interruptReason() != QWebEngineDownloadRequest::NoReason; }));
    ASSERT_TRUE(pumpUntil([] { return text(downloadBox::IDC_STATUS) == QString::fromUtf8("下载失败"); }));
    EXPECT_EQ(text(downloadBox::IDCANCEL), QString::fromUtf8("关闭"));
    EXPECT_FALSE(enabled(downloadBox::IDOK));
    screenshot("download-failed");
    click(downloadBox::IDCANCEL);
    EXPECT_TRUE(pumpUntil([] { return !downloadBox::getHWND(); }));
}

// /proc refuses new files even to root, so this also holds in a container where the tests run as
// root.
TEST_F(Downloads, AnUnwritableTargetFailsInItsDialog) {
    // a folder nobody may write to
    QWebEngineDownloadRequest* item = download("/file.bin", "/proc/saved.bin");;
    // Both gates are open, so the server delivers everything and the target is the only thing that
    // can fail.
    server_.gate(1).open();
    server_.gate(2).open();
    ASSERT_TRUE(pumpUntil([&] { return item->interruptReason() != QWebEngineDownloadRequest::NoReason; }));
    ASSERT_TRUE(pumpUntil([] { return dialogShown() && text(downloadBox::IDC_STATUS) == QString::fromUtf8("下载失败"); }));
    click(downloadBox::IDCANCEL);
    EXPECT_TRUE(pumpUntil([] { return !downloadBox::getHWND(); }));
}

TEST_F(Downloads, DecliningSaveAsCancels) {
    QWebEngineDownloadRequest* item = download("/file.bin", "");
    ASSERT_TRUE(pumpUntil([&] { return item->state() == QWebEngineDownloadRequest::DownloadCancelled; }));
    // Gives a wrongly opened dialog time to appear before its absence is checked.
    pumpFor(200ms);
    EXPECT_FALSE(downloadBox::getHWND());
}

TEST_F(Downloads, APopupOnlyForTheDownloadIsMinimisedThenClosed) {
    // Set directly, because download() would load the file in the main browser and no popup would
    // open.
    target_ = (dir_ / "popup.bin").string();
    main_->page()->runJavaScript("document.querySelector('a').click()");
    ASSERT_TRUE(pumpUntil([&] { return engine_.client().browsers().size() == 2; }));
    // The main browser is first in the list, the popup second. The pointer must not be used once
    // the list is back to one, as the popup has closed by then.
    Browser* popup = engine_.client().browsers()[1];
    ASSERT_TRUE(pumpUntil(dialogShown));
    EXPECT_TRUE(pumpUntil([&] { return popup->isMinimized(); }));
    server_.gate(1).open();
    server_.gate(2).open();
    EXPECT_TRUE(pumpUntil([&] { return engine_.client().browsers().size() == 1; }));
    EXPECT_EQ(slurp(target_), kBody);
    // The dialog outlives the popup that started the download.
    EXPECT_EQ(text(downloadBox::IDC_STATUS), QString::fromUtf8("下载完成"));
}

}  // namespace

int main(int argc, char** argv) { return enginetest::runTests(argc, argv); }
