#pragma once
// The install's progress dialog as the install task sees it: every status is
// noted in the diagnostics, and the close button starts the shell again and
// ends the updater. Made, shown and run on the main thread; updateProcess and
// enableClose may come from any thread.
#include <string>

#include "platform/updater_ui.h"

namespace updater {

class Progress {
public:
    // root and appname: the shell to start again with appext. Shows the dialog
    // with its first status.
    Progress(std::string root, std::string appname, std::string appext);

    // Sets the status text (waiting until it is shown) and the bar position.
    void updateProcess(const std::string& text, int position);
    void enableClose();
    // Runs the event loop; the close button ends the process from inside it.
    int exec() { return dialog_.exec(); }

private:
    void onClose();
    std::string root_, appname_, appext_;
    platform::ProgressDialog dialog_;
};

}  // namespace updater
