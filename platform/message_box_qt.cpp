// Message boxes of the GUI programs. A box asked for from another thread is
// shown on the GUI thread while the caller waits; without a running
// application the text goes to standard error.
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>

#include "platform/message_box.h"

namespace platform {

namespace {

BoxAnswer show(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons, bool onTop) {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    switch (icon) {
    case BoxIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case BoxIcon::Information: box.setIcon(QMessageBox::Information); break;
    case BoxIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case BoxIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case BoxIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    switch (buttons) {
    case BoxButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case BoxButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case BoxButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    }
    if (onTop) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    switch (box.exec()) {
    case QMessageBox::Cancel: return BoxAnswer::Cancel;
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    default: return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
    }
}

}  // namespace

BoxAnswer messageBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons,
                     bool onTop) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
        return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
    }
    if (QThread::currentThread() == app->thread()) return show(text, caption, icon, buttons, onTop);
    BoxAnswer answer = BoxAnswer::Ok;
    QMetaObject::invokeMethod(
        app, [&] { answer = show(text, caption, icon, buttons, onTop); }, Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace platform
