// The updater's GUI on Qt Widgets: the application object, and the progress
// dialog laid out from its template's dialog units.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <algorithm>

#include "platform/updater_ui.h"

namespace platform {

struct Gui::Impl {
    // QApplication keeps a reference to argc, so it is handed on by reference and the caller's
    // variable must outlive this object. With the quit setting off, the event loop does not end
    // just because a message box or the dialog was the last window to close.
    Impl(int& argc, char** argv) : app(argc, argv) { app.setQuitOnLastWindowClosed(false); }
    QApplication app;
};

Gui::Gui(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {}
Gui::~Gui() = default;

namespace {

// Dialog units to pixels, from the dialog font's average character width
// (4 units) and height (8 units).
struct Units {
    explicit Units(const QFont& font) {
        QFontMetrics fm(font);
        const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        // The 52 letters over 26 give twice the average width; adding 1 before halving rounds to
        // nearest. 338 pixels give 13, then 14 / 2 = 7 for an average of 6.5.
        baseX = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
        baseY = fm.height();
    }
    QRect rect(int x, int y, int w, int h) const { return {px(x), py(y), px(w), py(h)}; }
    // Multiplied before dividing, so that only the end result is cut: with baseX 6, 7 units are 42
    // / 4 = 10 pixels, where 6 / 4 first would give 7.
    int px(int v) const { return v * baseX / 4; }
    int py(int v) const { return v * baseY / 8; }
    int baseX, baseY;
};

}  // namespace

// The dialog is itself the QObject whose thread runs the queued updates. The controls are its
// children and are deleted with it.
struct ProgressDialog::Impl : QDialog {
    explicit Impl(std::function<void()> close)
        : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), onClose(std::move(close)) {
        setWindowTitle(QStringLiteral("程序更新"));
        setFont(QFont(QStringLiteral("Ms Shell Dlg"), 8));
        // Measured after setFont, since every size below depends on the dialog's font.
        Units u(font());
        setFixedSize(u.px(445), u.py(83));

        procBtn = new QPushButton(QStringLiteral("关闭"), this);
        procBtn->setObjectName(QStringLiteral("40000"));
        procBtn->setGeometry(u.rect(372, 60, 55, 15));
        procBtn->setDefault(true);
        procBtn->setEnabled(false);
        // A disabled button emits no clicked, so onClose cannot run before enableClose has taken
        // effect.
        connect(procBtn, &QPushButton::clicked, this, [this] {
            hide();
            onClose();
        });

        procBar = new QProgressBar(this);
        procBar->setObjectName(QStringLiteral("40001"));
        procBar->setGeometry(u.rect(7, 32, 430, 22));
        procBar->setRange(0, 100);
        procBar->setValue(0);  // as the system's bar starts, not Qt's "no value"
        procBar->setTextVisible(false);

        procText = new QLabel(QStringLiteral("状态"), this);
        procText->setObjectName(QStringLiteral("40002"));
        procText->setGeometry(u.rect(17, 12, 406, 15));
        procText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

        // Without a primary screen the position is left to the window system.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        show();
    }

    void closeEvent(QCloseEvent* e) override { e->ignore(); }  // close requests are ignored
    // QDialog turns Escape into reject(), which would otherwise hide the dialog.
    void reject() override {}                                   // so is Escape

    std::function<void()> onClose;
    QLabel* procText;
    QProgressBar* procBar;
    QPushButton* procBtn;
};

ProgressDialog::ProgressDialog(std::function<void()> onClose) : impl_(std::make_unique<Impl>(std::move(onClose))) {}
ProgressDialog::~ProgressDialog() = default;

void ProgressDialog::updateProcess(const std::string& text, int position) {
    Impl* d = impl_.get();
    QString qtext = QString::fromStdString(text);
    // Qt ignores a value out of range, where the system's bar clamps it
    int clamped = std::clamp(position, 0, 100);
    // On the dialog's own thread the controls are set directly: a blocking queued call would wait
    // for the very event loop it is holding up, and deadlock.
    if (QThread::currentThread() == d->thread()) {
        d->procText->setText(qtext);
        d->procBar->setValue(clamped);
        return;
    }
    // Blocks until the dialog's thread has set the text, so that thread must be processing events.
    // The bar's update is only queued and may run after this function has returned, hence the
    // captures by value.
    QMetaObject::invokeMethod(d, [d, qtext] { d->procText->setText(qtext); }, Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(d, [d, clamped] { d->procBar->setValue(clamped); }, Qt::QueuedConnection);
}

void ProgressDialog::enableClose() {
    Impl* d = impl_.get();
    // Queued behind updates already posted from the same thread, so the button is enabled after
    // they are shown.
    QMetaObject::invokeMethod(d, [d] { d->procBtn->setEnabled(true); }, Qt::QueuedConnection);
}

int ProgressDialog::exec() { return QApplication::exec(); }

}  // namespace platform
