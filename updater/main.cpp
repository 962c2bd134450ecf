#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/paths.h"
#include "updater/check.h"
#include "updater/install.h"
#include "updater/progress_dialog.h"
#include "updater/public_key.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const std::string dir = platform::programDir();
    const std::string root = dir.empty() ? std::string(".") : dir;

    auto update = updater::checkUpdate(root);
    if (!update) return 0;

    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : "updater";
    const char* tmp = std::getenv("TMPDIR");
    updater::InstallPlan plan{*update, root, exe.substr(exe.rfind('/') + 1), updater::kPackagePublicKey,
                              tmp && *tmp ? tmp : "/tmp"};

    updater::ProgressDialog dialog(root, update->settings.appname, update->settings.appext);
    dialog.show();
    std::thread([&plan, &dialog] { updater::downLoad(plan, dialog); }).detach();
    // the task holds the dialog and the plan: never unwind them under it
    int rc = app.exec();
    std::fflush(stderr);
    ::_exit(rc);
}
