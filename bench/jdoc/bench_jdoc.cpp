// Reading and writing the documents the core handles, side by side with
// nlohmann::json on the same bytes, and reading beside simdjson's DOM parser
// (its parser kept between documents, as it is meant to be used). Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true so
// that the peers share the machine's moods; the end of the output compares
// jdoc with its peers against the goals, on medians where there are some.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "jdoc/container.h"

namespace {

std::string commandFrame() {
    return R"({"id":"1703030303123456789","cmd":"query","name":"orders","pwd":"s3cret",)"
           R"("query":"SELECT id, name, price FROM orders WHERE status = ? AND placed > ?","args":["open",1700000000]})";
}

// About 1 MiB: 5,000 row objects with texts, numbers and nulls.
std::string databaseResult() {
    std::string s = R"({"data":[)";
    for (int i = 0; i < 5000; ++i) {
        if (i) s += ',';
        s += R"({"id":)" + std::to_string(i) + R"(,"name":"customer number )" + std::to_string(i * 7919 % 100000) +
             R"(","city":"Zürich <depot>","price":)" + std::to_string(i * 0.25 + 0.1) +
             R"(,"qty":)" + std::to_string(i % 17) + R"(,"note":null,"paid":)" + (i % 3 ? "true" : "false") +
             R"(,"memo":"line one\nline two \"quoted\"","ratio":)" + std::to_string(1.0 / (i + 3)) +
             R"(,"updated":"2024-03-09T07:05:02Z","tag":)" + (i % 5 ? "null" : "\"vip\"") + "}";
    }
    s += R"(],"id":"8","status":true})";
    return s;
}

// 900 levels of objects and arrays, each level with a few scalars.
std::string deepDocument() {
    std::string s;
    const int depth = 900;
    for (int i = 0; i < depth; ++i) s += i % 2 ? R"([1.5,"x",)" : R"({"k":"v","n":)" + std::to_string(i) + R"(,"c":)";
    s += "null";
    for (int i = depth - 1; i >= 0; --i) s += i % 2 ? "]" : "}";
    return s;
}

const std::string& document(int which) {
    static const std::string docs[] = {commandFrame(), databaseResult(), deepDocument()};
    return docs[which];
}

const char* kNames[] = {"frame", "dbresult", "deep"};

void setup(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(kNames[state.range(0)]);
}

void ParseJdoc(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto r = jdoc::ParseJSON(text);
        if (r.err) state.SkipWithError(r.err.text().c_str());
        benchmark::DoNotOptimize(r);
    }
    setup(state, text);
}

void ParseNlohmann(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    setup(state, text);
}

void ParseSimdjson(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (auto err = parser.parse(padded).get(root)) state.SkipWithError(simdjson::error_message(err));
        benchmark::DoNotOptimize(root);
    }
    setup(state, text);
}

void WriteJdoc(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    auto c = jdoc::MustParseJSON(text);
    for (auto _ : state) {
        auto out = c.Bytes();
        benchmark::DoNotOptimize(out);
    }
    setup(state, text);
}

void WriteNlohmann(benchmark::State& state) {
    const std::string& text = document(static_cast<int>(state.range(0)));
    auto j = nlohmann::json::parse(text);
    for (auto _ : state) {
        auto out = j.dump();
        benchmark::DoNotOptimize(out);
    }
    setup(state, text);
}

}  // namespace

BENCHMARK(ParseJdoc)->DenseRange(0, 2);
BENCHMARK(ParseNlohmann)->DenseRange(0, 2);
BENCHMARK(ParseSimdjson)->DenseRange(0, 2);
BENCHMARK(WriteJdoc)->DenseRange(0, 2);
BENCHMARK(WriteNlohmann)->DenseRange(0, 2);

namespace {

// Every parse and write at least this many times nlohmann's speed, and the
// 1 MiB parse within this many times simdjson's wall time.
constexpr double kOverNlohmann = 2.5, kOfSimdjson = 4.0;

// The console's table, then jdoc's wall times against its peers' and the goals.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Iteration) single_[name].push_back(r.GetAdjustedRealTime());
            else if (r.aggregate_name == "median") median_[name] = r.GetAdjustedRealTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nGoals (wall time; the median of the repetitions where there are several):\n");
        for (const char* op : {"Parse", "Write"}) {
            for (int i = 0; i < 3; ++i) {
                const std::string arg = "/" + std::to_string(i);
                const double jdoc = time(op + std::string("Jdoc") + arg), peer = time(op + std::string("Nlohmann") + arg);
                if (jdoc > 0 && peer > 0) {
                    const double x = peer / jdoc;
                    std::printf("  %s %-8s jdoc %12.0f ns  nlohmann %12.0f ns  %5.2fx nlohmann's speed (goal >= %.1fx)  %s\n",
                                op, kNames[i], jdoc, peer, x, kOverNlohmann, x >= kOverNlohmann ? "met" : "MISSED");
                }
            }
        }
        const double jdoc = time("ParseJdoc/1"), simd = time("ParseSimdjson/1");
        if (jdoc > 0 && simd > 0) {
            const double x = jdoc / simd;
            std::printf("  Parse %-8s jdoc %12.0f ns  simdjson %12.0f ns  %5.2fx simdjson's time (goal <= %.1fx)  %s\n",
                        kNames[1], jdoc, simd, x, kOfSimdjson, x <= kOfSimdjson ? "met" : "MISSED");
        }
    }

private:
    // The median when repetitions gave one, else the middle of the single runs; 0 when not run.
    double time(const std::string& name) const {
        if (auto m = median_.find(name); m != median_.end()) return m->second;
        auto s = single_.find(name);
        if (s == single_.end()) return 0;
        std::vector<double> t = s->second;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }

    std::map<std::string, std::vector<double>> single_;
    std::map<std::string, double> median_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
