// Stands in for the shell: records how it was started, then waits to be ended.
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (const char* record = std::getenv("UPDATER_TEST_RECORD")) {
        char cwd[4096] = "";
        if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
        std::ofstream out(std::string(record) + "." + std::to_string(getpid()) + ".tmp");
        out << "cwd " << cwd << "\n";
        for (int i = 1; i < argc; ++i) out << "arg " << argv[i] << "\n";
        out.close();
        std::rename((std::string(record) + "." + std::to_string(getpid()) + ".tmp").c_str(),
                    (std::string(record) + "." + std::to_string(getpid())).c_str());
    }
    sleep(300);
}
