#pragma once
#include <string>
#include <vector>

#include "base/error.h"

// Processes: start a program detached, reveal a file, end the processes of one program,
// never through a shell. Every call is independent and may come from any
// thread; a started program runs in a session of its own.

namespace platform {

// Starts program with args (argv[1..]) detached from this process, with
// workingDir as its current folder when not empty.
Error startDetached(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workingDir = {});

// Shows the file selected in the file manager
// (org.freedesktop.FileManager1.ShowItems over D-Bus, else xdg-open on its folder).
Error revealFile(const std::string& path);

// Ends every process whose executable is exactly this file (an absolute
// path), with its children; a program of that name elsewhere is left alone.
// Returns how many processes were ended.
Result<int> killProgram(const std::string& exePath);

// Whether path is a file this system can start as a program: one its owner
// may execute on Linux, an executable image on Windows (where the name alone
// would make any file executable).
bool isProgram(const std::string& path);

// This process's command line as UTF-8, the program first: argv itself on
// Linux, the wide command line on Windows, whose argv is in the ANSI code page.
std::vector<std::string> arguments(int argc, char** argv);

// A peer that went away must not end the process (SIGPIPE; Windows has none).
void ignoreBrokenPipes();

// A freed block of a MiB or more goes back to the system at once, so that a reply of
// tens of MB leaves no resident memory behind: glibc would otherwise raise its
// threshold to the largest block freed and keep later ones in the arena of
// the thread that made them. Windows' heap gives such blocks back itself.
void returnLargeBlocks();

}  // namespace platform
