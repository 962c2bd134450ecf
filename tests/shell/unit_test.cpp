// The shell's pieces that need no display: engine switches, the error page, scheme
// URLs and the page's command arguments.
#include <gtest/gtest.h>

#include <QUrl>
#include <cstring>

#include "bridges/get_url.h"
#include "bridges/page_bridge.h"
#include "bridges/service_scheme_handler.h"
#include "bridges/trusted_origins.h"
#include "shell/app.h"
#include "shell/client.h"
#include "shell/shell_settings.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

TEST(CommandLine, AppendedSwitchesReachTheEngineArguments) {
    CommandLine cl({"tessera", "--flash=false"});
    EXPECT_EQ(engineArgv(cl), (std::vector<std::string>{"tessera", "--flash=false"}));
    // Nothing has been appended before this, so the arguments came out untouched and without a
    // marker. The first append puts the marker behind what the program was given, which leaves
    // --flash=false in front of it.
    cl.AppendSwitchWithValue("lang", "zh-CN");
    // the engine reads only the switches behind its marker
    EXPECT_EQ(engineArgv(cl), (std::vector<std::string>{"tessera", "--flash=false", "--webEngineArgs", "--lang=zh-CN"}));
    EXPECT_EQ(cl.GetSwitchValue("lang"), "zh-CN");
}

// Both texts land inside HTML, so angle brackets, ampersands and double quotes must become
// entities. The ampersand has to be replaced first or in the same pass: done last, it would escape
// the entities just written.
TEST(LoadErrorPage, EscapesTheUrlAndTheErrorText) {
    EXPECT_EQ(loadErrorPage("http://h/<x>&\"", "net::ERR_<B>", -105).toStdString(),
              "<html><body bgcolor=\"white\"><h2>Failed to load URL http://h/&lt;x&gt;&amp;&quot; with error "
              "net::ERR_&lt;B&gt; (-105).</h2></body></html>");
}

TEST(GetUrl, GivesTheCommandAsThePageWroteIt) {
    // Two rules meet in these rows: percent escapes are decoded throughout, and lower-casing stops
    // at the end of the host. So STATUS/ALL becomes status/ALL, and the numbers behind a pipe
    // survive even where the pipe makes the host invalid for a URL parser.
    struct Case {
        const char* engine;  // the URL as the engine hands it to the handler
        const char* text;
    } cases[] = {
        {"service://list", "service://list"},
        {"service://STATUS/ALL", "service://status/ALL"},  // the host comes lower-cased
        {"window://local/move%7C130%7C90", "window://local/move|130|90"},
        {"window://move%7C120%7C80", "window://move|120|80"},  // a host the URL parser refuses
        {"window://Move%7C1%7C2/x%7Cy", "window://move|1|2/x|y"},
        {"service://status/%E4%B8%AD%E6%96%87", "service://status/中文"},
        {"service://xn--fiq228c/a", "service://中文/a"},
        {"service://enable/db?x=%7C#f", "service://enable/db?x=|#f"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetUrl(QUrl(QString::fromUtf8(c.engine))), c.text) << c.engine;
}

TEST(GetUrl, KeepsAVeryLongUrl) {
    // The result is 100017 characters, the 17 of the prefix and the whole tail, so a buffer of
    // fixed size in GetUrl would show here as a cut text.
    std::string tail(100000, 'a');
    EXPECT_EQ(GetUrl(QUrl(QString::fromStdString("service://status/" + tail))), "service://status/" + tail);
}

TEST(PageBridge, ScriptValuesBecomeTypedArguments) {
    QVariantList in{QString("move"), qlonglong(10), 2.5, true, QVariant(), QVariantList{1}, QVariantMap{}};
    bridges::CommandArgs out = toCommandArgs(in);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0], bridges::CommandArg(std::string("move")));
    EXPECT_EQ(out[1], bridges::CommandArg(std::int64_t{10}));
    EXPECT_EQ(out[2], bridges::CommandArg(2.5));
    EXPECT_EQ(out[3], bridges::CommandArg(true));
    // The invalid value, the list and the map have no argument type of their own. Each is kept as
    // a BadArg in its place instead of being dropped, so the arguments behind it keep their
    // positions.
    for (int i = 4; i < 7; ++i) EXPECT_EQ(out[i], bridges::CommandArg(bridges::BadArg{})) << i;
}

TEST(App, FlashSwitchesUnlessFlashIsTurnedOff) {
    struct Case {
        std::vector<std::string> argv;
        bool flash;
    } cases[] = {
        {{"tessera"}, true},
        {{"tessera", "--flash=true"}, true},
        {{"tessera", "--flash"}, true},  // no value: absent
        {{"tessera", "--flash=false"}, false},
        {{"tessera", "--flash=0"}, false},
    };
    const Config conf;
    for (const auto& c : cases) {
        App app("./ext", ":65530", "http://127.0.0.1:65530/index.html", BrowserSettings{}, true, conf);
        CommandLine cl(c.argv);
        app.OnBeforeCommandLineProcessing(cl);
        // The hook changes cl in place, and a switch that was not added reads as an empty string.
        // That is how the rows with flash turned off are told from the others.
        EXPECT_EQ(cl.GetSwitchValue("ppapi-flash-version"), c.flash ? "30.0.0.118" : "") << c.argv.back();
        EXPECT_EQ(cl.GetSwitchValue("ppapi-flash-path"), c.flash ? "pepflashplayer32_31_0_0_118.dll" : "")
            << c.argv.back();
    }
}

TEST(ServiceSchemeHandler, HandsTheReplyOutInPiecesOfAnySize) {
    std::string text = "{\"status\":" + std::string(10000, '1') + "}";
    for (qint64 piece : {1, 7, 4096, 100000}) {
        // The handler takes the text over and releases it, so it needs a heap copy of its own;
        // handing it text.c_str() would free memory that the string still owns.
        ServiceSchemeHandler reply(strdup(text.c_str()), nullptr);  // frees the copy
        EXPECT_EQ(reply.size(), static_cast<qint64>(text.size()));
        std::string got;
        std::vector<char> buf(static_cast<std::size_t>(piece));
        // The text is 10011 bytes, so pieces of 4096 give reads of 4096, 4096 and 1819, and then a
        // result of zero or less ends the loop. A short read is therefore no sign of the end.
        for (qint64 n; (n = reply.read(buf.data(), piece)) > 0;) got.append(buf.data(), static_cast<std::size_t>(n));
        EXPECT_EQ(got, text) << piece;
        EXPECT_TRUE(reply.atEnd());
    }
}

TEST(TrustedOrigins, OriginsReadAsThePagesWriteThem) {
    struct Case {
        const char* url;
        const char* origin;
    } cases[] = {
        {"HTTP://Example.ORG:80/a?b", "http://example.org"}, {"https://h:443", "https://h"},
        {"http://127.0.0.1:65530/offline", "http://127.0.0.1:65530"}, {"file:///tmp/page.html", "file://"},
        {"http://[::1]:8080/", "http://[::1]:8080"}, {"http://bücher.de/", "http://xn--bcher-kva.de"},
        {"data:text/html,x", ""}, {"null", ""}, {"", ""},
    };
    // Scheme and host are lower-cased, path and query dropped, and a port goes when it is the
    // scheme's default: 80 for http, 443 for https, while 65530 stays. URLs with no usable origin
    // give an empty string.
    for (const Case& c : cases) EXPECT_EQ(TrustedOrigins::originOf(QUrl(c.url)).toStdString(), c.origin) << c.url;

    TrustedOrigins trust({QUrl("http://127.0.0.1:65530/index.html"), QUrl("https://app.example.org")}, "the list");
    EXPECT_TRUE(trust.trusts(QUrl("http://127.0.0.1:65530/other")));
    EXPECT_TRUE(trust.trusts(QUrl("https://APP.example.org:443/x")));
    EXPECT_FALSE(trust.trusts(QUrl("http://127.0.0.1:65531/")));
    EXPECT_FALSE(trust.trusts(QUrl("http://app.example.org/")));  // another scheme
    // An invalid URL has the empty origin, which must not match anything; the list below is empty
    // and so refuses even a local file.
    EXPECT_FALSE(trust.trusts(QUrl()));
    EXPECT_FALSE(TrustedOrigins().trusts(QUrl("file:///x")));
    // The message shows the origin without the path, since the origin is what has to be listed,
    // and ends with the text given to the constructor as the place to add it.
    EXPECT_EQ(trust.refusal("service:", QUrl("http://evil.example/x")).toStdString(),
              "service: refused to http://evil.example: not a trusted origin; add it to the list to trust it");
}

TEST(ShellSettings, ABrokenFileOrValueKeepsTheDefaults) {
    const std::string file = std::filesystem::temp_directory_path() / ("tessera-" + std::to_string(::getpid()) + ".json");
    struct Case {
        const char* text;  // nullptr: no file
        QStringList origins;
        bool webSecurity;
    } cases[] = {
        {nullptr, {}, false},
        {R"({"trustedOrigins": ["https://a.example", 5, "http://b.example:81"], "webSecurity": true})",
         {"https://a.example", "http://b.example:81"}, true},
        {R"({"trustedOrigins": "https://a.example", "webSecurity": "yes"})", {}, false},
        {"not json", {}, false},
        {"[1, 2]", {}, false},
    };
    for (const Case& c : cases) {
        // Removing first gives the row without text a truly missing file instead of the one left
        // by an earlier row or run. The stream on the next line is a temporary, so the text is
        // flushed and closed before the settings are read.
        std::filesystem::remove(file);
        if (c.text) std::ofstream(file) << c.text;
        ShellSettings s = readShellSettings(file);
        EXPECT_EQ(s.trustedOrigins, c.origins) << (c.text ? c.text : "no file");
        EXPECT_EQ(s.webSecurity, c.webSecurity) << (c.text ? c.text : "no file");
    }
    std::filesystem::remove(file);
}
