// Stands in for the shell: records how it was started, then waits to be ended.
// With "--child PROGRAM" it first starts PROGRAM, a child to be ended with it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "base/path.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    const auto args = platform::arguments(argc, argv);
    if (args.size() == 3 && args[1] == "--child" && platform::startDetached(args[2], {})) return 2;
    if (const char* record = std::getenv("UPDATER_TEST_RECORD")) {
        const std::string name = std::string(record) + "." + std::to_string(getpid());
        std::ofstream out(base::fsPath(name + ".tmp"), std::ios::binary);
        out << "cwd " << base::utf8Of(std::filesystem::current_path()) << "\n";
        for (size_t i = 1; i < args.size(); ++i) out << "arg " << args[i] << "\n";
        out.close();
        std::error_code ec;
        std::filesystem::rename(base::fsPath(name + ".tmp"), base::fsPath(name), ec);
    }
    std::this_thread::sleep_for(std::chrono::seconds(300));
}
