#include "core/api/lifecycle.h"

#include <filesystem>
#include <mutex>

#include "core/log/bytes.h"
#include "core/log/logger.h"
#include "core/services/database/db.h"
#include "core/services/files/assetfs.h"
#include "core/services/window/window_service.h"
#include "platform/paths.h"
#include "platform/window_manager.h"

namespace fs = std::filesystem;

namespace core {

logger::CancelFunc loggerCancel;

namespace {

void setUpLog() {
    const std::string path = "./logs/logger.log";
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    auto rotate = logger::NewRotateWriter(path, logger::MustToBytes("1MB"), std::chrono::seconds(60));
    loggerCancel = rotate.cancel;
    if (rotate.writer) {
        logger::Init(logger::LogLevel::TRACE, {rotate.writer, logger::Console()});
    } else {
        logger::Init(logger::LogLevel::TRACE);
    }
}

void initialise() {
    // Until the log file is set up, lines go to the console.
    logger::Init(logger::LogLevel::TRACE);
    defaultFileTimestamp = std::chrono::system_clock::now();
    auto& wm = platform::windowManager();
    mx = wm.getSystemMetrics(platform::SM_CXSCREEN);
    my = wm.getSystemMetrics(platform::SM_CYSCREEN);
    fs::path caches = fs::absolute(fs::path(platform::programDir()) / "caches");
    dbRoot = caches.string();
    std::error_code ec;
    fs::create_directories(caches, ec);
    setUpLog();
}

std::once_flag initOnce;

// Starts the initialisation when the program loads.
const bool initialisedAtLoad = (waitInit(), true);

}  // namespace

void waitInit() { std::call_once(initOnce, initialise); }

}  // namespace core
