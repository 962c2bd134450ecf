// The exports of the core's lifecycle and settings, the service
// registrations and the window commands: each waits for the start-up, then
// hands its copied arguments to the service that does the work.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/api/core.h"
#include "core/api/lifecycle.h"
#include "core/server/registry.h"
#include "core/services/database/database_service.h"
#include "core/services/files/folder_route.h"
#include "core/services/files/offline_route.h"
#include "core/services/manager/manager_service.h"
#include "core/services/scanner/scanner_service.h"
#include "core/services/station/station_service.h"
#include "core/services/window/window_service.h"
#include "platform/message_box.h"

extern "C" {

void coreSetHwnd(void* hwnd) {
    core::waitInit();
    core::log.Debugf("called coreSetHwnd");
    // The handle is held as an integer, and coreGetHwnd casts the same value back to a pointer.
    core::win.store(reinterpret_cast<std::uintptr_t>(hwnd));
}

void* coreGetHwnd(void) {
    core::waitInit();
    core::log.Debugf("called coreGetHwnd");
    return reinterpret_cast<void*>(core::win.load());
}

void coreSetDebug(int level) {
    core::waitInit();
    // The cast turns a negative level into a large unsigned number, so one comparison covers both
    // ends of the range: -1 and 6 become 0, while 5 is kept.
    if (static_cast<unsigned>(level) > 5) level = 0;
    core::log.SetLevel(static_cast<logger::LogLevel>(level));
}

void coreConsoleLogger(const char* message, const char* source, int line) {
    core::waitInit();
    core::log.Tracef("\n[{} {}] {}\n", core::copyIn(source), line, core::copyIn(message));
}

void coreLog(const char* file, int line, const char* function, const char* format, const char* message) {
    core::waitInit();
    // The prefix uses up file, line and function, which leaves message as the one argument for the
    // caller's format: "%s" makes the whole format "\n%s:%d <%s>%s". The source location passed is
    // this function's own, so the caller's place appears only in the text.
    core::log.PrintfRuntime(logger::LogLevel::Trace, std::source_location::current(), "\n%s:%d <%s>" + core::copyIn(format),
                      core::copyIn(file), line, core::copyIn(function), core::copyIn(message));
}

void coreEnableOfflineScanner(void) {
    core::waitInit();
    core::log.Debugf("will enable offline scan service");
}

void coreUseSMANServer(void) {
    core::waitInit();
    core::log.Debugf("will enable sman service");
    core::RegisterServiceManagerService();
}

void coreUseDBServer(void) {
    core::waitInit();
    core::log.Debugf("will enable db service");
    core::RegisterDBService();
}

void coreUseApiServer(void) {
    core::waitInit();
    core::log.Debugf("enable api service");
    core::RegisterWindowService();
}

void coreScannerServer(void) {
    core::waitInit();
    core::RegisterScannerService();
}

void coreOfflineScannerServer(int status) {
    core::waitInit();
    // Only 1 counts as on; any other status, such as 2 or -1, passes false.
    core::RegisterOfflineScannerService(status == 1);
}

void coreOfflineWeb(void) {
    core::waitInit();
    RegisterHttpOfflineDirService();
}

int coreUseHttpServer(const char* folder) {
    core::waitInit();
    std::string path = core::copyIn(folder);
    core::log.Debugf("will enable http service of {} ", path);
    std::error_code ec;
    // This overload reports a failure through ec instead of throwing, so a path that cannot be
    // examined becomes the result 0 rather than an exception crossing the C interface.
    auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) {
        core::log.Debugf("check dir error: stat {}: {} ", path, ec ? ec.message() : "no such file or directory");
        return 0;
    }
    // The path exists but cannot be served as a folder, which callers can tell from 0 by the -1.
    // In both cases no route is registered.
    if (!std::filesystem::is_directory(st)) {
        core::log.Debugf("check dir error: not dir of {} ", path);
        return -1;
    }
    core::log.Debugf("enable http service of {} ", path);
    RegisterHttpDirService(path);
    return 1;
}

int coreRunWindowCommand(const char* line) {
    core::waitInit();
    return core::runWindowLine(core::windowOps(), core::copyIn(line));
}

void coreRunSchemeCommand(const char* url) {
    core::waitInit();
    core::runSchemeUrl(core::windowOps(), core::copyIn(url));
}

int coreStartServer(const char* address) {
    core::waitInit();
    std::string addr = core::copyIn(address);
    core::log.Debugf("called coreStartServer");
    // Any error from listening ends here: the log receives its cause, the user sees a fixed text,
    // and the caller gets 1.
    if (Error err = service::ListenAndServe(addr)) {
        core::log.Errorf("Can't listen on port \"{}\": {}", addr, err);
        platform::messageBox("65530端口被占用,无法启动系统.\n请检查是否已经启动本系统!", "错误", platform::BoxIcon::Error);
        return 1;
    }
    return 0;
}

void coreStopServer(void) {
    core::waitInit();
    core::log.Debugf("called coreStopServer");
    // A failed shutdown is only logged, so the scanners and database clients are dropped either
    // way.
    if (Error err = service::Shutdown()) core::log.Errorf("server shutdown error {}", err);
    // the scanners' and the database pages' tasks end with the server, not in static destruction
    core::DropScanners();
    core::DropDBClients();
}

int coreIsServerStarted(void) {
    core::waitInit();
    return service::Serving() ? 1 : 0;
}

char* coreRunServiceSchemeCommand(const char* url) {
    core::waitInit();
    auto reply = core::runServiceSchemeCommand(core::copyIn(url));
    // A null result means there is no reply; an empty reply still returns an allocated text that
    // holds only the terminator.
    if (!reply) return nullptr;
    // Allocated with malloc because the caller releases it with free. The extra byte is for the
    // terminator, which c_str supplies to the copy below: a reply of "ok" takes 3 bytes.
    char* out = static_cast<char*>(std::malloc(reply->size() + 1));
    if (!out) core::log.Fatalf("out of memory for the reply of {}", core::copyIn(url));
    std::memcpy(out, reply->c_str(), reply->size() + 1);
    return out;
}

void coreSetStartPage(const char* url) {
    core::waitInit();
    // Only the origin derived from the URL is handed on, not the URL itself.
    service::SetStartPageOrigin(service::OriginOf(core::copyIn(url)));
}

}  // extern "C"
