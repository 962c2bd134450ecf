// The switch parser of tessera and tessera-core.
#include <gtest/gtest.h>

#include "core/api/command_line.h"
#include "core/api/service_selection.h"

namespace {

TEST(CommandLine, SwitchCountsOnlyWithAValue) {
    // The first equals sign ends the name, so "--port=:1=2" has the value ":1=2". One dash works
    // like two.
    CommandLine cl({"tessera", "--db", "--http=1", "--url=", "-dir=./x", "--port=:1=2", "plain", "--", "--scan=1"});
    // HasSwitch accepts a bare "--db", while given wants a value that isn't empty. So "--url="
    // isn't given, and valueOr returns its fallback.
    EXPECT_TRUE(cl.HasSwitch("db"));
    EXPECT_FALSE(cl.given("db"));
    EXPECT_TRUE(cl.given("http"));
    EXPECT_FALSE(cl.given("url"));
    EXPECT_EQ(cl.valueOr("url", "start"), "start");
    EXPECT_EQ(cl.GetSwitchValue("dir"), "./x");
    EXPECT_EQ(cl.GetSwitchValue("port"), ":1=2");
    EXPECT_FALSE(cl.HasSwitch("plain"));
    EXPECT_FALSE(cl.HasSwitch("scan"));  // after "--" everything is an argument
}

TEST(CommandLine, UnknownArgumentIsTheFirstWordThatIsNoKnownSwitch) {
    struct Case {
        std::vector<std::string> argv;
        // nullopt means that each word after the program name is a known switch. A lone "--" is
        // itself reported, first or last, and so is a switch with an empty name.
        std::optional<std::string> unknown;
    } cases[] = {
        {{"tessera-core"}, std::nullopt},
        {{"tessera-core", "--port=:0", "--db", "--sman=1"}, std::nullopt},
        {{"tessera-core", "--port=:0", "--prot=:1", "plain"}, "--prot=:1"},
        {{"tessera-core", "plain", "--prot=:1"}, "plain"},
        {{"tessera-core", "--db=1", "--"}, "--"},
        {{"tessera-core", "--", "--db=1"}, "--"},
        {{"tessera-core", "--=1"}, "--=1"},
        {{"tessera-core", "-"}, "-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandLine(c.argv).unknownArgument(coreSwitchNames), c.unknown) << c.argv.back();
    }
}

TEST(CommandLine, CoreSwitchesFallBackToTheProgramsDefaults) {
    // The empty "--dir=" and the absent url both take the defaults passed in, while ":1" replaces
    // ":65530".
    CoreSwitches s = readCoreSwitches(CommandLine({"tessera", "--dir=", "--port=:1", "--db", "--win=1", "--scan=0"}),
                                      "http://start/", "./ext", ":65530");
    EXPECT_EQ(s.url, "http://start/");
    EXPECT_EQ(s.dir, "./ext");
    EXPECT_EQ(s.port, ":1");
    EXPECT_FALSE(s.db);  // no value: absent
    EXPECT_TRUE(s.win);
    EXPECT_TRUE(s.scan);  // any value counts
    EXPECT_FALSE(s.http || s.offscan || s.sman);
}

}  // namespace
