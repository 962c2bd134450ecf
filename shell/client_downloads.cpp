// Downloads: the Save As choice, then a small progress dialog driven by the
// download's updates.
#include "shell/client_downloads.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMetaEnum>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>

#include "platform/process.h"
#include "shell/browser.h"
#include "shell/client.h"
#include "shell/shell_log.h"

namespace {

// Dialog units of the template's font ("Ms Shell Dlg" 8) in pixels.
constexpr int kBaseX = 6, kBaseY = 13;
QRect dlu(int x, int y, int w, int h) {
    return {x * kBaseX / 4, y * kBaseY / 8, w * kBaseX / 4, h * kBaseY / 8};
}

QString statusFontFamily() {
    for (const char* family : {"微软雅黑", "Microsoft YaHei", "Noto Sans CJK SC", "Noto Sans SC"}) {
        if (QFontDatabase::hasFamily(QString::fromUtf8(family))) return QString::fromUtf8(family);
    }
    return QString::fromUtf8("微软雅黑");  // left to the font matcher
}

QString fullPath(const QWebEngineDownloadRequest* item) {
    return QDir(item->downloadDirectory()).filePath(item->downloadFileName());
}

int percentComplete(const QWebEngineDownloadRequest* item) {
    if (item->totalBytes() <= 0) return -1;
    return static_cast<int>(item->receivedBytes() * 100 / item->totalBytes());
}

// A pop-up that exists only for a download: no page of its own was ever shown.
bool downloadOnlyPopup(Browser* browser) {
    return browser && browser->isPopup() && browser->page()->history()->count() == 0;
}

// Where Save As starts: the user's download folder, else the home folder;
// never the working folder, which is the program's.
QString saveAsFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    return folder;
}

void popupCleanup(Browser* browser) {
    if (downloadOnlyPopup(browser)) browser->close();
}

// Interrupted for good, or stuck on a file error while the engine still
// counts it as running. A network or server break is no failure yet: the
// engine resumes it by itself a few times, with the last break's reason set.
bool failed(const QWebEngineDownloadRequest* item) {
    const auto reason = item->interruptReason();
    return item->state() == QWebEngineDownloadRequest::DownloadInterrupted ||
           (item->state() == QWebEngineDownloadRequest::DownloadInProgress &&
            reason != QWebEngineDownloadRequest::NoReason && reason < QWebEngineDownloadRequest::NetworkFailed &&
            reason != QWebEngineDownloadRequest::FileTransientError);
}

// The toolkit names only the reasons it lists; for any other it claims the
// user cancelled.
std::string failureText(const QWebEngineDownloadRequest* item) {
    constexpr int kContentLengthMismatch = 38;  // the engine's own reason, unknown to the toolkit
    const int reason = item->interruptReason();
    if (reason == kContentLengthMismatch) return "the server sent less than it announced";
    if (QMetaEnum::fromType<QWebEngineDownloadRequest::DownloadInterruptReason>().valueToKey(reason))
        return item->interruptReasonString().toStdString();
    return "interrupt reason " + std::to_string(reason);
}

// Calls on a dialog that is gone have no effect.
void setText(QDialog* dialog, int id, const char* text) {
    QWidget* w = downloadBox::item(dialog, id);
    if (auto* label = qobject_cast<QLabel*>(w)) label->setText(QString::fromUtf8(text));
    else if (auto* button = qobject_cast<QPushButton*>(w)) button->setText(QString::fromUtf8(text));
}

void setProgress(QDialog* dialog, int percent) {
    if (auto* bar = qobject_cast<QProgressBar*>(downloadBox::item(dialog, downloadBox::IDC_PROGRESS)))
        bar->setValue(percent);
}

// Escape and the window manager's close act as the cancel button, as in a
// dialog of the original platform; they never just hide the dialog.
class DownloadDialog : public QDialog {
public:
    DownloadDialog() : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {}
    void reject() override { downloadBox::DialogProc(this, downloadBox::WM_COMMAND, downloadBox::IDCANCEL); }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        reject();
    }
};

}  // namespace

downloadBox::downloadRecord& downloadBox::getInfo() {
    thread_local downloadRecord record;
    return record;
}

QPointer<QDialog>& downloadBox::getHWND() {
    thread_local QPointer<QDialog> dialogHandle;
    return dialogHandle;
}

QWidget* downloadBox::item(QDialog* dialog, int id) {
    if (!dialog) return nullptr;
    return dialog->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void downloadBox::destroy(QDialog* dialog) {
    if (!dialog) return;
    dialog->hide();
    dialog->deleteLater();  // may be inside one of its own buttons' signals
}

QDialog* downloadBox::createDialog() {
    // pop-up, caption, modal frame, no system menu; centred on the screen
    auto* dialog = new DownloadDialog;
    dialog->setWindowTitle("Dialog");
    QFont font = dialog->font();
    font.setPointSize(8);
    dialog->setFont(font);
    dialog->setFixedSize(dlu(0, 0, 334, 78).size());

    auto* status = new QLabel("Static", dialog);
    status->setGeometry(dlu(10, 15, 320, 14));
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* cancel = new QPushButton(QString::fromUtf8("取消下载"), dialog);
    cancel->setGeometry(dlu(275, 55, 56, 18));
    auto* progress = new QProgressBar(dialog);
    progress->setGeometry(dlu(5, 35, 325, 17));
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    auto* open = new QPushButton(QString::fromUtf8("打开文件夹"), dialog);
    open->setGeometry(dlu(217, 55, 53, 18));
    open->setDefault(true);
    status->setObjectName(QString::number(IDC_STATUS));
    cancel->setObjectName(QString::number(IDCANCEL));
    progress->setObjectName(QString::number(IDC_PROGRESS));
    open->setObjectName(QString::number(IDOK));
    QObject::connect(open, &QPushButton::clicked, dialog, [dialog] { DialogProc(dialog, WM_COMMAND, IDOK); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { DialogProc(dialog, WM_COMMAND, IDCANCEL); });

    DialogProc(dialog, WM_INITDIALOG, 0);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->geometry();
        dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    dialog->show();
    return dialog;
}

int downloadBox::DialogProc(QDialog* dialog, Message message, int id) {
    downloadRecord& info = getInfo();
    switch (message) {
    case WM_INITDIALOG: {
        info["cancel"] = false;
        dialog->setWindowTitle(QString::fromUtf8("下载文件"));
        auto* status = static_cast<QLabel*>(item(dialog, IDC_STATUS));
        QFont font(statusFontFamily());
        font.setPixelSize(14);
        font.setStyleHint(QFont::SansSerif);
        font.setHintingPreference(QFont::PreferNoHinting);
        status->setFont(font);
        status->setText(QString::fromUtf8("下载中..."));
        item(dialog, IDOK)->setEnabled(false);
        break;
    }
    case WM_COMMAND:
        if (id == IDOK) {
            Error err = platform::revealFile(info["path"].toStdString());
            if (err) LOGD("reveal {} {}", info["path"].toStdString(), err.text());
            destroy(dialog);
        } else if (id == IDCANCEL) {
            if (info["isDone"].toInteger() == 100 || info["failed"].toInteger() == 1) destroy(dialog);
            else info["cancel"] = true;
        }
        break;
    }
    return 0;
}

void Client::OnBeforeDownload(QWebEngineDownloadRequest* item) {
    Browser* browser = item->page() ? qobject_cast<Browser*>(item->page()->parent()) : nullptr;
    auto update = [this, browser, item] { OnDownloadUpdated(browser, item); };
    connect(item, &QWebEngineDownloadRequest::stateChanged, this, update);
    connect(item, &QWebEngineDownloadRequest::receivedBytesChanged, this, update);
    connect(item, &QWebEngineDownloadRequest::totalBytesChanged, this, update);
    // The engine asks again for each automatic resume of a broken transfer:
    // the user has chosen already.
    if (auto chosen = chosenTargets.find(item->id()); chosen != chosenTargets.end()) {
        item->setDownloadDirectory(chosen->second.absolutePath());
        item->setDownloadFileName(chosen->second.fileName());
        item->accept();
        return;
    }
    // the suggested name in the user's folder; the user chooses
    QFileDialog saveAs(browser, QString(), QDir(saveAsFolder()).filePath(item->downloadFileName()));
    saveAs.setAcceptMode(QFileDialog::AcceptSave);
    saveAs.setFileMode(QFileDialog::AnyFile);
    saveAs.setOption(QFileDialog::DontUseNativeDialog);
    saveAs.setObjectName("saveAs");
    if (saveAs.exec() != QDialog::Accepted || saveAs.selectedFiles().isEmpty()) {
        item->cancel();
        return;
    }
    QFileInfo target(saveAs.selectedFiles().first());
    chosenTargets[item->id()] = target;
    item->setDownloadDirectory(target.absolutePath());
    item->setDownloadFileName(target.fileName());
    item->accept();
}

void Client::OnDownloadUpdated(Browser* browser, QWebEngineDownloadRequest* item) {
    downloadBox::downloadRecord& info = downloadBox::getInfo();
    QDialog* dialog = downloadBox::getHWND();
    QString path = fullPath(item);
    std::string key = path.toStdString();
    const auto state = item->state();
    int percent = percentComplete(item);

    if (state == QWebEngineDownloadRequest::DownloadCompleted) {
        info["path"] = path;
        info["isDone"] = 100;
        setText(dialog, downloadBox::IDCANCEL, "关闭");
        setText(dialog, downloadBox::IDC_STATUS, "下载完成");
        setProgress(dialog, 100);
        if (QWidget* open = downloadBox::item(dialog, downloadBox::IDOK)) open->setEnabled(true);
        popupCleanup(browser);
        startedDownloads.erase(item->id());
        chosenTargets.erase(item->id());
    } else if (failed(item)) {
        // a failed download ends its dialog with a close button
        LOGI("download of {} failed: {}", key, failureText(item));
        popupCleanup(browser);
        if (info["path"] != path) return;  // its dialog was never opened or was replaced
        info["failed"] = true;
        setText(dialog, downloadBox::IDCANCEL, "关闭");
        setText(dialog, downloadBox::IDC_STATUS, "下载失败");
        if (dialog) {
            dialog->show();
            dialog->raise();
        }
    } else if (state == QWebEngineDownloadRequest::DownloadCancelled) {
        downloadBox::destroy(dialog);
        popupCleanup(browser);
        startedDownloads.erase(item->id());
        chosenTargets.erase(item->id());
    } else if (state == QWebEngineDownloadRequest::DownloadInProgress && percent >= 0) {
        // The dialog opens with the first update that knows the size, however
        // far the transfer is by then; a resumed transfer keeps its dialog. A
        // download without a size learns it only at its end, and gets none.
        if (percent < 100 && startedDownloads.insert(item->id()).second) {
            info = downloadBox::downloadRecord{{"path", path}};
            downloadBox::getHWND() = dialog = downloadBox::createDialog();
            if (downloadOnlyPopup(browser)) browser->showMinimized();
        }
        if (percent == 0) return;
        if (info["cancel"].toInteger() != 0) {
            item->cancel();
            downloadBox::destroy(dialog);
            popupCleanup(browser);
            return;
        }
        info["isDone"] = percent;
        setProgress(dialog, percent);
        if (dialog) {
            dialog->show();
            dialog->raise();
        }
    }
}
