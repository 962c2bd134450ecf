// Round trips over /db on the real server: "SELECT 1" and a 1,000-row select
// on 1, 16, 64 and 256 connections (one database each), beside the floor: the
// same frames on as many connections to a bare Beast echo server. And "open +
// first query" of a password-protected database, the first time in the
// process (the slow password check) and again (goals: under 300 ms and under
// 5 ms). SelectOneWithoutServer and Rows1000WithoutServer read the same as
// reply text with no server: the database share of a round trip. At the end
// the goals are printed beside the figures of the run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/server/registry.h"
#include "core/services/database/database_service.h"
#include "core/services/database/db.h"
#include "core/services/database/db_auth.h"
#include "../ws/echo_server.h"
#include "tests/support/core_init.h"
#include "tests/support/ws_client.h"

using test::WsClient;

namespace {

constexpr int maxClients = 256;

unsigned short port() {
    static const unsigned short p = [] {
        test::initCore();
        char tmpl[] = "/tmp/bench-db-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        core::dbRoot = std::string(tmpl) + "/";
        std::atexit([] { std::filesystem::remove_all(core::dbRoot); });
        core::log.SetLevel(logger::LogLevel::Warn);
        core::RegisterDBService();
        // Pages wait idle while later stages make theirs (a slow password check each).
        using std::chrono::minutes, std::chrono::seconds;
        service::SetServerTimeouts(seconds(15), seconds(15), minutes(30), seconds(15));
        if (service::ListenAndServe(":0")) std::abort();
        // Before the pages and the folder go: the server's threads would still use them.
        std::atexit([] {
            service::Shutdown();
            core::DropDBClients();
        });
        return service::ServingPort();
    }();
    return p;
}

// One page per thread, kept across the benchmark's repeated runs so that its
// database stays registered to it.
struct Page {
    explicit Page(int i) : name("b" + std::to_string(i)), ws(port(), "/db") {
        frame("open", R"~("pwd":"pw")~");
        frame("exec", R"~("querys":["CREATE TABLE IF NOT EXISTS r(id INTEGER, name TEXT, v REAL, note VARCHAR(20))",)~"
                      R"~("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 1000) )~"
                      R"~(INSERT INTO r SELECT n, 'name ' || n, n / 7.0, 'note' FROM s WHERE NOT EXISTS (SELECT 1 FROM r)"])~");
        frame("query", R"~("query":"SELECT 1")~");  // pays the one slow password check
    }
    std::string frame(const char* cmd, const char* body) {
        return ws.call(std::string(R"~({"id":"1","cmd":")~") + cmd + R"~(","name":")~" + name + "\"," + body + "}");
    }
    std::string name;
    WsClient ws;
};

Page& page(int i) {
    static std::mutex lock;
    static std::unique_ptr<Page> pages[maxClients];
    std::lock_guard g(lock);
    if (!pages[i]) pages[i] = std::make_unique<Page>(i);
    return *pages[i];
}

void roundTrips(benchmark::State& state, const char* cmd, const char* body, bool ownName, std::size_t minReply) {
    Page& p = page(state.thread_index());
    // A frame for a name the page has not opened is answered with a refusal.
    const std::string frame = std::string(R"~({"id":"1","cmd":")~") + cmd + R"~(","name":")~" +
                              (ownName ? p.name : "unopened") + "\"," + body + "}";
    for (auto _ : state) {
        auto reply = p.ws.call(frame);
        if (reply.size() < minReply || (ownName && reply.find("\"status\":true") == std::string::npos)) {
            state.SkipWithError(reply.c_str());
            break;
        }
    }
    state.counters["round_trips/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor: the "SELECT 1" frame echoed back by a bare server.
void EchoFloor(benchmark::State& state) {
    static std::mutex lock;
    static std::unique_ptr<WsClient> clients[maxClients];
    WsClient* ws;
    {
        std::lock_guard g(lock);
        auto& c = clients[state.thread_index()];
        if (!c) c = std::make_unique<WsClient>(bench::echoServerPort(), "/");
        ws = c.get();
    }
    const std::string frame = R"~({"id":"1","cmd":"query","name":"b0","query":"SELECT 1"})~";
    for (auto _ : state) {
        if (ws->call(frame) != frame) {
            state.SkipWithError("echo lost");
            break;
        }
    }
    state.counters["round_trips/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void SelectOne(benchmark::State& state) { roundTrips(state, "query", R"~("query":"SELECT 1")~", true, 30); }
void Select1000Rows(benchmark::State& state) { roundTrips(state, "query", R"~("query":"SELECT * FROM r")~", true, 50000); }
// Frames that reach no database: what the server and the frames cost alone,
// answered on the I/O thread (a query's refusal) and on the page's worker (a close).
void QueryUnopened(benchmark::State& state) { roundTrips(state, "query", R"~("query":"SELECT 1")~", false, 20); }
void CloseUnopened(benchmark::State& state) { roundTrips(state, "close", R"~("x":0)~", false, 20); }

// "SELECT 1" and the same 1,000 rows read as the reply's text without the
// server, as the I/O thread reads them: what the database part of a round
// trip costs.
void withoutServer(benchmark::State& state, const char* sql, std::size_t minText) {
    page(0);
    core::DB d;
    d.Open("b0", "pw");
    d.keep = true;
    if (d.QueryJSON(sql).err) std::abort();  // opens and logs in
    for (auto _ : state) {
        auto [text, err] = d.QueryJSON(sql, {}, core::Mode::quick);
        if (err || text.size() < minText) {
            state.SkipWithError(err ? err.text().c_str() : "short");
            break;
        }
    }
}
void SelectOneWithoutServer(benchmark::State& state) { withoutServer(state, "SELECT 1", 7); }
void Rows1000WithoutServer(benchmark::State& state) { withoutServer(state, "SELECT * FROM r", 50000); }
BENCHMARK(SelectOneWithoutServer)->Unit(benchmark::kMicrosecond);
BENCHMARK(Rows1000WithoutServer)->Unit(benchmark::kMicrosecond);

// A protected file with a table, made once; "first time" makes the process
// forget its login before each round.
const std::string& protectedSeed() {
    static const std::string path = [] {
        port();
        core::DB seed;
        seed.Open("protected", "a long password");
        if (seed.Exec("CREATE TABLE IF NOT EXISTS t(a); INSERT INTO t VALUES(1)").err) std::abort();
        return seed.Path;
    }();
    return path;
}

void openAndFirstQuery(benchmark::State& state, bool firstTime) {
    const std::string& seed = protectedSeed();
    WsClient ws(port(), "/db");
    const std::string name = "protected";
    for (auto _ : state) {
        if (firstTime) {
            state.PauseTiming();
            core::forgetLogins(seed);
            state.ResumeTiming();
        }
        auto opened = ws.call(R"~({"id":"1","cmd":"open","pwd":"a long password","name":")~" + name + "\"}");
        auto rows = ws.call(R"~({"id":"2","cmd":"query","query":"SELECT a FROM t","name":")~" + name + "\"}");
        auto closed = ws.call(R"~({"id":"3","cmd":"close","name":")~" + name + "\"}");
        if (rows.find(R"~("data":[{"a":1}])~") == std::string::npos || opened.find("true") == std::string::npos ||
            closed.find("true") == std::string::npos) {
            state.SkipWithError((opened + rows + closed).c_str());
            break;
        }
    }
}

void OpenAndFirstQueryFirstTime(benchmark::State& state) { openAndFirstQuery(state, true); }
void OpenAndFirstQueryAgain(benchmark::State& state) { openAndFirstQuery(state, false); }

BENCHMARK(OpenAndFirstQueryFirstTime)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenAndFirstQueryAgain)->Unit(benchmark::kMillisecond)->UseRealTime();
// Long enough that the start and the last stragglers of 256 threads on a few
// cores weigh little: at the default half second the figure at 256 moved by a
// tenth between runs.
constexpr double scalingSeconds = 3;
BENCHMARK(EchoFloor)->Threads(1)->Threads(16)->Threads(64)->Threads(maxClients)->UseRealTime()->MinTime(scalingSeconds);
BENCHMARK(SelectOne)->Threads(1)->Threads(16)->Threads(64)->Threads(maxClients)->UseRealTime()->MinTime(scalingSeconds);
BENCHMARK(Select1000Rows)->Threads(1)->Threads(16)->Threads(64)->Threads(maxClients)->UseRealTime()->MinTime(scalingSeconds);
BENCHMARK(QueryUnopened)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(CloseUnopened)->Threads(1)->Threads(16)->UseRealTime();

// The console's lines, then the goals beside what this run measured.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    GoalReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            auto it = r.counters.find("round_trips/s");
            if (it != r.counters.end() && !r.error_occurred) rates[r.benchmark_name()] = it->second;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // by name and thread count, whatever options the name carries between them
        auto rate = [&](const std::string& name, int threads) {
            const std::string tail = "/threads:" + std::to_string(threads);
            for (const auto& [run, r] : rates)
                if (run.starts_with(name + "/") && run.ends_with(tail)) return double(r);
            return 0.0;
        };
        if (double floor = rate("EchoFloor", 1), one = rate("SelectOne", 1); floor > 0 && one > 0)
            std::printf("goal: SelectOne at 1 connection >= 0.85 x the echo floor: %.0f/s / %.0f/s = %.2f\n", one, floor,
                        one / floor);
        // the floor's own ratio: what the machine and the 256 client threads allow
        const double floorScaling = rate("EchoFloor", 64) > 0 ? rate("EchoFloor", maxClients) / rate("EchoFloor", 64) : 0;
        for (const char* name : {"SelectOne", "Select1000Rows"})
            if (double at64 = rate(name, 64), at256 = rate(name, maxClients); at64 > 0 && at256 > 0)
                std::printf("goal: %s at 256 connections >= at 64: %.0f/s / %.0f/s = %.2f (the echo floor: %.2f)\n", name,
                            at256, at64, at256 / at64, floorScaling);
        if (double rows = rate("Select1000Rows", 1); rows > 0)
            std::printf("goal: Select1000Rows at 1 connection >= 2 x the /db before held connections: %.0f/s here "
                        "(run that build's bench-db beside this one)\n", rows);
    }

private:
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
