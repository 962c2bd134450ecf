/*
 * Finds the program's folder through the /proc/self/exe link, or the current folder if that fails,
 * and keeps data there when access allows writing.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace platform {

std::string programDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path().string();
    return exe.parent_path().string();
}

std::string dataDir() {
    std::string program = programDir();
    if (::access(program.c_str(), W_OK) == 0) return program;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_DATA_HOME is passed over. With HOME=/home/u the result is
    // /home/u/.local/share/tessera; without either, the temporary folder serves.
    std::filesystem::path base = xdg && *xdg == '/' ? std::filesystem::path(xdg)
                                 : home && *home ? std::filesystem::path(home) / ".local/share"
                                                 : std::filesystem::temp_directory_path();
    std::filesystem::path dir = base / "tessera";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir.string();
}

}  // namespace platform
