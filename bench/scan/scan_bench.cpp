// From a scan arriving at a simulated scanner to the page's "DATA:" text over
// /scan on the real server, with 1 and 4 scanners (the one scanner is the
// floor: nothing else to wait for); and bursts of 500 scans per scanner,
// checked for loss and order.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "core/server/registry.h"
#include "core/services/scanner/scanner_service.h"
#include "tests/support/core_init.h"
#include "tests/support/ws_client.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The log at INFO (as the shell sets it) into a file, so that each scan pays
// for its log line as it does in use.
class FileLog : public logger::Writer {
public:
    explicit FileLog(const fs::path& p) : f_(std::fopen(p.c_str(), "a")) {}
    ~FileLog() override { std::fclose(f_); }
    Result<std::size_t> Write(std::string_view b) override { return {std::fwrite(b.data(), 1, b.size(), f_), {}}; }

private:
    std::FILE* f_;
};

unsigned short port() {
    static unsigned short p = [] {
        test::initCore();
        logger::log.SetLevel(logger::LogLevel::Info);
        logger::log.SetOutput(std::make_shared<FileLog>(fs::temp_directory_path() / "bench-scan.log"));
        core::RegisterScannerService();
        if (service::ListenAndServe(":0")) std::abort();
        return service::ServingPort();
    }();
    return p;
}

// N simulated scanners, started over /scan.
struct Rig {
    fs::path dir;
    std::vector<int> fds;
    test::WsClient ws;
    std::atomic<int> lit{0};

    explicit Rig(int n) {
        dir = fs::temp_directory_path() / ("bench-scan-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string list;
        for (int i = 0; i < n; ++i) list += (i ? ":" : "") + (dir / std::to_string(i)).string();
        ::setenv("TESSERA_SIM_SCANNER", list.c_str(), 1);
        unsigned short p = port();  // the core's start-up first: it points the notices at the log
        platform::hid::setNoticeSink([this](const std::string& s) {
            if (s.ends_with("light white on")) ++lit;
        });
        if (ws.connect(p, "/scan")) std::abort();
        ws.send("START");
        while (lit < n) std::this_thread::sleep_for(1ms);
        for (int i = 0; i < n; ++i) fds.push_back(::open((dir / std::to_string(i)).c_str(), O_WRONLY | O_NONBLOCK));
    }
    ~Rig() {
        ws.send("STOP");
        for (int fd : fds) ::close(fd);
        core::DropScanners();
        hide::LogNotices();
        ::unsetenv("TESSERA_SIM_SCANNER");
        fs::remove_all(dir);
    }
    void scan(int i, const std::string& text) {
        std::string line = text + "\n";
        if (::write(fds[i], line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    }
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// Scans at random moments on random scanners, so that the watcher's phase
// varies; one scan in flight at a time.
void BM_ScanLatency(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    Rig rig(n);
    std::mt19937 rnd(7);
    std::vector<double> ms;
    int seq = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(rnd() % 60000));
        int i = static_cast<int>(rnd() % n);
        std::string text = "lat-" + std::to_string(seq++);
        auto t0 = Clock::now();
        rig.scan(i, text);
        auto got = rig.ws.read(5s);
        auto dt = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        state.SetIterationTime(dt / 1000);
        if (got != "DATA:" + std::to_string(i) + ":" + text) {
            state.SkipWithError("scan lost or mismatched");
            break;
        }
        ms.push_back(dt);
    }
    if (ms.empty()) return;
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = percentile(ms, 1.0);
}

// 500 scans on every scanner as fast as the pipes take them.
void BM_ScanBurst500(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    constexpr int burst = 500;
    Rig rig(n);
    int lost = 0, reordered = 0, round = 0;
    for (auto _ : state) {
        std::string tag = "b" + std::to_string(round++) + "-";
        for (int k = 0; k < burst; ++k)
            for (int i = 0; i < n; ++i) rig.scan(i, tag + std::to_string(k));
        std::vector<int> next(n, 0);
        int received = 0;
        while (received < burst * n) {
            auto got = rig.ws.read(5s);
            if (!got) break;
            ++received;
            // DATA:<i>:<tag><k>
            size_t colon = got->find(':', 5);
            int i = std::stoi(got->substr(5, colon - 5));
            int k = std::stoi(got->substr(colon + 1 + tag.size()));
            if (k != next[i]) ++reordered;
            next[i] = k + 1;
        }
        lost += burst * n - received;
    }
    state.counters["lost"] = lost;
    state.counters["reordered"] = reordered;
    state.counters["scans_per_s"] =
        benchmark::Counter(static_cast<double>(burst) * n, benchmark::Counter::kIsIterationInvariantRate);
    if (lost || reordered) state.SkipWithError("scans lost or reordered");
}

}  // namespace

BENCHMARK(BM_ScanLatency)->Arg(1)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLatency)->Arg(4)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanBurst500)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanBurst500)->Arg(4)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
