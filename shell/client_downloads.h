#pragma once
#include <QPointer>
#include <QString>
#include <map>

// The download progress dialog and the small record of the current download,
// kept per thread; the client's download events drive both on the GUI thread, so
// neither needs a lock.

class QDialog;
class QWidget;

class downloadBox {
public:
    // A record text: built from a key, a flag or a number, read back as a number.
    class string : public QString {
    public:
        string() = default;
        string(const char* key) : QString(QString::fromLatin1(key)) {}
        string(const QString& text) : QString(text) {}
        string(bool flag) : QString(flag ? "1" : "0") {}
        string(int n) : QString(QString::number(n)) {}
        // 0 when the text is not a number.
        long long toInteger() const { return toLongLong(); }
    };
    using downloadRecord = std::map<string, string>;

    // Control ids of the dialog template.
    static constexpr int IDOK = 1;          // open folder
    static constexpr int IDCANCEL = 2;      // cancel / close
    static constexpr int IDC_STATUS = 40001;
    static constexpr int IDC_PROGRESS = 40002;

    enum Message { WM_INITDIALOG, WM_COMMAND };

    static downloadRecord& getInfo();
    static QPointer<QDialog>& getHWND();

    // A new dialog from the template, shown and initialised.
    static QDialog* createDialog();
    static int DialogProc(QDialog* dialog, Message message, int id);
    // A control of a dialog by its id; null when the dialog is gone.
    static QWidget* item(QDialog* dialog, int id);
    static void destroy(QDialog* dialog);
};
