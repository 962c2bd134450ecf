/*
 * Brings the updater up in a fixed order: lock the installation, settle any interrupted update,
 * rule out cases where none may be installed, ask for an update, then install it on a background
 * thread while the main thread runs the dialog. Each early exit returns 0 with the shell
 * untouched.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/path.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/updater_ui.h"
#include "updater/check.h"
#include "updater/diag.h"
#include "updater/install.h"
#include "updater/progress.h"
#include "updater/public_key.h"
#include "updater/transaction.h"

int main(int argc, char** argv) {
    platform::Gui gui(argc, argv);
    const std::string dir = platform::programDir();
    const std::string root = dir.empty() ? std::string(".") : dir;

    // one updater at a time works on an installation
    if (Error err = platform::lockForLife(root)) {
        updater::diag("another updater is at work here: {}", err.text());
        return 0;
    }
    // an update cut off last time is finished or undone before anything else
    updater::Transaction tx(root);
    // The lock must be held first, since recover deletes a staging folder another updater could be
    // filling. A failure is only noted here: Transaction::begin runs recover again and refuses the
    // install if it still fails.
    if (Error err = tx.recover()) updater::diag("recover error {}", err.text());
    if (!*updater::kPackagePublicKey) {
        updater::diag("updates are switched off: this build carries no package key");
        return 0;
    }
    if (Error err = tx.possible()) {
        updater::diag("updates are left to the package manager: {}", err.text());
        return 0;
    }
    auto update = updater::checkUpdate(root, updater::kPackagePublicKey);
    if (!update) return 0;

    std::error_code ec;
    std::string temp = base::utf8Of(std::filesystem::temp_directory_path(ec));
    // Only the file name is kept, because carryOver compares it with the bare names at the
    // installation's top level.
    const std::string self = base::utf8Of(base::fsPath(platform::arguments(argc, argv)[0]).filename());
    updater::InstallPlan plan{*update, root, self,
                              updater::kPackagePublicKey, ec ? std::string("/tmp") : temp};

    updater::Progress progress(root, update->settings.appname, update->settings.appext);
    std::thread([&plan, &progress] { updater::downLoad(plan, progress); }).detach();
    // the task holds the dialog and the plan: never unwind them under it
    int rc = progress.exec();
    std::fflush(stderr);
    std::_Exit(rc);
}
