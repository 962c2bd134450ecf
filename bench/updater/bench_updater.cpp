// A 200 MB package from the local server: download, signature check, unpack,
// side by side with curl and unzip on the same package in the same run.
// Resident memory is watched throughout: the package must be streamed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "updater/http.h"
#include "updater/package_check.h"
#include "updater/unzip.h"

// Times the updater's download, digest and unpacking, and curl and unzip on the same zip. The
// first benchmark to call setup() has the package built in a forked child and starts a Python
// server that prints its port; the later ones reuse both. The updater's code runs in this process
// while a second thread samples resident memory, whereas the tools are spawned and only timed.
// Each benchmark ends in report(), which turns bytes per round into throughput. Folder and server
// last until the static Setup is destroyed at exit.
extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10;
// Ten files of 22 MiB make 220 MiB unpacked. Keep this a multiple of makePackage's 1 MiB buffer:
// it writes whole buffers, and the unpacking benchmarks report kFiles * kFileSize as the bytes
// written.
constexpr std::size_t kFileSize = 22u << 20;  // a package of about 200 MB

// The field must include its colon. stol skips the blanks after it and stops at the unit, so
// "VmRSS:   5120 kB" gives 5120. Without such a line the result is 0.
long statusKB(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// Most files random (they do not compress), some text-like.
void makePackage(const fs::path& dir, const fs::path& zipPath) {
    // The fixed seed gives the same file contents on every run, so runs stay comparable.
    std::mt19937_64 rng(42);
    std::vector<char> buf(1 << 20);
    zip_t* za = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    for (int i = 0; i < kFiles; ++i) {
        fs::path f = dir / ("f" + std::to_string(i));
        int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::size_t done = 0; done < kFileSize; done += buf.size()) {
            for (std::size_t k = 0; k < buf.size(); k += 8) {
                std::uint64_t v = rng();
                // Files 0 and 5 keep only four random bits per byte: 0xb7 becomes 0x27, and each
                // byte falls between 0x20 and 0x2f. Deflate can roughly halve these.
                if (i % 5 == 0) v = 0x2020202020202020ull | (v & 0x0f0f0f0f0f0f0f0full);
                std::memcpy(&buf[k], &v, 8);
            }
            if (::write(fd, buf.data(), buf.size()) < 0) std::abort();
        }
        ::close(fd);
        std::string name = "data/file" + std::to_string(i) + ".bin";
        if (i == 0) zip_dir_add(za, "data/", 0);
        zip_int64_t idx = zip_file_add(za, name.c_str(), zip_source_file(za, f.c_str(), 0, -1), 0);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
    }
    // libzip reads and compresses the source files only here, so they must stay on disk until this
    // returns.
    if (zip_close(za) != 0) std::abort();
    for (int i = 0; i < kFiles; ++i) fs::remove(dir / ("f" + std::to_string(i)));
}

// Members are initialised in the order they are declared: site needs dir, and package needs site.
struct Setup {
    fs::path dir = fs::temp_directory_path() / ("bench-updater." + std::to_string(getpid()));
    fs::path site = dir / "site";
    fs::path package = site / "p.zip";
    std::string url;
    pid_t server = -1;

    Setup() {
        fs::create_directories(site);
        // made in a child, so that its memory is not counted here
        pid_t maker = fork();
        if (maker == 0) {
            makePackage(dir, package);
            // _exit skips the static destructors and exit handlers the child inherited from the
            // parent.
            _exit(0);
        }
        waitpid(maker, nullptr, 0);

        int out[2];
        if (pipe(out) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string script = UPDATER_BENCH_SERVER, root = site.string();
        char* argv[] = {const_cast<char*>("python3"), script.data(), root.data(), nullptr};
        posix_spawnp(&server, "python3", &actions, nullptr, argv, environ);
        // With the parent's write end closed, a server that dies before printing its port ends the
        // read below with end-of-file instead of leaving it waiting.
        close(out[1]);
        FILE* f = fdopen(out[0], "r");
        int port = 0;
        if (fscanf(f, "%d", &port) != 1) std::abort();
        fclose(f);
        url = "http://127.0.0.1:" + std::to_string(port) + "/p.zip";
    }
    ~Setup() {
        // The server is stopped and reaped before its folder is deleted.
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        fs::remove_all(dir);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Peak resident memory while f runs, sampled every millisecond.
template <class F>
long peakRssKB(F f) {
    std::atomic<bool> done = false;
    // The first sample is taken before f starts, so even a very short f has a figure.
    std::atomic<long> peak = statusKB("VmRSS:");
    std::thread watch([&] {
        while (!done) {
            // Only this thread writes peak once it runs, so a separate load and store lose no
            // update.
            peak = std::max(peak.load(), statusKB("VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    f();
    done = true;
    // After the join no further sample can change peak.
    watch.join();
    return peak;
}

// peak: our resident memory's peak in KiB; 0 for a run of another program.
void report(benchmark::State& state, std::int64_t bytes, long peak) {
    state.SetBytesProcessed(bytes * state.iterations());
    if (peak > 0) {
        // A new counter starts at 0, so the first peak replaces it.
        state.counters["peak_rss_MB"] = std::max<double>(state.counters["peak_rss_MB"], peak / 1024.0);
        // VmHWM covers the whole life of the process, so it also includes the peaks of benchmarks
        // that ran earlier.
        state.counters["VmHWM_MB"] = statusKB("VmHWM:") / 1024.0;
    }
    state.counters["package_MB"] = static_cast<double>(fs::file_size(setup().package)) / (1 << 20);
}

void Download(benchmark::State& state) {
    Setup& s = setup();
    long peak = 0;
    for (auto _ : state) {
        auto [temp, err] = platform::createTemp(s.dir.string(), "update.");
        if (err) state.SkipWithError(err.text().c_str());
        // The length request lies inside the timed loop but outside the memory sampling.
        std::atomic<std::int64_t> total{updater::httpContentLength(s.url)};
        peak = std::max(peak, peakRssKB([&] {
                            auto d = updater::httpDownload(s.url, temp.file, total);
                            if (d.err) state.SkipWithError(d.err.text().c_str());
                        }));
        temp.file.close();
        fs::remove(temp.path);
    }
    report(state, static_cast<std::int64_t>(fs::file_size(s.package)), peak);
}

void SignatureCheck(benchmark::State& state) {
    Setup& s = setup();
    long peak = 0;
    // Nothing uses the digest, so DoNotOptimize keeps the call from being dropped as dead code.
    for (auto _ : state)
        peak = std::max(peak, peakRssKB([&] { benchmark::DoNotOptimize(updater::packageDigest(s.package.string())); }));
    report(state, static_cast<std::int64_t>(fs::file_size(s.package)), peak);
}

void Unpack(benchmark::State& state) {
    Setup& s = setup();
    // The folder is not emptied between rounds, so the second and third unpack onto the files of
    // the first.
    fs::path target = s.dir / "install";
    fs::create_directories(target);
    long peak = 0;
    for (auto _ : state) {
        peak = std::max(peak, peakRssKB([&] {
                            if (Error err = updater::unZip(s.package.string(), target.string(), "updater"))
                                state.SkipWithError(err.text().c_str());
                        }));
    }
    // bytes written into the installation folder
    report(state, static_cast<std::int64_t>(kFiles * kFileSize), peak);
}

// Runs a tool to its end. Its memory is not measured: a spawned child
// inherits our high-water mark, so its figure would say nothing.
void runTool(benchmark::State& state, std::vector<std::string> args) {
    // These pointers lead into the strings of args, which is held by value and outlives the spawn.
    // The list must end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) state.SkipWithError("no tool");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit code means something only after a normal exit, so a tool killed by a signal is
    // caught by the first test.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError((args[0] + " failed").c_str());
}

void CurlDownload(benchmark::State& state) {
    Setup& s = setup();
    fs::path out = s.dir / "curl.zip";
    for (auto _ : state) runTool(state, {"curl", "-sS", "-o", out.string(), s.url});
    fs::remove(out);
    report(state, static_cast<std::int64_t>(fs::file_size(s.package)), 0);
}

void UnzipTool(benchmark::State& state) {
    Setup& s = setup();
    fs::path target = s.dir / "unzip";
    fs::create_directories(target);
    // -o overwrites without asking; the second round would otherwise meet existing files and
    // prompt.
    for (auto _ : state) runTool(state, {"unzip", "-q", "-o", s.package.string(), "-d", target.string()});
    report(state, static_cast<std::int64_t>(kFiles * kFileSize), 0);
}

// Real time is needed for all five: the work of the server and the spawned tools does not show in
// this process's CPU time.
BENCHMARK(Download)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(SignatureCheck)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Unpack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(UnzipTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
