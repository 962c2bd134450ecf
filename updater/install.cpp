#include "updater/install.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "updater/diag.h"
#include "updater/http.h"
#include "updater/package_check.h"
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

// Steps 3 to 13; false for a silent stop.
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
        if (!d.responded) return false;
        // a short or unwritten file fails the check below
    }
    if (Error cerr = package.temp.file.close()) diag("write package error {}", cerr.text());

    progress.updateProcess("开始解压文件...", 85);
    Reply sig = httpGet(u.url + ".sig", 4096);
    Error err = sig.err ? Error::make("signature: " + sig.err.text())
                        : verifyPackage(path, sig.body, plan.publicKey);
    if (!err) err = unZip(path, plan.root, plan.selfName);
    if (err) {
        diag("unzip error {}", err.text());
        progress.updateProcess("解压文件失败!", 100);
        return true;
    }

    if (Error werr = writeVersion(plan.root, u.version)) {
        diag("write version error {}", werr.text());
        return false;
    }
    progress.updateProcess("更新完成", 100);
    return true;
}

}  // namespace

void downLoad(const InstallPlan& plan, Progress& progress) {
    progress.updateProcess("结束运行中的程序...", 5);
    auto [ended, err] = platform::killByName(plan.update.settings.appname);
    if (err) diag("kill {} error {}", plan.update.settings.appname, err.text());
    else diag("ended {} processes named {}", ended, plan.update.settings.appname);
    std::this_thread::sleep_for(std::chrono::seconds(1));

    if (!install(plan, progress)) diag("update stopped");
    // whatever happened, the user can leave and the shell starts again
    progress.enableClose();
}

}  // namespace updater
