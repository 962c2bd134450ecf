// The spreadsheet export of a meeting with 10,000 signs through the real
// /offscan command: time of the export and the process's peak resident memory
// (goal: under 1 s and under 64 MB). The signs are put straight into the
// station's database, so that only the export is measured.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/api/core.h"
#include "core/server/registry.h"
#include "core/services/database/db.h"
#include "core/services/database/own_databases.h"
#include "core/services/station/settings.h"
#include "jdoc/container.h"
#include "tests/support/core_init.h"
#include "tests/support/ws_client.h"

namespace fs = std::filesystem;

namespace {

// Measures one spreadsheet export as a client sees it. It starts the server inside this process,
// creates a meeting over the /offscan WebSocket, fills the signs table with one SQL statement,
// then times an excel request from sending it to having the answer parsed. The process works in a
// temporary folder named after its pid, which it leaves and deletes after the loop.
void ExcelExport(benchmark::State& state) {
    const int signs = 10000;
    auto dir = fs::temp_directory_path() / ("bench-xlsx-" + std::to_string(::getpid()));
    fs::create_directories(dir / "caches");
    fs::current_path(dir);
    test::initCore();
    core::dbRoot = (dir / "caches").string() + "/";
    logger::log.SetLevel(logger::LogLevel::Error);
    coreOfflineScannerServer(1);
    if (service::ListenAndServe(":0")) return state.SkipWithError("no server");

    test::WsClient ws;
    ws.connect(service::ServingPort(), "/offscan");
    // Reads on past other messages until one carries id b. The match is on the exact text, so it
    // relies on the server writing no space after the colon. A read that brings nothing ends the
    // wait too and yields an empty object.
    auto ask = [&](const std::string& frame) {
        ws.send(frame);
        for (;;) {
            auto m = ws.read(std::chrono::seconds(30));
            if (!m || m->find("\"id\":\"b\"") != std::string::npos) return jdoc::MustParseJSON(m.value_or("{}"));
        }
    };
    ask(R"({"id":"b","cmd":"init"})");
    auto mid = ask(R"({"id":"b","cmd":"meeting","act":"create","param":["大会"]})").MustGetInt64({"LastInsertId"});
    core::DB db;
    if (db.Open(std::string(core::stationDatabase), core::settings().signDbPassword)) return state.SkipWithError("no db");
    // every third participant has left; names in several scripts, some formula-like
    auto filled = db.ExecParam(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
        " INSERT INTO signs (meeting, name, device_id, phone, tenant, user_id, id_card, card_type, sign_off)"
        " SELECT ?, CASE i % 4 WHEN 0 THEN '张三' WHEN 1 THEN 'Zoë Ångström' WHEN 2 THEN '🎉 Émilie' ELSE '=SUM(A1)' END || i,"
        " 'dev' || i, '138' || printf('%08d', i), '单位' || (i % 50), 'u' || i, '110101' || i, '01',"
        " CASE WHEN i % 3 = 0 THEN '2026-12-21T10:00:00Z' END FROM n",
        {std::int64_t(signs), mid});
    // Row 12, for example, is named 张三12 (12 % 4 is 0), has phone 13800000012, and has a sign-off
    // time because 12 % 3 is 0.
    if (filled.err) return state.SkipWithError(filled.err.text().c_str());

    for (auto _ : state) {
        auto begin = std::chrono::steady_clock::now();
        auto r = ask(R"({"id":"b","cmd":"excel","param":)" + std::to_string(mid) + "}");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        auto file = r.GetString({"file"});
        if (file.err) return state.SkipWithError(r.Bytes().c_str());
        // UseManualTime makes this the reported time, so the size lookup and the deletion below do
        // not count.
        state.SetIterationTime(seconds);
        state.counters["file_kB"] = fs::file_size(file.value) / 1024.0;
        fs::remove(file.value);
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["signs"] = signs;
    // Linux gives ru_maxrss in KiB. It is the peak since the process started, so filling the table
    // is included.
    state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
}
BENCHMARK(ExcelExport)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
