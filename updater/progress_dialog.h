#pragma once
// The progress dialog of the install: status line, bar and close button.
#include <QDialog>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace updater {

// What the install task may do to the dialog, from any thread.
class Progress {
public:
    virtual ~Progress() = default;
    // Sets the status text (waiting until it is shown) and the bar position.
    virtual void updateProcess(const std::string& text, int position) = 0;
    virtual void enableClose() = 0;
};

class ProgressDialog : public QDialog, public Progress {
public:
    // root and appname: the shell to start again with appext.
    ProgressDialog(std::string root, std::string appname, std::string appext);

    void updateProcess(const std::string& text, int position) override;
    void enableClose() override;

    QLabel* procText;
    QProgressBar* procBar;
    QPushButton* procBtn;

protected:
    void closeEvent(QCloseEvent* e) override;  // close requests are ignored
    void reject() override {}                   // so is Escape

private:
    void onClose();
    std::string root_, appname_, appext_;
};

}  // namespace updater
