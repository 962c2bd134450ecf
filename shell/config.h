#pragma once
#include <string>

// The shell's built-in paths and engine settings; there is no configuration file.

// The folder of the running program, without a trailing separator.
std::string GetAppDir();

// Built-in paths and engine settings; there is no configuration file.
struct Config {
    std::string cefLogFile;
    std::string appLogFile;
    int appLogSeverity;
    std::string cachePath;
    std::string locale;
    int remoteDebuggingPort;

    Config();
};

// Built by static initialisation, before main; read-only afterwards.
extern const Config conf;
