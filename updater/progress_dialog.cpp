/*
 * Lays out the progress dialog in font-based units and lets a worker thread drive it. Calls from
 * other threads are posted to the dialog's thread, so its event loop must be running for a status
 * to get through. The close button is the one way out for the user: it starts disabled, and once
 * pressed it starts the shell and ends the process.
 */
#include "updater/progress_dialog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "updater/diag.h"

namespace updater {
namespace {

// Dialog units to pixels, from the dialog font's average character width
// (4 units) and height (8 units).
struct Units {
    explicit Units(const QFont& font) {
        QFontMetrics fm(font);
        const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        // The 52 letters' width over 26 is twice the average, and adding 1 before halving rounds
        // it: 340 pixels give 13, then 14 / 2 = 7.
        baseX = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
        baseY = fm.height();
    }
    QRect rect(int x, int y, int w, int h) const { return {px(x), py(y), px(w), py(h)}; }
    // Multiplying first keeps the precision: with baseX 7, 445 units become 3115 / 4 = 778 pixels.
    int px(int v) const { return v * baseX / 4; }
    int py(int v) const { return v * baseY / 8; }
    int baseX, baseY;
};

}  // namespace

ProgressDialog::ProgressDialog(std::string root, std::string appname, std::string appext)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      root_(std::move(root)),
      appname_(std::move(appname)),
      appext_(std::move(appext)) {
    setWindowTitle(QStringLiteral("程序更新"));
    setFont(QFont(QStringLiteral("Ms Shell Dlg"), 8));
    // Measured after setFont, so the units match the font the child widgets inherit.
    Units u(font());
    setFixedSize(u.px(445), u.py(83));

    procBtn = new QPushButton(QStringLiteral("关闭"), this);
    procBtn->setObjectName(QStringLiteral("40000"));
    procBtn->setGeometry(u.rect(372, 60, 55, 15));
    procBtn->setDefault(true);
    procBtn->setEnabled(false);
    connect(procBtn, &QPushButton::clicked, this, &ProgressDialog::onClose);

    procBar = new QProgressBar(this);
    procBar->setObjectName(QStringLiteral("40001"));
    procBar->setGeometry(u.rect(7, 32, 430, 22));
    procBar->setRange(0, 100);
    procBar->setTextVisible(false);

    procText = new QLabel(QStringLiteral("状态"), this);
    procText->setObjectName(QStringLiteral("40002"));
    procText->setGeometry(u.rect(17, 12, 406, 15));
    procText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // Comes last because it writes to the label and bar made above.
    updateProcess("更新程序中", 0);
}

void ProgressDialog::updateProcess(const std::string& text, int position) {
    diag("status: {} {}", text, position);
    QString qtext = QString::fromStdString(text);
    // The download's position can be negative, as 10 percent done gives 10 - 30 = -20.
    // QProgressBar ignores values out of range, so they are clamped to 0 to 100.
    int clamped = std::clamp(position, 0, 100);
    // A blocking queued call to one's own thread would deadlock, so the dialog's thread sets the
    // widgets directly.
    if (QThread::currentThread() == thread()) {
        procText->setText(qtext);
        procBar->setValue(clamped);
        return;
    }
    // Blocks the worker until the label is set; the bar's change is queued behind it without
    // waiting.
    QMetaObject::invokeMethod(this, [this, qtext] { procText->setText(qtext); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(this, [this, clamped] { procBar->setValue(clamped); }, Qt::QueuedConnection);
}

void ProgressDialog::enableClose() {
    QMetaObject::invokeMethod(this, [this] { procBtn->setEnabled(true); }, Qt::QueuedConnection);
}

void ProgressDialog::closeEvent(QCloseEvent* e) { e->ignore(); }

void ProgressDialog::onClose() {
    hide();
    std::string shell = root_ + "/" + appname_;
    if (Error err = platform::startDetached(shell, {appext_})) diag("start {} error {}", shell, err.text());
    // the tasks may still hold the dialog: leave without tearing anything down
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace updater
