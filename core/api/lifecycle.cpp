/*
 * Runs the core's start-up once and holds other threads back until it is complete. coreInit hands
 * copied paths to the initialisation, then raises the flag that waitInit sleeps on. Logging starts
 * on the console and gains the file only as the last step.
 */
#include "core/api/lifecycle.h"

#include <atomic>
#include <filesystem>
#include <mutex>

#include "base/path.h"
#include "core/api/core.h"
#include "core/log/bytes.h"
#include "core/log/logger.h"
#include "core/services/database/db.h"
#include "core/services/files/assetfs.h"
#include "core/services/scanner/hid.h"
#include "core/services/window/window_service.h"
#include "platform/process.h"
#include "platform/window_manager.h"

namespace fs = std::filesystem;

namespace core {

logger::CancelFunc loggerCancel;

namespace {

std::once_flag initOnce;
std::atomic<bool> initialised{false};

void setUpLog(const std::string& path) {
    std::error_code ec;
    fs::create_directories(base::fsPath(path).parent_path(), ec);
    auto rotate = logger::NewRotateWriter(path, logger::MustToBytes("1MB"), std::chrono::seconds(60));
    loggerCancel = rotate.cancel;
    if (rotate.writer) {
        logger::Init(logger::LogLevel::Trace, {rotate.writer, logger::Console()});
    } else {
        logger::Init(logger::LogLevel::Trace);
    }
}

void initialise(const std::string& logFile, const std::string& dataDir) {
    // Until the log file is set up, lines go to the console.
    logger::Init(logger::LogLevel::Trace);
    platform::returnLargeBlocks();
    hide::LogNotices();
    defaultFileTimestamp = std::chrono::system_clock::now();
    auto& wm = platform::windowManager();
    mx = wm.getSystemMetrics(platform::sm::CXSCREEN);
    my = wm.getSystemMetrics(platform::sm::CYSCREEN);
    std::error_code ec;
    fs::path data = fs::absolute(base::fsPath(dataDir), ec).lexically_normal();
    // Absolute, so a later change of working directory does not move the databases: "db/../data"
    // started in /srv becomes /srv/data.
    dbRoot = base::utf8Of(data);
    fs::create_directories(data, ec);
    // databases, favicons and the engine's cache: its user's alone
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace, ec);
    setUpLog(logFile);
}

}  // namespace

// Sleeps only while the flag is still false.
void waitInit() { initialised.wait(false); }

}  // namespace core

extern "C" void coreInit(const char* logFile, const char* dataDir) {
    // A second caller arriving during the start-up blocks here until it finishes, so no caller can
    // raise the flag early and let exports use half-prepared state.
    std::call_once(core::initOnce, core::initialise, core::copyIn(logFile), core::copyIn(dataDir));
    core::initialised.store(true);
    core::initialised.notify_all();
}
