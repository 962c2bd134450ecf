#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "dialog_probe.h"

namespace probe {
namespace {

struct Parts {
    QDialog* dialog;
    QLabel* text;
    QProgressBar* bar;
    QPushButton* btn;
};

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

Box box(const QRect& r) { return {r.left(), r.top(), r.width(), r.height()}; }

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
    l.client = box(p->dialog->rect());
    l.text = box(p->text->geometry());
    l.bar = box(p->bar->geometry());
    l.btn = box(p->btn->geometry());
    return l;
}

void handleEvents() { QApplication::processEvents(QEventLoop::AllEvents, 10); }

void requestClose() {
    if (auto p = find()) p->dialog->close();
}

void pressEscape() {
    if (auto p = find()) QTest::keyClick(p->dialog, Qt::Key_Escape);
}

void clickClose() {
    if (auto p = find()) p->btn->click();
}

}  // namespace probe
