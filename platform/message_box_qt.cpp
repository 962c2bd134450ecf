// Message boxes of the GUI programs. Without a running application the text
// goes to standard error.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <cstdio>

#include "platform/message_box.h"

namespace platform {

namespace {

BoxAnswer show(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons, bool onTop) {
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(caption));
    // texts may carry "<" and ">" that must not be read as markup
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    box.setIcon(icon == BoxIcon::Error ? QMessageBox::Critical : QMessageBox::Question);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton* cancel =
        buttons == BoxButtons::OkCancel ? box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole) : nullptr;
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel ? cancel : ok);
    // setting the modality resets the window flags, so it comes first
    box.setWindowModality(Qt::ApplicationModal);
    if (onTop) {
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.show();
        box.raise();
        box.activateWindow();
    }
    box.exec();
    return cancel && box.clickedButton() == cancel ? BoxAnswer::Cancel : BoxAnswer::Ok;
}

}  // namespace

BoxAnswer messageBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons,
                     bool onTop) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
        return BoxAnswer::Ok;
    }
    if (QThread::currentThread() == app->thread()) return show(text, caption, icon, buttons, onTop);
    BoxAnswer answer = BoxAnswer::Ok;
    QMetaObject::invokeMethod(
        app, [&] { answer = show(text, caption, icon, buttons, onTop); }, Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace platform
