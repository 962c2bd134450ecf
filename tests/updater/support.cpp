#include "support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "updater-test.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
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
        if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

UpdateServer::UpdateServer(const fs::path& folder) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = UPDATER_TEST_SERVER, root = folder.string();
    char* argv[] = {const_cast<char*>("python3"), script.data(), root.data(), nullptr};
    int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the update server");
    FILE* f = fdopen(out[0], "r");
    if (fscanf(f, "%d", &port_) != 1) throw std::runtime_error("the update server gave no port");
    fclose(f);
}

UpdateServer::~UpdateServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string UpdateServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void makeZip(const fs::path& path, const std::vector<Entry>& entries) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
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
        unsigned type = e.name.ends_with("/") ? S_IFDIR : S_IFREG;
        zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                         (type | e.mode) << 16);
    }
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
}

namespace {

// package-sign COMMAND KEY REST... with the tests' key.
void runSignTool(const std::string& command, const std::vector<std::string>& rest) {
    std::string tool = UPDATER_TEST_SIGN_TOOL;
    std::vector<std::string> args{tool, command, UPDATER_TEST_KEY};
    args.insert(args.end(), rest.begin(), rest.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int status = 1;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) throw std::runtime_error("package-sign failed");
}

}  // namespace

void signPackage(const fs::path& path) { runSignTool("sign", {path.string()}); }

void makeRelease(const fs::path& folder, int version, const std::string& base, const fs::path& out) {
    runSignTool("release", {folder.string(), std::to_string(version), base, out.string(), "第 " + std::to_string(version) + " 版"});
}

std::string testPublicKey() { return UPDATER_TEST_PUBLIC_KEY; }

int closedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

}  // namespace test
