/*
 * Notes each status before handing it to the dialog, and on close starts the shell and ends the
 * process at once.
 */
#include "updater/progress.h"

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "updater/diag.h"

namespace updater {

// dialog_ is declared last, so the strings onClose reads exist before the dialog that can call it.
Progress::Progress(std::string root, std::string appname, std::string appext)
    : root_(std::move(root)), appname_(std::move(appname)), appext_(std::move(appext)), dialog_([this] { onClose(); }) {
    updateProcess("更新程序中", 0);
}

void Progress::updateProcess(const std::string& text, int position) {
    diag("status: {} {}", text, position);
    dialog_.updateProcess(text, position);
}

void Progress::enableClose() { dialog_.enableClose(); }

void Progress::onClose() {
    std::string shell = root_ + "/" + appname_;
    if (Error err = platform::startDetached(shell, {appext_})) diag("start {} error {}", shell, err.text());
    // the tasks may still hold the dialog: leave without tearing anything down
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace updater
