// Start-up of tessera against a minimal Qt WebEngine window: time from process
// start to the first paint of a local page, read from the X server, and the
// resident memory of the browser process once it painted.
// Run on a display: scripts/with-display build/bench/shell/bench-shell
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kPageColour = 0x12ab34;

long rssKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long v = 0;
            in >> v;
            return v;
        }
        in.ignore(1 << 16, '\n');
    }
    return 0;
}

int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The centre pixel of a mapped window of pid shows the page's colour.
bool painted(Display* d, int pid) {
    Atom clients = XInternAtom(d, "_NET_CLIENT_LIST", False), wmPid = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), clients, 0, 1024, False, XA_WINDOW, &type, &format, &n, &after,
                           &data) != Success || !data)
        return false;
    auto* wins = reinterpret_cast<Window*>(data);
    for (unsigned long i = 0; i < n && !found; ++i) {
        unsigned char* p = nullptr;
        unsigned long pn = 0;
        if (XGetWindowProperty(d, wins[i], wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &pn, &after, &p) ==
                Success && p && pn == 1 && static_cast<int>(*reinterpret_cast<unsigned long*>(p)) == pid) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, wins[i], &a) && a.map_state == IsViewable) {
                XImage* img = XGetImage(d, wins[i], a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
                if (img) {
                    found = (XGetPixel(img, 0, 0) & 0xffffff) == kPageColour;
                    XDestroyImage(img);
                }
            }
        }
        if (p) XFree(p);
    }
    XFree(data);
    return found;
}

struct Run {
    double seconds;
    long rss;
};

Run startOnce(const std::string& exe, std::vector<std::string> args, const fs::path& cwd) {
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    Display* d = XOpenDisplay(nullptr);
    auto start = Clock::now();
    int pid = -1;
    posix_spawn(&pid, exe.c_str(), &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    Run r{-1, 0};
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (painted(d, pid)) {
            r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the process settle
    r.rss = rssKiB(pid);
    XCloseDisplay(d);
    ::kill(pid, SIGTERM);
    int st;
    ::waitpid(pid, &st, 0);
    return r;
}

struct Setup {
    fs::path dir;
    fs::path page;
    Setup() {
        char tmpl[] = "/tmp/tessera-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        fs::copy_file(TESSERA_BIN, dir / "tessera");
        page = dir / "page.html";
        std::ofstream(page) << "<html><body style='margin:0;background:#12ab34'></body></html>";
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

std::map<std::string, std::pair<double, long>> best;  // name -> (fastest start, smallest RSS)

void record(benchmark::State& state, const std::string& name, const Run& r, double& rssSum) {
    if (r.seconds < 0) {
        state.SkipWithError("no first paint within 30 s");
        return;
    }
    state.SetIterationTime(r.seconds);
    auto& b = best.try_emplace(name, 1e9, 1L << 40).first->second;
    b.first = std::min(b.first, r.seconds);
    b.second = std::min(b.second, r.rss);
    rssSum += static_cast<double>(r.rss) / 1024.0;
    state.counters["rss_MiB"] = benchmark::Counter(rssSum, benchmark::Counter::kAvgIterations);
}

void BM_FirstPaint_Floor(benchmark::State& state) {
    double rss = 0;
    for (auto _ : state)
        record(state, "floor", startOnce(FLOOR_BIN, {"file://" + setup().page.string()}, setup().dir), rss);
}

void BM_FirstPaint_Tessera(benchmark::State& state) {
    double rss = 0;
    for (auto _ : state) {
        std::string exe = (setup().dir / "tessera").string();
        record(state, "tessera",
               startOnce(exe, {"--url=file://" + setup().page.string(), "--port=:" + std::to_string(test::freePort())},
                         setup().dir),
               rss);
    }
}

BENCHMARK(BM_FirstPaint_Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_FirstPaint_Tessera)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
    XSetErrorHandler(ignoreXErrors);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench-shell needs a display: scripts/with-display build/bench/shell/bench-shell\n");
        return 2;
    }
    setenv("TESSERA_DEBUG_PORT", std::to_string(test::freePort()).c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (best.count("floor") && best.count("tessera")) {
        auto [ft, fm] = best["floor"];
        auto [tt, tm] = best["tessera"];
        std::printf("first paint: floor %.0f ms, tessera %.0f ms, ratio %.2f (goal <= 1.20)\n", ft * 1e3, tt * 1e3,
                    tt / ft);
        std::printf("browser RSS: floor %.1f MiB, tessera %.1f MiB, ratio %.2f (goal <= 1.20)\n", fm / 1024.0,
                    tm / 1024.0, static_cast<double>(tm) / static_cast<double>(fm));
    }
    return 0;
}
