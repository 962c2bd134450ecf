/*
 * Passes each call to the core's C functions, lending strings as NUL-terminated texts for the
 * length of the call. Every object acts on the same core, so destroying one stops the server for
 * all.
 */
#include "core/api/core_server.h"

#include "core/api/core.h"

void CoreServer::init(const std::string& logFile, const std::string& dataDir) {
    coreInit(logFile.c_str(), dataDir.c_str());
}

// Setting the level waits for the start-up, so an object built before init on the same thread
// would block for ever.
CoreServer::CoreServer() { coreSetDebug(2); }
// The shell never destroys its CoreServer; the core ends with the process.
CoreServer::~CoreServer() { close(); }

int CoreServer::start(std::string address) { return coreStartServer(address.c_str()); }
int CoreServer::enableHttpServer(std::string folder) { return coreUseHttpServer(folder.c_str()); }
void CoreServer::enableApiServer() { coreUseApiServer(); }
void CoreServer::enableScannerServer() { coreScannerServer(); }
void CoreServer::enableDBServer() { coreUseDBServer(); }
void CoreServer::enableSMANServer() { coreUseSMANServer(); }
void CoreServer::enableOffScanServer(bool flag) { coreOfflineScannerServer(flag ? 1 : 0); }
void CoreServer::enableOfflineWeb() { coreOfflineWeb(); }
void CoreServer::setDebug(int level) { coreSetDebug(level); }
void CoreServer::setHwnd(void* hwnd) { coreSetHwnd(hwnd); }
void CoreServer::setStartPage(std::string url) { coreSetStartPage(url.c_str()); }
void CoreServer::runSchemeCommand(std::string url) { coreRunSchemeCommand(url.c_str()); }
void CoreServer::close() { coreStopServer(); }
