// 1,000 participants signing in across 4 simulated scanners, end to end:
// FIFO line -> scanner set -> sign-in task -> database -> push to the page.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "core/api/core.h"
#include "core/server/registry.h"
#include "core/services/database/db.h"
#include "core/services/station/settings.h"
#include "core/services/station/sign_code.h"
#include "jdoc/container.h"
#include "platform/hid.h"
#include "tests/support/core_init.h"
#include "tests/support/ws_client.h"

namespace fs = std::filesystem;

namespace {

void SignIns(benchmark::State& state) {
    const int participants = 1000, scanners = 4;
    auto dir = fs::temp_directory_path() / ("bench-station-" + std::to_string(::getpid()));
    test::initCore();
    fs::create_directories(dir / "caches");
    core::dbRoot = (dir / "caches").string() + "/";
    logger::log.SetLevel(logger::LogLevel::ERROR);
    std::atomic<int> voice1{0};
    platform::hid::setNoticeSink([&](const std::string& s) {
        if (s.find("voice 1") != std::string::npos) ++voice1;
    });
    std::string pipes;
    for (int i = 0; i < scanners; ++i) pipes += (i ? ":" : "") + (dir / ("s" + std::to_string(i))).string();
    ::setenv("TESSERA_SIM_SCANNER", pipes.c_str(), 1);
    coreOfflineScannerServer(1);
    if (service::ListenAndServe(":0")) return state.SkipWithError("no server");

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
        auto created = ask(R"({"id":"b","cmd":"meeting","act":"create","param":["bench )" + std::to_string(std::time(nullptr)) + R"("]})");
        auto mid = jdoc::MustParseJSON(created).MustGetInt64({"LastInsertId"});
        ask(R"({"id":"b","cmd":"start","meeting":)" + std::to_string(mid) + R"(,"dur":"1h"})");

        std::vector<std::string> codes;
        for (int i = 0; i < participants; ++i) {
            auto record = "p" + std::to_string(i) + "|01|id" + std::to_string(i) + "|dev" + std::to_string(i) + "|t|" +
                          std::to_string(13000000000LL + i) + "|u" + std::to_string(i) + "|" + std::to_string(std::time(nullptr));
            codes.push_back(core::EncodeCode(record, core::settings().codeAlphabet).value + "\n");
        }
        voice1 = 0;
        auto begin = std::chrono::steady_clock::now();
        std::vector<std::thread> feeders;
        for (int s = 0; s < scanners; ++s)
            feeders.emplace_back([&, s] {
                int fd = ::open((dir / ("s" + std::to_string(s))).c_str(), O_WRONLY);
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
            auto p = jdoc::MustParseJSON(*m);
            if (!p.MustGetBool({"status"})) {
                ++failures;
                continue;
            }
            signed_.insert(p.Search({"data"}).Index(0).MustGetString({"name"}));
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        for (auto& f : feeders) f.join();
        for (int i = 0; i < 100 && voice1 < participants; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto rows = jdoc::MustParseJSON(ask(R"({"id":"b","cmd":"sign","act":"get","param":[)" + std::to_string(mid) + "]}"));
        ask(R"({"id":"b","cmd":"stop"})");

        state.counters["signins_per_s"] = participants / seconds;
        state.counters["recorded"] = rows.Search({"data"}).ArrayCount().value;
        state.counters["distinct_pushed"] = static_cast<double>(signed_.size());
        state.counters["failures"] = failures;
        state.counters["prompt1"] = voice1.load();
    }
    platform::hid::setNoticeSink(nullptr);
    fs::remove_all(dir);
}
BENCHMARK(SignIns)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
