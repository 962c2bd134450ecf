#pragma once
// The programs' facade over the service core: one forwarder per core function
// (core.h). No state of its own; the core behind it is the process's one core.
// init runs first, on the program's main thread; the constructor and every
// other method wait for it. The start-up methods run on the calling thread.
#include <string>

class CoreServer {
public:
    // The core's start-up: its log file and its database folder.
    static void init(const std::string& logFile, const std::string& dataDir);

    CoreServer();
    ~CoreServer();
    CoreServer(const CoreServer&) = delete;
    CoreServer& operator=(const CoreServer&) = delete;

    // 0 started, 1 the address is already in use.
    int start(std::string address);
    // 1 served, 0 the path could not be examined, -1 not a folder.
    int enableHttpServer(std::string folder);
    void enableApiServer();
    void enableScannerServer();
    void enableDBServer();
    void enableSMANServer();
    void enableOffScanServer(bool flag);
    void enableOfflineWeb();
    void setDebug(int level);
    void setHwnd(void* hwnd);
    void setStartPage(std::string url);
    void runSchemeCommand(std::string url);
    void close();
};
