#pragma once
// The shell's facade over the service core: one forwarder per core function.
#include <string>

class CoreServer {
public:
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
