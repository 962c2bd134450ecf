#pragma once
// Which of the core's services the shell's switches select; the shell and
// tessera-core share it.
#include <string>

#include "core/api/core_server.h"

inline constexpr const char* offlineFrontEndUrl = "http://127.0.0.1:65530/offline";

struct CoreSwitches {
    std::string url;   // the start page
    std::string dir;   // folder of the HTTP directory service
    std::string port;  // listen address, ":65530"
    bool http = false, win = false, scan = false, offscan = false, sman = false, db = false;
};

// The folder service's result (1 served, 0 cannot be examined, -1 no folder),
// or 1 when the switches ask for no folder.
int selectServices(CoreServer& core, const CoreSwitches& s);
