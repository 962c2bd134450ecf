#include "updater/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "updater/diag.h"

namespace updater {

int messageBox(const std::string& title, const std::string& text, unsigned flags) {
    diag("message box: {}", title);
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(title));
    // the texts carry "<" and ">" that must not be read as markup
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    if (flags & MB_ICONERROR)
        box.setIcon(QMessageBox::Critical);
    else if (flags & MB_ICONQUESTION)
        box.setIcon(QMessageBox::Question);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton* cancel = nullptr;
    if ((flags & 0xF) == MB_OKCANCEL) cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel ? cancel : ok);
    // setting the modality resets the window flags, so it comes first
    box.setWindowModality(Qt::ApplicationModal);
    if (flags & MB_SYSTEMMODAL) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (flags & MB_SETFOREGROUND) {
        box.show();
        box.raise();
        box.activateWindow();
    }
    box.exec();
    return box.clickedButton() == cancel && cancel ? IDCANCEL : IDOK;
}

}  // namespace updater
