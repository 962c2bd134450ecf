#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

    std::error_code ec;
    std::string temp = std::filesystem::temp_directory_path(ec).string();
    updater::InstallPlan plan{*update, root, std::filesystem::path(argv[0]).filename().string(),
                              updater::kPackagePublicKey, ec ? std::string("/tmp") : temp};

    updater::ProgressDialog dialog(root, update->settings.appname, update->settings.appext);
    dialog.show();
    std::thread([&plan, &dialog] { updater::downLoad(plan, dialog); }).detach();
    // the task holds the dialog and the plan: never unwind them under it
    int rc = app.exec();
    std::fflush(stderr);
    std::_Exit(rc);
}
