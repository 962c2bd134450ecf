#pragma once
// The shell's side of the core start: which services the switches select,
// then the listen.
#include <string>

#include "bridges/core_server.h"

inline constexpr const char* offlineFrontEndUrl = "http://127.0.0.1:65530/offline";

struct CoreSwitches {
    std::string url;   // the start page
    std::string dir;   // folder of the HTTP directory service
    std::string port;  // listen address, ":65530"
    bool http = false, win = false, scan = false, offscan = false, sman = false, db = false;
};

void selectServices(CoreServer& core, const CoreSwitches& s);

// Hands over the window, selects the services and listens. False when the
// address is taken: the core has then shown its error box.
bool startCore(CoreServer& core, const CoreSwitches& s, void* hwnd);
