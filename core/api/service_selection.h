#pragma once
// Which of the core's services a program's switches select; tessera and
// tessera-core share it. Runs on the program's start-up thread.
#include <array>
#include <string>
#include <string_view>

#include "core/api/command_line.h"
#include "core/api/core_server.h"

inline constexpr const char* offlineFrontEndUrl = "http://127.0.0.1:65530/offline";

struct CoreSwitches {
    std::string url;   // the start page
    std::string dir;   // folder of the HTTP directory service
    std::string port;  // listen address, ":65530"
    bool http = false, win = false, scan = false, offscan = false, sman = false, db = false;
};

// The switches CoreSwitches is read from.
inline constexpr std::array<std::string_view, 9> coreSwitchNames{"url",     "dir",  "port", "http", "win",
                                                                 "scan", "offscan", "sman", "db"};

// The switches of a command line; a switch counts only with a value, and
// url, dir and port fall back to the program's defaults.
CoreSwitches readCoreSwitches(const CommandLine& cl, const std::string& url, const std::string& dir,
                              const std::string& port);

// The folder service's result (1 served, 0 cannot be examined, -1 no folder),
// or 1 when the switches ask for no folder.
int selectServices(CoreServer& core, const CoreSwitches& s);
