/*
 * Reads and drives the updater's Qt dialogs from within their own thread. The progress dialog is
 * looked up afresh among the top-level widgets for each call, so no pointer to it is kept between
 * calls, and the actions do nothing when it is absent. Message boxes block their caller in a
 * nested event loop; BoxAnswerer therefore works from a timer, which that loop also serves,
 * recording each visible box and then answering it.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "dialog_probe.h"

namespace probe {
namespace {

struct Parts {
    QDialog* dialog;
    QLabel* text;
    QProgressBar* bar;
    QPushButton* btn;
};

// The children are known by their object names. All three must be present, which keeps other
// dialogs, message boxes among them, from being taken for the progress dialog.
std::optional<Parts> find() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (!d) continue;
        auto* bar = d->findChild<QProgressBar*>(QStringLiteral("40001"));
        auto* text = d->findChild<QLabel*>(QStringLiteral("40002"));
        auto* btn = d->findChild<QPushButton*>(QStringLiteral("40000"));
        if (bar && text && btn) return Parts{d, text, bar, btn};
    }
    return std::nullopt;
}

// Width and height are passed on rather than QRect::right(), which is left + width - 1, whereas
// Area::right() is left + width.
Area area(const QRect& r) { return {r.left(), r.top(), r.width(), r.height()}; }

}  // namespace

std::optional<Look> look() {
    auto p = find();
    if (!p) return std::nullopt;
    Qt::WindowFlags f = p->dialog->windowFlags();
    Look l;
    l.title = p->dialog->windowTitle().toStdString();
    l.status = p->text->text().toStdString();
    l.button = p->btn->text().toStdString();
    l.position = p->bar->value();
    l.minimum = p->bar->minimum();
    l.maximum = p->bar->maximum();
    l.visible = p->dialog->isVisible();
    l.buttonEnabled = p->btn->isEnabled();
    l.buttonDefault = p->btn->isDefault();
    l.caption = f.testFlag(Qt::WindowTitleHint);
    l.systemMenu = f.testFlag(Qt::WindowSystemMenuHint) || f.testFlag(Qt::WindowCloseButtonHint);
    l.client = area(p->dialog->rect());
    l.text = area(p->text->geometry());
    l.bar = area(p->bar->geometry());
    l.btn = area(p->btn->geometry());
    return l;
}

// Returns when no events are left, or after about 10 ms if they keep coming.
void handleEvents() { QApplication::processEvents(QEventLoop::AllEvents, 10); }

void requestClose() {
    if (auto p = find()) p->dialog->close();
}

void pressEscape() {
    if (auto p = find()) QTest::keyClick(p->dialog, Qt::Key_Escape);
}

void clickClose() {
    // click() has no effect on a disabled button, just as with a user's mouse.
    if (auto p = find()) p->btn->click();
}

struct BoxAnswerer::Impl {
    Impl(BoxAnswerer& owner, std::string answer) : answer(std::move(answer)) {
        // The reference to owner stays valid: the owner holds this Impl, and the connection ends
        // with the timer. impl_ is declared after seen, so it is destroyed first.
        QObject::connect(&timer, &QTimer::timeout, [this, &owner] { poll(owner.seen); });
        timer.start(20);
    }
    void poll(std::vector<Box>& seen) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // An answered box is hidden, so later ticks pass over it and it is recorded once.
            if (!box || !box->isVisible()) continue;
            Box b{box->windowTitle().toStdString(), box->text().toStdString(), std::nullopt, {},
                  box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), box->isModal(),
                  box->textFormat() == Qt::PlainText};
            // Any other icon leaves the field empty, so a test comparing it with Error or Question
            // fails.
            if (box->icon() == QMessageBox::Critical) b.icon = platform::BoxIcon::Error;
            if (box->icon() == QMessageBox::Question) b.icon = platform::BoxIcon::Question;
            QAbstractButton* pick = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                b.buttons.push_back(button->text().toStdString());
                if (button->text().toStdString() == answer) pick = button;
            }
            // Recorded before the answer, since the click may end the box and let its owner go on.
            seen.push_back(b);
            if (pick) pick->click();
            else box->close();
        }
    }
    std::string answer;
    QTimer timer;
};

BoxAnswerer::BoxAnswerer(std::string answer) : impl_(std::make_unique<Impl>(*this, std::move(answer))) {}
BoxAnswerer::~BoxAnswerer() = default;

}  // namespace probe
