#pragma once
// The shell's built-in paths and engine settings; there is no configuration
// file. main() builds the one Config before anything else runs and hands it
// to those that need it; it is read-only afterwards, from any thread.
#include <string>

// The shell's built-in paths and engine settings; there is no configuration file.

// The folder of the running program, without a trailing separator.
std::string GetAppDir();

struct Config {
    std::string dataDir;  // caches and logs: the program folder, or the user's when that is read-only
    std::string cefLogFile;
    std::string appLogFile;
    int appLogSeverity;
    std::string cachePath;
    std::string locale;
    int remoteDebuggingPort;

    // Fills the fields and creates the logs and caches folders in the
    // program's folder (an existing folder or a failure is fine).
    Config();
};
