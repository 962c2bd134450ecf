// 1,000 and 10,000 participants signing in across 4 simulated scanners, end
// to end: FIFO line -> scanner set -> sign-in task -> database -> push to the
// page and the prompt to the scanner. A sign-in is done once the page has its
// push and the participant has heard his prompt; the rate of the first and of
// the last tenth of those tells whether a sign-in costs more as the meeting
// fills. (The pushes alone run ahead of the prompts at the start, by the scans
// the station reads ahead of its scanners' device pauses, and their tenths are
// shown beside.) The file syncs per sign-in tell how many
// sign-ins a commit carries. And the sign list of 50,000 signs: "sign get",
// the list export and the file export, served by a tessera-core of its own,
// with its peak resident memory, the time until the reply's last byte has come
// (read raw) and, beside it, SQLite alone on the same rows. Each label says
// what the figure is held against and whether it holds.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "core/api/core.h"
#include "core/server/registry.h"
#include "core/services/database/db.h"
#include "core/services/database/own_databases.h"
#include "core/services/station/settings.h"
#include "core/services/station/sign_code.h"
#include "jdoc/container.h"
#include "platform/hid.h"
#include "tests/support/core_init.h"
#include "tests/support/program.h"
#include "tests/support/ws_client.h"

namespace fs = std::filesystem;

namespace {

constexpr int scanners = 4;
constexpr int pipeBytes = 4096;  // what a scanner's FIFO holds: about 16 codes
std::atomic<int> voice1{0};
std::atomic<long> syncs{0};
std::mutex promptedLock;
std::vector<std::chrono::steady_clock::time_point> prompted;  // when each prompt reached its scanner
int prompts() {
    std::lock_guard l(promptedLock);
    return static_cast<int>(prompted.size());
}

// The goals the figures are held against.
constexpr double signInsPerSecond = 1000;  // overall, at rateGoalAt participants
constexpr int rateGoalAt = 10000;
constexpr double lastOverFirst = 0.9;      // the last tenth's rate against the first's
constexpr double signGetMs = 100;          // 50,000 signs
constexpr double exportPeakMiB = 64;

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

// The file syncs of the whole process, SQLite's among them, counted on their
// way to the C library.
extern "C" int fdatasync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    ++syncs;
    return real(fd);
}
extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    ++syncs;
    return real(fd);
}

namespace {

// The station on a server of its own with its scanners' FIFOs in a folder of
// its own, made once; the folder is removed at exit.
const fs::path& station() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("bench-station-" + std::to_string(::getpid()));
        test::initCore();
        fs::create_directories(d / "caches");
        core::dbRoot = (d / "caches").string() + "/";
        fs::current_path(d);  // ./export lands here, and goes with it
        logger::log.SetLevel(logger::LogLevel::Error);
        platform::hid::setNoticeSink([](const std::string& s) {
            if (s.find("voice ") == std::string::npos) return;
            {
                std::lock_guard l(promptedLock);
                prompted.push_back(std::chrono::steady_clock::now());
            }
            if (s.find("voice 1") != std::string::npos) ++voice1;
        });
        std::string pipes;
        for (int i = 0; i < scanners; ++i) pipes += (i ? ":" : "") + (d / ("s" + std::to_string(i))).string();
        ::setenv("TESSERA_SIM_SCANNER", pipes.c_str(), 1);
        coreOfflineScannerServer(1);
        if (service::ListenAndServe(":0")) std::abort();
        // Not through station(): its path is gone by the time exit handlers run.
        static const fs::path& removed = *new fs::path(d);
        std::atexit([] { fs::remove_all(removed); });
        return d;
    }();
    return dir;
}

void SignIns(benchmark::State& state) {
    const int participants = static_cast<int>(state.range(0));
    const fs::path& dir = station();
    // The tenths of every run together: a tenth of a small meeting holds a
    // commit or two, and which of them falls into it would set its rate.
    struct Tenths {
        double first = 0, last = 0, count = 0;  // seconds of the first and last tenths; sign-ins in each
        void add(const std::vector<std::chrono::steady_clock::time_point>& at, std::chrono::steady_clock::time_point begin) {
            const std::size_t tenth = at.size() / 10;
            if (tenth < 2) return;
            auto took = [&](std::size_t from) {
                return std::chrono::duration<double>(at[from + tenth - 1] - (from ? at[from - 1] : begin)).count();
            };
            first += took(0);
            last += took(at.size() - tenth);
            count += double(tenth);
        }
        double lastOverFirst() const { return first / last; }  // same count in each: the rates' ratio
    } done, pushed;
    bool whole = true;
    std::string rateLabel;
    static int meetings = 0;  // names are unique

    for (auto _ : state) {
        test::WsClient ws;
        ws.connect(service::ServingPort(), "/offscan");
        auto ask = [&](const std::string& frame) {
            ws.send(frame);
            for (;;) {
                auto m = ws.read();
                if (!m || m->find("\"id\":\"b\"") != std::string::npos) return m.value_or("");
            }
        };
        ask(R"({"id":"b","cmd":"init"})");
        auto created = ask(R"({"id":"b","cmd":"meeting","act":"create","param":["bench )" + std::to_string(participants) + " " + std::to_string(std::time(nullptr)) + " " + std::to_string(++meetings) + R"("]})");
        auto mid = jdoc::MustParseJSON(created).MustGetInt64({"LastInsertId"});
        ask(R"({"id":"b","cmd":"start","meeting":)" + std::to_string(mid) + R"(,"dur":"1h"})");

        std::vector<std::string> codes;
        for (int i = 0; i < participants; ++i) {
            auto record = "p" + std::to_string(i) + "|01|id" + std::to_string(i) + "|dev" + std::to_string(i) + "|t|" +
                          std::to_string(13000000000LL + i) + "|u" + std::to_string(i) + "|" + std::to_string(std::time(nullptr));
            codes.push_back(core::EncodeCode(record, core::settings().codeAlphabet).value + "\n");
        }
        voice1 = 0;
        {
            std::lock_guard l(promptedLock);
            prompted.clear();
        }
        const long syncsBefore = syncs;
        auto begin = std::chrono::steady_clock::now();
        std::vector<std::chrono::steady_clock::time_point> arrived;
        std::vector<std::thread> feeders;
        // A line of equal length at each scanner. A scanner tells one
        // sign-in per device pause, which bounds the station's rate: with one
        // line shared out to whichever scanner had room, the last few dozen
        // fell to one scanner, alone at a quarter of the rate.
        for (int s = 0; s < scanners; ++s)
            feeders.emplace_back([&, s] {
                int fd = ::open((dir / ("s" + std::to_string(s))).c_str(), O_WRONLY);
                ::fcntl(fd, F_SETPIPE_SZ, pipeBytes);
                for (int i = s; i < participants; i += scanners)
                    if (::write(fd, codes[i].data(), codes[i].size()) < 0) break;
                ::close(fd);
            });
        std::set<std::string> signed_;
        int pushes = 0, failures = 0;
        while (pushes < participants) {
            auto m = ws.read(std::chrono::seconds(10));
            if (!m) break;
            ++pushes;
            arrived.push_back(std::chrono::steady_clock::now());
            auto p = jdoc::MustParseJSON(*m);
            if (!p.MustGetBool({"status"})) {
                ++failures;
                continue;
            }
            signed_.insert(p.Search({"data"}).Index(0).MustGetString({"name"}));
        }
        const double syncsPerSignIn = double(syncs - syncsBefore) / participants;
        for (auto& f : feeders) f.join();
        for (int i = 0; i < 100 && prompts() < participants; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto rows = jdoc::MustParseJSON(ask(R"({"id":"b","cmd":"sign","act":"get","param":[)" + std::to_string(mid) + "]}"));
        ask(R"({"id":"b","cmd":"stop"})");
        ws.close();  // a cut connection would log an error among the figures

        state.counters["recorded"] = rows.Search({"data"}).ArrayCount().value;
        state.counters["distinct_pushed"] = static_cast<double>(signed_.size());
        state.counters["failures"] = failures;
        state.counters["prompt1"] = voice1.load();
        state.counters["prompts"] = prompts();
        state.counters["syncs_per_signin"] = syncsPerSignIn;
        // The k-th sign-in is done when k pushes and k prompts have come.
        std::vector<std::chrono::steady_clock::time_point> doneAt;
        {
            std::lock_guard l(promptedLock);
            for (std::size_t k = 0; k < std::min(arrived.size(), prompted.size()); ++k)
                doneAt.push_back(std::max(arrived[k], prompted[k]));
        }
        done.add(doneAt, begin);
        pushed.add(arrived, begin);
        const double seconds = std::chrono::duration<double>((doneAt.empty() ? begin : doneAt.back()) - begin).count();
        state.counters["signins_per_s"] = participants / seconds;
        whole = whole && int(signed_.size()) == participants && failures == 0 && prompts() == participants &&
                voice1 == participants && doneAt.size() / 10 > 1;
        // The rate is held to its goal at the full meeting only: a short run is mostly its start.
        rateLabel = participants >= rateGoalAt
                        ? fmt::format("goal >= {:.0f}/s: {} ({:.0f}/s)", signInsPerSecond,
                                      verdict(participants / seconds >= signInsPerSecond), participants / seconds)
                        : fmt::format("{:.0f}/s (its goal is at {})", participants / seconds, rateGoalAt);
    }
    if (done.count == 0) return;
    state.counters["first_tenth_per_s"] = done.count / done.first;
    state.counters["last_tenth_per_s"] = done.count / done.last;
    state.counters["last_over_first"] = done.lastOverFirst();
    state.counters["pushes_last_over_first"] = pushed.lastOverFirst();
    state.SetLabel(fmt::format("{}; last/first done >= {}: {} ({:.2f} over {} runs; the pushes alone {:.2f}); each signed "
                               "in and prompted once: {}",
                               rateLabel, lastOverFirst, verdict(done.lastOverFirst() >= lastOverFirst),
                               done.lastOverFirst(), state.iterations(), pushed.lastOverFirst(), verdict(whole)));
}
// tessera-core serving the station from a folder of its own (its program,
// caches/ and export/), so that the memory figures are the core's alone and
// the bench's client shares no CPU time with it.
struct StationCore {
    fs::path dir = fs::temp_directory_path() / ("bench-station-core-" + std::to_string(::getpid()));
    std::unique_ptr<test::Program> program;
    std::thread drain;
    unsigned short port = 0;

    StationCore() {
        fs::create_directories(dir / "caches");
        std::error_code ec;
        fs::create_hard_link(TESSERA_CORE_BIN, dir / "tessera-core", ec);
        if (ec) fs::copy_file(TESSERA_CORE_BIN, dir / "tessera-core");
        const fs::path before = fs::current_path();
        fs::current_path(dir);  // its logs/ and export/ land here
        program = std::make_unique<test::Program>(std::vector<std::string>{"--port=:0", "--offscan=1"},
                                                  (dir / "tessera-core").string());
        fs::current_path(before);
        port = test::listeningPort(*program);
        // Its console log must not fill the pipe and hold the core up.
        drain = std::thread([p = program.get()] {
            while (!p->line().empty()) {
            }
        });
    }
    ~StationCore() {
        program->signal(SIGTERM);
        program->wait();
        drain.join();
        fs::remove_all(dir);
    }
    // A line of /proc/PID/status ("VmHWM:", "VmRSS:") in MiB.
    double statusMiB(const std::string& field) const {
        std::ifstream status("/proc/" + std::to_string(program->pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024;
        return 0;
    }
    // CPU time of all its threads so far, in ms.
    double cpuMs() const {
        double ns = 0;
        for (auto& task : fs::directory_iterator("/proc/" + std::to_string(program->pid()) + "/task")) {
            std::ifstream stat(task.path() / "schedstat");
            double onCpu = 0;
            if (stat >> onCpu) ns += onCpu;
        }
        return ns / 1e6;
    }
    void resetPeak() const { std::ofstream("/proc/" + std::to_string(program->pid()) + "/clear_refs") << "5"; }
};

StationCore& stationCore() {
    static StationCore& c = *new StationCore;  // ended by the exit handler, before the statics go
    static const bool ends = [] { return std::atexit([] { delete &stationCore(); }) == 0; }();
    (void)ends;
    return c;
}

// A meeting of 50,000 signs, half of them signed off, made once in the
// core's file; its id.
std::int64_t bigMeeting() {
    static const std::int64_t id = [] {
        auto& core = stationCore();
        test::WsClient ws(core.port, "/offscan");
        ws.call(R"({"id":"b","cmd":"init"})");
        auto made = jdoc::MustParseJSON(ws.call(R"({"id":"b","cmd":"meeting","act":"create","param":["50,000"]})"));
        auto mid = made.MustGetInt64({"LastInsertId"});
        // The core's file, from here: dbRoot is the in-process station's.
        const std::string kept = std::exchange(core::dbRoot, (core.dir / "caches").string() + "/");
        core::DB db;
        db.Open(std::string(core::stationDatabase), core::settings().signDbPassword);
        auto filled = db.ExecParam(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)"
            " INSERT INTO signs (meeting, name, device_id, phone, tenant, user_id, id_card, card_type, sign_off)"
            " SELECT ?, '参会者' || i, 'device-' || i, '139' || (10000000 + i), '某单位', 'u' || i, '11010119900101' || i, '01',"
            " CASE WHEN i % 2 = 0 THEN strftime('%Y-%m-%dT%H:%M:%SZ', 'now', 'localtime') END FROM n",
            {mid});
        core::dbRoot = kept;
        if (filled.err) std::abort();
        ws.close();
        return mid;
    }();
    return id;
}

// The reply to a frame as bytes off the socket: frame headers taken apart,
// payloads counted and dropped, never parsed or checked as UTF-8, so that the
// time is the core's reply and not a client's reading. The payload's first
// bytes go to head.
std::size_t rawReply(test::WsClient& ws, const std::string& frame, std::string& head) {
    ws.send(frame);
    auto& socket = ws.ws.next_layer();
    static std::vector<char> sink(1 << 20);
    std::size_t total = 0;
    head.clear();
    for (bool fin = false; !fin;) {
        unsigned char h[10];
        boost::asio::read(socket, boost::asio::buffer(h, 2));
        fin = h[0] & 0x80;
        std::uint64_t length = h[1] & 0x7F;
        if (length >= 126) {
            const std::size_t n = length == 126 ? 2 : 8;
            boost::asio::read(socket, boost::asio::buffer(h + 2, n));
            length = 0;
            for (std::size_t i = 0; i < n; ++i) length = length << 8 | h[2 + i];
        }
        for (std::uint64_t left = length; left > 0;) {
            std::size_t got = socket.read_some(boost::asio::buffer(sink.data(), std::min<std::uint64_t>(left, sink.size())));
            if (head.size() < 64) head.append(sink.data(), std::min<std::size_t>(got, 64 - head.size()));
            left -= got;
        }
        total += length;
    }
    return total;
}

// The floor of "sign get": SQLite alone stepping the same statement on the
// core's file and reading every value as the reply does, in ms.
double sqliteFloorMs(std::int64_t mid) {
    const auto path = (stationCore().dir / "caches" / "brickHollow.cache").string();
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    auto start = std::chrono::steady_clock::now();
    std::size_t bytes = 0;
    if (sqlite3_prepare_v2(db, "SELECT * FROM signs WHERE meeting = ?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, mid);
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int i = 0, n = sqlite3_column_count(st); i < n; ++i)
                switch (sqlite3_column_type(st, i)) {
                case SQLITE_NULL: break;
                case SQLITE_INTEGER: bytes += sqlite3_column_int64(st, i) != 0; break;
                default:
                    sqlite3_column_text(st, i);
                    bytes += sqlite3_column_bytes(st, i);
                }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    sqlite3_finalize(st);
    sqlite3_close(db);
    return bytes ? ms : 0;
}

// One command over /offscan on the 50,000 signs in the core's own process:
// the time until the reply's last byte has come, its size, and the core's
// peak resident memory while it ran, reset before each.
void onBigMeeting(benchmark::State& state, const std::string& cmd, std::size_t minReply) {
    const auto mid = std::to_string(bigMeeting());
    auto& core = stationCore();
    test::WsClient ws(core.port, "/offscan");
    const std::string frame = R"({"id":"b",)" + cmd + mid + (cmd.find('[') != std::string::npos ? "]}" : "}");
    std::size_t bytes = 0;
    double peak = 0, before = 0;
    std::vector<double> ms, cpu, floor;
    std::string head;
    for (auto _ : state) {
        state.PauseTiming();
        core.resetPeak();
        before = std::max(before, core.statusMiB("VmRSS:"));
        state.ResumeTiming();
        const double cpuBefore = core.cpuMs();
        auto start = std::chrono::steady_clock::now();
        bytes = rawReply(ws, frame, head);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cpu.push_back(core.cpuMs() - cpuBefore);
        state.PauseTiming();
        floor.push_back(sqliteFloorMs(std::stoll(mid)));
        state.ResumeTiming();
        peak = std::max(peak, core.statusMiB("VmHWM:"));
        state.PauseTiming();
        fs::remove_all(core.dir / "export");  // 27 MB a file
        state.ResumeTiming();
        if (bytes < minReply || head.find("\"status\":false") != std::string::npos) {
            state.SkipWithError(head.c_str());
            break;
        }
    }
    ws.close();
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    state.counters["core_peak_rss_MiB"] = peak;
    state.counters["core_rss_before_MiB"] = before;
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::sort(floor.begin(), floor.end());
    const double median = ms[ms.size() / 2];
    state.counters["median_ms"] = median;
    // what the reply cost the core, which a loaded machine stretches less than the time
    state.counters["core_cpu_ms"] = cpu[cpu.size() / 2];
    state.counters["sqlite_floor_ms"] = floor[floor.size() / 2];
    if (cmd.find("\"sign\"") != std::string::npos)
        state.SetLabel(fmt::format("goal < {:.0f} ms: {} (median {:.0f} ms to the reply's last byte, read raw; "
                                   "core CPU {:.0f} ms; SQLite alone on the rows {:.0f} ms)",
                                   signGetMs, verdict(median < signGetMs), median, cpu[cpu.size() / 2],
                                   floor[floor.size() / 2]));
    else
        state.SetLabel(fmt::format("goal: core's peak < {:.0f} MiB: {} ({:.0f} MiB, tessera-core alone)", exportPeakMiB,
                                   verdict(peak < exportPeakMiB), peak));
}

void SignGet50000(benchmark::State& state) { onBigMeeting(state, R"("cmd":"sign","act":"get","param":[)", 10'000'000); }
void ExportList50000(benchmark::State& state) { onBigMeeting(state, R"("cmd":"export","act":"bin","param":)", 10'000'000); }
void ExportFile50000(benchmark::State& state) { onBigMeeting(state, R"("cmd":"export","act":"file","param":)", 20); }

BENCHMARK(SignGet50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ExportList50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ExportFile50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(SignIns)->Arg(1000)->Iterations(8)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(SignIns)->Arg(10000)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
