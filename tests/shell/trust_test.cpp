// Which frames reach the shell's bridges: the start page's own and listed
// origins do, any other is refused in its console and the shell's log.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "harness.h"

using namespace shelltest;

namespace {

// Tries every bridge from the frame it runs in; harmless commands where the
// frame is expected to get through, damaging ones where it must not.
const std::string kTryBridges = R"(
(async function tryBridges(harm) {
  const xhr = u => new Promise(done => {
    const x = new XMLHttpRequest();
    x.open('GET', u);
    x.onload = () => done(x.status);
    x.onerror = () => done('failed');
    x.send();
  });
  const r = {};
  try { r.cefwin = harm ? CefWin.max() : CefWin.drop(); } catch (e) { r.cefwin = 'threw ' + e.message; }
  r.transport = typeof qt !== 'undefined' && !!qt.webChannelTransport;
  if (harm && top !== window) top.postMessage({__tesseraWinControl: ['max']}, '*');
  r.window = await xhr(harm ? 'window://local/max' : 'window://local/drop');
  r.service = await xhr(harm ? 'service://disable/service_manager' : 'service://list');
  r.fetch = await fetch('service://list').then(() => 200, () => 'failed');
  return r;
}))";

std::string framePage(const std::string& who, bool harm) {
  return "<title>" + who + "</title><script>" + kTryBridges + "(" + (harm ? "true" : "false") +
         ").then(r => parent.postMessage({who: '" + who + "', r}, '*'));</script>";
}

const Json kRefused = Json::parse(R"({"cefwin":false,"transport":false,"window":"failed","service":"failed","fetch":"failed"})");
const Json kAnswered = Json::parse(R"({"cefwin":true,"transport":false,"window":200,"service":200,"fetch":200})");

bool maximised(int pid, const std::string& title) {
    XWindow w;
    return findWindow(pid, title, w) && w.has("_NET_WM_STATE_MAXIMIZED_VERT");
}

struct TrustCase {
    const char* name;
    bool listed;  // the foreign origin is in the settings file
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class Trust : public testing::TestWithParam<TrustCase> {};

}  // namespace

TEST_P(Trust, FramesOfOtherOriginsAreRefusedUnlessListed) {
    const bool listed = GetParam().listed;
    HttpServer foreign([&](const HttpServer::Request& r) {
        if (r.path == "/top.html") return HttpServer::Reply{200, "<title>Foreign</title>"};
        return HttpServer::Reply{200, framePage("foreign", !listed)};
    });
    HttpServer site([&](const HttpServer::Request& r) {
        if (r.path == "/own.html") return HttpServer::Reply{200, framePage("own", false)};
        return HttpServer::Reply{200, "<title>Trust</title><script>window.results = {};"
                                      "addEventListener('message', e => { if (e.data && e.data.who) results[e.data.who] = e.data.r; });"
                                      "</script><iframe src='/own.html'></iframe><iframe src='" +
                                          foreign.url("/frame.html") + "'></iframe>"};
    });
    ProgramDir d;
    const std::string foreignOrigin = "http://127.0.0.1:" + std::to_string(foreign.port());
    if (listed) std::ofstream(d / "tessera.json") << R"({"trustedOrigins": [")" << foreignOrigin << R"("]})";
    Shell sh(d, {"--url=" + site.url("/"), "--port=:" + std::to_string(freePort())});
    auto p = Page::attach(sh.debugPort(), [&](const std::string& u) { return u == site.url("/"); });
    ASSERT_TRUE(p);
    Json results;
    ASSERT_TRUE(waitUntil([&] {
        results = p->eval("window.results && results.own && results.foreign ? results : null");
        return results.is_object();
    })) << readFile(d / "logs/app.log");

    // the start page's own frames, and the page itself, get through
    EXPECT_EQ(results["own"], kAnswered);
    Json topAnswered = kAnswered;
    topAnswered["transport"] = true;  // the channel's transport lives in the top frame
    EXPECT_EQ(p->eval(kTryBridges + "(false)"), topAnswered);

    if (listed) {
        EXPECT_EQ(results["foreign"], kAnswered);
        return;
    }
    EXPECT_EQ(results["foreign"], kRefused);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(maximised(sh.pid(), "Trust"));
    EXPECT_EQ(p->eval("fetch('service://status/service_manager').then(r => r.text())"), "{\"status\":1}");
    // each refusal names the origin and the setting, in the console and the log
    std::string log = readFile(d / "logs/app.log");
    for (std::string bridge : {"CefWin", "window:", "service:"})
        EXPECT_NE(log.find(bridge + " refused to " + foreignOrigin + ": not a trusted origin; add it to \"trustedOrigins\" in " +
                           (d / "tessera.json").string()),
                  std::string::npos)
            << bridge << "\n" << log;
    EXPECT_NE(log.find("message:CefWin refused to " + foreignOrigin), std::string::npos) << log;  // the console's copy

    // a foreign page the start page navigates to is refused as a whole
    p->eval("location.href = " + Json(foreign.url("/top.html")).dump() + "; 1");
    auto f = Page::attach(sh.debugPort(), [&](const std::string& u) { return u == foreign.url("/top.html"); });
    ASSERT_TRUE(f);
    ASSERT_TRUE(waitUntil([&] { return f->eval("document.title") == "Foreign"; }));
    EXPECT_EQ(f->eval(kTryBridges + "(true)"), kRefused);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(maximised(sh.pid(), "Foreign"));
}

INSTANTIATE_TEST_SUITE_P(Shell, Trust, testing::Values(TrustCase{"foreign", false}, TrustCase{"listed", true}),
                         [](const auto& info) { return std::string(info.param.name); });
