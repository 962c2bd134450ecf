// Round trips of the service manager's "list" against the bare echo floor,
// in pairs of short rounds side by side, and tessera-core's resident memory and threads with idle connections and
// with connections whose frames lie about their length. After the runs a
// summary sets each figure beside its goal.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include "core/log/rotate_writer.h"
#include "core/server/registry.h"
#include "core/services/manager/manager_service.h"
#include "echo_server.h"

extern char** environ;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string listFrame = R"({"cmd":"list","id":"1"})";

// The core as the shell runs it: INFO level, lines to a log file.
unsigned short coreServerPort() {
    static const unsigned short port = [] {
        auto rotate = logger::NewRotateWriter("/tmp/bench-ws-logger.log", 1 << 20, std::chrono::seconds(60));
        logger::Init(logger::LogLevel::Info, {rotate.writer});
        core::RegisterServiceManagerService();
        if (Error err = service::ListenAndServe(":0")) {
            std::fprintf(stderr, "bench-ws: %s\n", err.text().c_str());
            std::exit(1);
        }
        return service::ServingPort();
    }();
    return port;
}

int clientThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2)); }

// Connections that each send a frame and wait for its answer, over and over.
// The client's threads, half the cores, each run a context of their own with
// their share of the connections: one context shared by all caps both
// servers at its own speed, and a thread per connection takes the CPU the
// servers need.
class Load {
public:
    Load(unsigned short port, int connections) {
        int threads = std::min(connections, clientThreads());
        for (int i = 0; i < threads; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
        for (int i = 0; i < connections; ++i) {
            auto c = std::make_unique<Conn>(*contexts[i % threads]);
            c->ws.next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
            c->ws.next_layer().set_option(tcp::no_delay(true));
            c->ws.handshake("127.0.0.1", "/man");
            conns.push_back(std::move(c));
        }
    }
    ~Load() {
        for (auto& c : conns) {
            beast::error_code ec;
            c->ws.close(websocket::close_code::normal, ec);
        }
    }

    struct Round {
        double framesPerSecond, p99Us;
    };
    // Round trips on every connection until the time is up; then each
    // finishes the one it has in flight.
    Round run(Clock::duration length) {
        for (auto& c : conns) c->latencies.clear();
        auto began = Clock::now();
        until = began + length;
        for (auto& c : conns) start(*c);
        std::vector<std::thread> pool;
        for (auto& ioc : contexts) {
            pool.emplace_back([&ioc] {
                ioc->restart();
                ioc->run();
            });
        }
        for (auto& t : pool) t.join();
        double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        std::vector<double> all;
        for (auto& c : conns) all.insert(all.end(), c->latencies.begin(), c->latencies.end());
        if (all.empty()) return {0, 0};
        std::nth_element(all.begin(), all.begin() + all.size() * 99 / 100, all.end());
        return {static_cast<double>(all.size()) / seconds, all[all.size() * 99 / 100]};
    }

private:
    struct Conn {
        explicit Conn(net::io_context& ioc) : ws(ioc) {}
        websocket::stream<tcp::socket> ws;
        beast::flat_buffer buffer;
        Clock::time_point sent;
        std::vector<double> latencies;
    };

    void start(Conn& c) {
        c.sent = Clock::now();
        if (c.sent >= until) return;
        c.ws.async_write(net::buffer(listFrame), [this, &c](beast::error_code ec, std::size_t) {
            if (ec) return;
            c.ws.async_read(c.buffer, [this, &c](beast::error_code ec, std::size_t) {
                if (ec) return;
                c.buffer.consume(c.buffer.size());
                c.latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - c.sent).count());
                start(c);
            });
        });
    }

    std::vector<std::unique_ptr<net::io_context>> contexts;
    std::vector<std::unique_ptr<Conn>> conns;
    Clock::time_point until;
};

// What the summary compares, by benchmark and connection count.
struct Figures {
    std::mutex lock;
    std::map<std::pair<std::string, long>, std::map<std::string, double>> runs;
    void put(const std::string& name, long arg, std::map<std::string, double> values) {
        std::lock_guard l(lock);
        runs[{name, arg}] = std::move(values);
    }
    const std::map<std::string, double>* get(const std::string& name, long arg) {
        auto it = runs.find({name, arg});
        return it == runs.end() ? nullptr : &it->second;
    }
};
Figures& figures() {
    static Figures f;
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The machine's load drifts over seconds, so /man and the floor are never
// compared across a long gap: each iteration is a pair of short rounds on
// the same client, one against each server, the first of the pair
// alternating, and the summary takes the median of the pairs' ratios.
constexpr int Pairs = 15;
constexpr auto RoundLength = std::chrono::milliseconds(300);

void BM_ManOverFloor(benchmark::State& state) {
    int connections = static_cast<int>(state.range(0));
    Load man(coreServerPort(), connections);
    Load floor(bench::echoServerPort(), connections);
    man.run(RoundLength / 3);  // warm up both
    floor.run(RoundLength / 3);
    std::vector<double> manFps, floorFps, fpsRatio, manP99, floorP99, p99Ratio;
    bool manFirst = true;
    for (auto _ : state) {
        Load::Round m{}, f{};
        if (manFirst) {
            m = man.run(RoundLength);
            f = floor.run(RoundLength);
        } else {
            f = floor.run(RoundLength);
            m = man.run(RoundLength);
        }
        manFirst = !manFirst;
        if (m.framesPerSecond == 0 || f.framesPerSecond == 0) return state.SkipWithError("a round got no answers");
        manFps.push_back(m.framesPerSecond);
        floorFps.push_back(f.framesPerSecond);
        fpsRatio.push_back(m.framesPerSecond / f.framesPerSecond);
        manP99.push_back(m.p99Us);
        floorP99.push_back(f.p99Us);
        p99Ratio.push_back(m.p99Us / f.p99Us);
    }
    std::map<std::string, double> values = {
        {"man_frames/s", median(manFps)}, {"floor_frames/s", median(floorFps)}, {"frames/s_ratio", median(fpsRatio)},
        {"man_p99_us", median(manP99)},   {"floor_p99_us", median(floorP99)},   {"p99_ratio", median(p99Ratio)},
        {"ratio_min", *std::min_element(fpsRatio.begin(), fpsRatio.end())},
        {"ratio_max", *std::max_element(fpsRatio.begin(), fpsRatio.end())},
    };
    for (auto& [key, value] : values) state.counters[key] = value;
    figures().put("pairs", connections, std::move(values));
}

BENCHMARK(BM_ManOverFloor)->Arg(1)->Arg(16)->Arg(256)->Iterations(Pairs)->UseRealTime()->Unit(benchmark::kMillisecond);

// A line of /proc/PID/status ("VmRSS:", "Threads:") as a number.
long statusValue(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key)) return std::stol(line.substr(key.size()));
    }
    return -1;
}

// tessera-core with the service manager in a process of its own, so that
// only the server's memory and threads count.
class CoreProcess {
public:
    CoreProcess() {
        std::string bin = TESSERA_CORE_BIN;
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string a0 = bin, a1 = "--port=:0", a2 = "--sman=1";
        char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
        std::string dir = "/tmp/bench-ws-core";
        std::filesystem::create_directories(dir);
        std::string cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        int spawned = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, environ);
        std::filesystem::current_path(cwd);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output = fdopen(out[0], "r");
        if (spawned != 0) {
            pid = -1;
            return;
        }
        char line[512] = {};
        std::cmatch m;
        while (std::fgets(line, sizeof line, output)) {
            if (std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+))"))) {
                port = static_cast<unsigned short>(std::stoi(m[1]));
                break;
            }
        }
        // Its console log must not fill the pipe and hold the core up.
        drain = std::thread([out = output] {
            char rest[4096];
            while (std::fgets(rest, sizeof rest, out)) {
            }
        });
    }
    ~CoreProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (drain.joinable()) drain.join();
        if (output) std::fclose(output);
    }
    // A /man connection, upgraded.
    std::unique_ptr<websocket::stream<tcp::socket>> connect(net::io_context& ioc) const {
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(ioc);
        ws->next_layer().connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
        ws->handshake("127.0.0.1", "/man");
        return ws;
    }

    pid_t pid = -1;
    unsigned short port = 0;

private:
    FILE* output = nullptr;
    std::thread drain;
};

// Resident memory per idle connection, and the threads they run on.
void BM_IdleConnectionMemory(benchmark::State& state) {
    int connections = static_cast<int>(state.range(0));
    CoreProcess core;
    if (core.port == 0) return state.SkipWithError("cannot start tessera-core");
    double perConnection = 0;
    long threads = 0;
    for (auto _ : state) {
        net::io_context ioc;
        // One connection first, so that start-up allocations are not counted.
        auto first = core.connect(ioc);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        long before = statusValue(core.pid, "VmRSS:");
        std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> idle;
        for (int i = 0; i < connections; ++i) idle.push_back(core.connect(ioc));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        perConnection = static_cast<double>(statusValue(core.pid, "VmRSS:") - before) / connections;
        threads = statusValue(core.pid, "Threads:");
    }
    state.counters["KiB_per_conn"] = perConnection;
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["cores"] = std::thread::hardware_concurrency();
    figures().put("idle", connections, {{"KiB_per_conn", perConnection}, {"threads", static_cast<double>(threads)}});
}

// Connections whose frame header claims 1 GiB: the core's resident memory
// after they were refused.
void BM_LyingHeaders(benchmark::State& state) {
    CoreProcess core;
    if (core.port == 0) return state.SkipWithError("cannot start tessera-core");
    std::string header = {char(0x81), char(0x80 | 127), 0, 0, 0, 0x40, 0, 0, 0, 0, 1, 2, 3, 4};
    long rss = 0;
    for (auto _ : state) {
        net::io_context ioc;
        std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> liars;
        for (int i = 0; i < state.range(0); ++i) {
            liars.push_back(core.connect(ioc));
            net::write(liars.back()->next_layer(), net::buffer(header));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rss = statusValue(core.pid, "VmRSS:");
    }
    state.counters["RSS_MiB"] = static_cast<double>(rss) / 1024;
    figures().put("liars", state.range(0), {{"RSS_MiB", static_cast<double>(rss) / 1024}});
}

BENCHMARK(BM_IdleConnectionMemory)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LyingHeaders)->Arg(6)->Iterations(1)->Unit(benchmark::kMillisecond);

// Each figure of this run beside its goal; "-" where its benchmark did not run.
void printSummary() {
    auto& f = figures();
    std::printf("\n/man \"list\" against the bare Beast echo server: %d pairs of %lld ms rounds on the same client\n"
                "(%d threads), the first of a pair alternating; a ratio is the median of the pairs' ratios.\n",
                Pairs, static_cast<long long>(RoundLength.count()), clientThreads());
    for (long n : {1L, 16L, 256L}) {
        if (auto* p = f.get("pairs", n)) {
            std::printf("  %3ld conn: /man %9.0f frames/s, p99 %8.1f us | floor %9.0f frames/s, p99 %8.1f us | "
                        "ratio %.3f (%.3f-%.3f)\n",
                        n, p->at("man_frames/s"), p->at("man_p99_us"), p->at("floor_frames/s"),
                        p->at("floor_p99_us"), p->at("frames/s_ratio"), p->at("ratio_min"), p->at("ratio_max"));
        }
    }
    std::printf("\n%-44s %10s %10s  %s\n", "goal", "figure", "needed", "");
    auto line = [](const std::string& what, const std::map<std::string, double>* figures, const char* key,
                   double needed, bool atLeast) {
        if (!figures) {
            std::printf("%-44s %10s\n", what.c_str(), "-");
            return;
        }
        double v = figures->at(key);
        bool met = atLeast ? v >= needed : v <= needed;
        std::printf("%-44s %10.3f %9s%.2f  %s\n", what.c_str(), v, atLeast ? ">=" : "<=", needed, met ? "met" : "NOT MET");
    };
    for (long n : {1L, 16L, 256L}) {
        line("/man frames/s over the floor's, " + std::to_string(n) + " conn", f.get("pairs", n), "frames/s_ratio",
             1.0, true);
    }
    line("/man p99 over the floor's, 1 conn", f.get("pairs", 1), "p99_ratio", 1.1, false);
    line("KiB per idle connection, 1000 conns", f.get("idle", 1000), "KiB_per_conn", 16, false);
    line("threads with 1000 idle connections", f.get("idle", 1000), "threads", std::thread::hardware_concurrency() + 8.0,
         false);
    line("MiB resident after 6 lying 1 GiB headers", f.get("liars", 6), "RSS_MiB", 64, false);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    return 0;
}
