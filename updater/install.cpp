#include "updater/install.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/process.h"
#include "updater/diag.h"
#include "updater/http.h"
#include "updater/package_check.h"
#include "updater/transaction.h"
#include "updater/unzip.h"
#include "updater/version_file.h"

namespace updater {
namespace {

// Shows the download's progress every 500 ms, the first pass at once.
class Ticker {
public:
    Ticker(Progress& progress, std::string path, std::atomic<std::int64_t>& total)
        : thread_([this, &progress, path = std::move(path), &total] {
              // the first pass runs even when the download ends at once
              std::unique_lock lock(mutex_);
              do {
                  lock.unlock();
                  std::error_code ec;
                  auto bytes = std::filesystem::file_size(path, ec);
                  if (ec) {
                      diag("size of {} error {}", path, ec.message());
                      std::fflush(stderr);
                      std::_Exit(1);
                  }
                  double size = bytes == 0 ? 1.0 : static_cast<double>(bytes);
                  std::int64_t all = total.load();
                  // with the size unknown the bar stays where the download began
                  int position = all > 0 ? static_cast<int>(size / static_cast<double>(all) * 100) - 30 : 15;
                  progress.updateProcess("下载程序包...", position);
                  lock.lock();
              } while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; }));
          }) {}
    ~Ticker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// The package's temporary file, gone when the task ends however it ends.
struct PackageFile {
    ~PackageFile() {
        if (temp.path.empty()) return;
        temp.file.close();
        std::error_code ec;
        std::filesystem::remove(temp.path, ec);
    }
    platform::TempFile temp;
};

// Unpacks into the staging folder and checks it there: the package must be
// the version offered.
Error stage(const InstallPlan& plan, Transaction& tx, const std::string& package) {
    if (Error err = tx.begin()) return err;
    if (Error err = unZip(package, tx.staging(), plan.selfName)) return err;
    auto [version, verr] = installedVersion(tx.staging());
    if (verr) return verr;
    if (version != plan.update.version)
        return Error::make(fmt::format("the package is version {}, not the {} offered", version, plan.update.version));
    return {};
}

// With the shell stopped: the kept files join the new ones, which must hold
// a runnable shell, and the folders are exchanged.
Error swap(const InstallPlan& plan, Transaction& tx) {
    if (Error err = tx.carryOver(plan.selfName)) return err;
    if (!platform::isProgram(tx.staging() + "/" + plan.update.settings.appname))
        return Error::make("the new files hold no program " + plan.update.settings.appname);
    if (Error err = writeVersion(tx.staging(), plan.update.version)) return Error::make("write version error " + err.text());
    return tx.commit();
}

// Download, check and stage with the shell running, then stop it and swap;
// false for a silent stop.
bool install(const InstallPlan& plan, Progress& progress) {
    const Update& u = plan.update;
    progress.updateProcess("开始下载程序包...", 15);
    std::atomic<std::int64_t> total{httpContentLength(u.url)};
    if (total.load() < 0) diag("package size unknown: {}", u.url);

    PackageFile package;
    auto [temp, terr] = platform::createTemp(plan.tempDir, "update.");
    if (terr) {
        diag("create temp file error {}", terr.text());
        return false;
    }
    package.temp = std::move(temp);
    const std::string& path = package.temp.path;
    {
        Ticker ticker(progress, path, total);
        Download d = httpDownload(u.url, package.temp.file, total);
        if (d.err) diag("download error {}", d.err.text());
        // a stalled or late package fails below; one that never came is a silent stop
        if (!d.responded && !d.timedOut) return false;
    }
    if (Error cerr = package.temp.file.close()) diag("write package error {}", cerr.text());

    progress.updateProcess("开始解压文件...", 85);
    Transaction tx(plan.root);
    Reply sig = httpGet(u.url + ".sig", kMaxSignature);
    Error err = sig.err ? Error::make("signature: " + sig.err.text())
                        : verifyPackage(path, sig.body, plan.publicKey);
    if (!err) err = stage(plan, tx, path);
    if (!err) {
        progress.updateProcess("结束运行中的程序...", 90);
        std::string shell = plan.root + "/" + u.settings.appname;
        auto [ended, kerr] = platform::killProgram(shell);
        if (kerr) diag("kill {} error {}", shell, kerr.text());
        else diag("ended {} processes of {}", ended, shell);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        err = swap(plan, tx);
    }
    if (err) {
        diag("unzip error {}", err.text());
        tx.abandon();
        progress.updateProcess("解压文件失败!", 100);
        return true;
    }
    progress.updateProcess("更新完成", 100);
    return true;
}

}  // namespace

void downLoad(const InstallPlan& plan, Progress& progress) {
    if (!install(plan, progress)) diag("update stopped");
    // whatever happened, the user can leave and the shell starts again
    progress.enableClose();
}

}  // namespace updater
