#pragma once
// A loopback HTTP/1.0 server for the favicon and download tests. Each request
// runs its handler on a thread of its own, which writes the raw response and
// may stall on one of the server's gates until the test opens it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsrv {

class Gate {
public:
    void open();
    // Waits until opened; false when the server stops first.
    bool wait();
    void stop();

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false, stopped_ = false;
};

class Conn {
public:
    Conn(int fd, bool headOnly) : fd_(fd), headOnly_(headOnly) {}
    // A HEAD request: the handler sends the headers alone.
    bool headOnly() const { return headOnly_; }
    // false once the peer has gone.
    bool send(std::string_view bytes);
    // Status line and headers; length < 0 sends no Content-Length.
    bool head(int status, const std::string& type, long long length, const std::string& extra = {});
    // A whole response with its length.
    bool reply(int status, const std::string& type, const std::string& body, const std::string& extra = {});

private:
    int fd_;
    bool headOnly_;
};

class LocalServer {
public:
    using Handler = std::function<void(const std::string& path, Conn& conn, LocalServer& server)>;
    explicit LocalServer(Handler handler);
    ~LocalServer();

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // How many requests asked for path; with a text, only those whose
    // headers lack it (the engine's own requests name it in their agent).
    int hits(const std::string& path, const std::string& without = {});
    Gate& gate(int n);

private:
    void serve(int fd);

    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::vector<std::pair<std::string, std::string>> requests_;  // path, whole request
    std::map<int, std::unique_ptr<Gate>> gates_;
    std::vector<int> conns_;
    std::vector<std::thread> threads_;
    std::thread accept_;
};

// A valid .ico file: one width x height 32-bit image of one colour (0xAARRGGBB).
std::string makeIco(int width, int height, unsigned colour);

}  // namespace testsrv
