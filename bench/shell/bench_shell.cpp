// Start-up of tessera against a minimal Qt WebEngine window (floor.cpp): time
// from process start to the first paint of a local page, read from the X
// server, and the resident memory of the browser process once it painted.
// It prints the medians of both and their ratios against the goals: first
// paint at most the floor's, memory within 1.05 of it.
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
#include <algorithm>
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

// One start of each program per iteration, the order alternating, so that
// both see the same load of the machine.
struct Samples {
    std::vector<double> seconds;
    std::vector<double> rssMiB;
};
Samples floorRuns, tesseraRuns;

Run startFloor() { return startOnce(FLOOR_BIN, {"file://" + setup().page.string()}, setup().dir); }

Run startTessera() {
    return startOnce((setup().dir / "tessera").string(),
                     {"--url=file://" + setup().page.string(), "--port=:" + std::to_string(test::freePort())},
                     setup().dir);
}

void BM_FirstPaint_TesseraBesideFloor(benchmark::State& state) {
    bool floorFirst = true;
    for (auto _ : state) {
        Run f{}, t{};
        if (floorFirst) {
            f = startFloor();
            t = startTessera();
        } else {
            t = startTessera();
            f = startFloor();
        }
        floorFirst = !floorFirst;
        if (f.seconds < 0 || t.seconds < 0) {
            state.SkipWithError("no first paint within 30 s");
            return;
        }
        state.SetIterationTime(t.seconds);
        floorRuns.seconds.push_back(f.seconds);
        floorRuns.rssMiB.push_back(static_cast<double>(f.rss) / 1024.0);
        tesseraRuns.seconds.push_back(t.seconds);
        tesseraRuns.rssMiB.push_back(static_cast<double>(t.rss) / 1024.0);
    }
}

BENCHMARK(BM_FirstPaint_TesseraBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The goal is judged on the ratio of the medians; the median of the ratios
// within each pair, which saw the same load of the machine, shows how far
// the machine's changing load moved that figure.
void compare(const char* what, const char* unit, double scale, const std::vector<double>& floor,
             const std::vector<double>& tessera, double goal) {
    const double f = median(floor), t = median(tessera), ratio = t / f;
    std::vector<double> pairs;
    for (std::size_t i = 0; i < floor.size(); ++i) pairs.push_back(tessera[i] / floor[i]);
    std::printf("%-13s floor %7.1f %s, tessera %7.1f %s (medians of %zu): ratio %.3f, goal <= %.2f: %s"
                " (within pairs: %.3f)\n",
                what, f * scale, unit, t * scale, unit, floor.size(), ratio, goal, ratio <= goal ? "met" : "MISSED",
                median(pairs));
}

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
    if (!floorRuns.seconds.empty()) {
        compare("first paint:", "ms", 1e3, floorRuns.seconds, tesseraRuns.seconds, 1.00);
        compare("browser RSS:", "MiB", 1, floorRuns.rssMiB, tesseraRuns.rssMiB, 1.05);
    }
    return 0;
}
