// The services the shell's switches select, on the real core of this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "bridges/core_start.h"
#include "core/api/core.h"

namespace {

struct Selection {
    const char* name;
    CoreSwitches switches;
    const char* status;  // service://status/all afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the name when a case fails, in
// place of the raw bytes of the struct.
void PrintTo(const Selection& s, std::ostream* os) { *os << s.name; }

// Builds switches from a common base; set runs last, so a case can override any of the values
// given here.
CoreSwitches with(std::string url, std::function<void(CoreSwitches&)> set = {}) {
    CoreSwitches s;
    s.url = std::move(url);
    s.dir = "./ext";
    s.port = ":0";
    if (set) set(s);
    return s;
}

const char* page = "http://127.0.0.1:65530/index.html";

}  // namespace

class ServiceSelection : public testing::TestWithParam<Selection> {};

// One selection per process: gtest_discover_tests runs every case on its own.
TEST_P(ServiceSelection, RegistersWhatTheSwitchesSay) {
    // Stays alive until the end of the test, because the status command takes no server argument
    // and asks the core of the process.
    CoreServer core;
    selectServices(core, GetParam().switches);
    char* reply = coreRunServiceSchemeCommand("service://status/all");
    ASSERT_NE(reply, nullptr);
    // Both sides are parsed, so key order and spacing do not matter, while a missing, extra or
    // differently set service fails.
    EXPECT_EQ(nlohmann::json::parse(reply), nlohmann::json::parse(GetParam().status));
    std::free(reply);
}

// A service switch replaces the default set instead of adding to it: db alone leaves only the
// database. The offline page adds the window to either, and it is recognised by its exact address,
// so one more slash makes it an ordinary page.
INSTANTIATE_TEST_SUITE_P(
    Shell, ServiceSelection,
    testing::Values(
        Selection{"defaultMode", with(page),
                  R"({"database":true,"offline_scanner":false,"scanner":true,"service_manager":true})"},
        Selection{"onlyDb", with(page, [](auto& s) { s.db = true; }), R"({"database":true})"},
        Selection{"onlyWin", with(page, [](auto& s) { s.win = true; }), R"({"window":true})"},
        Selection{"offlinePageDefault", with(offlineFrontEndUrl),
                  R"({"database":true,"offline_scanner":false,"scanner":true,"service_manager":true,"window":true})"},
        Selection{"offlinePageWithDb", with(offlineFrontEndUrl, [](auto& s) { s.db = true; }),
                  R"({"database":true,"offline_scanner":true,"window":true})"},
        Selection{"offscanAndSman", with(page, [](auto& s) { s.offscan = s.sman = true; }),
                  R"({"offline_scanner":true,"service_manager":true})"},
        Selection{"trailingSlashIsNotTheOfflinePage", with(std::string(offlineFrontEndUrl) + "/",
                                                           [](auto& s) { s.scan = true; }),
                  R"({"scanner":true})"}),
    [](const auto& info) { return std::string(info.param.name); });
