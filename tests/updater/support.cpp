#include "support.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include "base/path.h"

namespace test {

TempDir::TempDir() {
    std::random_device rd;
    do path = fs::temp_directory_path() / ("updater-test." + std::to_string(rd()));
    while (!fs::create_directory(path));
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

void writeFile(const fs::path& path, const std::string& content, unsigned mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> listFiles(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

void makeZip(const fs::path& path, const std::vector<Entry>& entries) {
    constexpr unsigned kDir = 0040000, kFile = 0100000;  // the archive's Unix file types
    int err = 0;
    zip_t* za = zip_open(base::utf8Of(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) throw std::runtime_error("zip_open");
    for (const auto& e : entries) {
        zip_int64_t i;
        if (e.name.ends_with("/")) {
            i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
            i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        }
        if (i < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(za));
        unsigned type = e.name.ends_with("/") ? kDir : kFile;
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                         (type | e.mode) << 16);
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
}

namespace {

// Runs program with args, its output discarded; its exit code.
int run(const std::string& program, const std::vector<std::string>& args) {
#ifdef _WIN32
    // the tests' arguments hold blanks but never quotes
    auto quoted = [](const std::string& a) { return L"\"" + base::fsPath(a).wstring() + L"\""; };
    std::wstring line = quoted(program);
    for (const auto& a : args) line += L" " + quoted(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(base::fsPath(program).wstring().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
#else
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
#endif
}

// package-sign COMMAND KEY REST... with the tests' key.
void runSignTool(const std::string& command, const std::vector<std::string>& rest) {
    std::vector<std::string> args{command, UPDATER_TEST_KEY};
    args.insert(args.end(), rest.begin(), rest.end());
    if (run(UPDATER_TEST_SIGN_TOOL, args) != 0) throw std::runtime_error("package-sign failed");
}

}  // namespace

void signPackage(const fs::path& path) { runSignTool("sign", {base::utf8Of(path)}); }

void makeRelease(const fs::path& folder, int version, const std::string& address, const fs::path& out) {
    runSignTool("release", {base::utf8Of(folder), std::to_string(version), address, base::utf8Of(out),
                            "第 " + std::to_string(version) + " 版"});
}

std::string testPublicKey() { return UPDATER_TEST_PUBLIC_KEY; }

}  // namespace test
