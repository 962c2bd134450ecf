#pragma once
// The real shell in a program folder of its own, driven through its remote
// debugging port and read back from the X server.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/free_port.h"

namespace shelltest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// A loopback port that was free a moment ago.
using test::freePort;

// Polls until pred holds; false when the time ran out.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s);

std::string readFile(const fs::path& p);

// A temporary program folder holding a copy of tessera.
class ProgramDir {
public:
    ProgramDir();
    ~ProgramDir();
    const fs::path& path() const { return dir_; }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

private:
    fs::path dir_;
};

class Shell {
public:
    // Starts tessera from dir with args; its debugging port is its own.
    // env: NAME=value entries that replace or add to the test's environment.
    Shell(const ProgramDir& dir, std::vector<std::string> args, std::vector<std::string> env = {});
    ~Shell();

    int pid() const { return pid_; }
    int debugPort() const { return debugPort_; }
    // The exit code once the process ended, or -1 when it still runs after timeout.
    int wait(std::chrono::milliseconds timeout);
    bool running();

private:
    int pid_ = -1;
    int debugPort_;
    int status_ = -1;
};

// One page target over the DevTools protocol.
class Page {
public:
    // The first page target whose URL satisfies match, waiting for it to appear.
    static std::unique_ptr<Page> attach(int port, const std::function<bool(const std::string&)>& match,
                                        std::chrono::milliseconds timeout = 20s);
    ~Page();

    // Evaluates expr (promises awaited) with a user gesture; the value, or
    // {"exception": text} when it threw.
    Json eval(const std::string& expr);
    // Sends a protocol command and returns its result.
    Json call(const std::string& method, const Json& params = Json::object());

private:
    struct Impl;
    explicit Page(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The DevTools targets of a shell: [{"type","url","title"},...].
Json targets(int port);

// A window of the X server as the window manager shows it.
struct XWindow {
    unsigned long id = 0;  // the client window
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;  // the client area on the screen
    std::vector<std::string> state;           // _NET_WM_STATE atom names
    bool mapped = false;
    bool has(const std::string& atom) const;
};

// Top-level client windows of a process, in the window manager's list order.
std::vector<XWindow> windowsOf(int pid);
// The one of them whose title is title, if any.
bool findWindow(int pid, const std::string& title, XWindow& out);
// Window icon sizes, from _NET_WM_ICON.
std::vector<std::pair<int, int>> iconSizes(unsigned long id);
// Decorations from _MOTIF_WM_HINTS: -1 when the hint is absent.
long decorations(unsigned long id);
// Asks the window to close, as its close button does (WM_DELETE_WINDOW).
void closeWindow(unsigned long id);
// Keys and clicks through XTest (xdotool).
void xdo(const std::string& args);
// With TESSERA_SCREENSHOTS=folder, a picture of the screen as folder/name.png.
void screenshot(const std::string& name);

// A loopback HTTP server answering each request from a handler, one thread
// per connection.
class HttpServer {
public:
    struct Request {
        std::string path;
        std::string head;  // request line and headers
        // The value of a header, empty when absent (names in any case).
        std::string header(const std::string& name) const;
    };
    struct Reply {
        int status = 200;
        std::string body;
        std::string type = "text/html; charset=utf-8";
        std::string headers{};  // further header lines, each ending in "\r\n"
        long long length = -1;  // Content-Length, -1: the body's; a longer one breaks the connection after the body
        std::size_t holdAt = std::string::npos;  // the body stops there until release()
    };
    explicit HttpServer(std::function<Reply(const Request&)> handler);
    ~HttpServer();
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // Lets every held body go on.
    void release();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace shelltest
