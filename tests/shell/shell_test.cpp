// The real shell under its own X server: start-up, pages, keys, lifetime.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "harness.h"

using namespace shelltest;

namespace {

std::string fileUrl(const fs::path& p) { return "file://" + p.string(); }

// The stream is a temporary that flushes and closes at the end of its statement, so the file is
// complete on disk before a shell is started on it. An existing file of that name is overwritten.
fs::path writePage(const ProgramDir& d, const std::string& name, const std::string& html) {
    std::ofstream(d / name) << html;
    return d / name;
}

// Picks a new free port per call, so that a shell does not meet a port already in use; BusyPort
// shows that this ends in a message box and exit code 1.
std::string corePort() { return "--port=:" + std::to_string(freePort()); }

// Waits for a mapped window, not just a listed one, since the callers go on to read its geometry
// or send it input. A timeout is recorded with EXPECT because the ASSERT macros need a void
// function; the caller then goes on with whatever w holds, possibly the default with id 0.
XWindow waitWindow(const Shell& sh, const std::string& title) {
    XWindow w;
    EXPECT_TRUE(waitUntil([&] { return findWindow(sh.pid(), title, w) && w.mapped; }))
        << "no window titled " << title;
    return w;
}

}  // namespace

TEST(Start, CreatesFoldersAndStartsTheUpdaterOnce) {
    ProgramDir d;
    // Appends one line per run, the argument count and the arguments, so the file tells both how
    // often and how it was started. One plain run leaves "0:", two runs leave that line twice, and
    // a run with an argument begins with "1:".
    std::ofstream(d / "updater") << "#!/bin/sh\necho \"$#:$*\" >> \"$(dirname \"$0\")/updater-ran.txt\"\n";
    // A file written through a stream has no execute permission, and the script could not be
    // started without it.
    fs::permissions(d / "updater", fs::perms::owner_all);
    auto page = writePage(d, "page.html", "<title>Ready</title>");
    Shell sh(d, {"--url=" + fileUrl(page), corePort()});
    waitWindow(sh, "Ready");
    EXPECT_TRUE(fs::is_directory(d / "logs"));
    EXPECT_TRUE(fs::is_directory(d / "caches"));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(d / "updater-ran.txt"); }));
    // The redirection creates the file before echo has written to it, so its existence alone is
    // too early to read it. The pause also gives a second start the time to leave its line.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(readFile(d / "updater-ran.txt"), "0:\n");  // once, without arguments
}

TEST(Start, WithoutUpdaterOrPageTheWindowShowsItsCaption) {
    // a server that accepts and never answers keeps the start page loading
    test::SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    ProgramDir d;
    // No answer means no page title arrives to replace the caption, so the window can be found
    // under the caption for as long as the listener lives.
    Shell sh(d, {"--url=http://127.0.0.1:" + std::to_string(silent.port()) + "/", corePort()});
    XWindow w = waitWindow(sh, "加载中...");
    EXPECT_GT(w.width, 320);
    EXPECT_GT(w.height, 200);
}

// One source of the window icon and a size that must then be among those the window offers. The
// fixture's 48x48 differs from the built-in 64x64, so the size tells which of the two was used.
struct IconCase {
    const char* name;
    std::string ico;  // contents of app.ico; empty: no file
    std::pair<int, int> size;
};

// GoogleTest finds this overload by the argument's type and prints the short name in place of the
// raw bytes of the struct.
void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }

class WindowIcon : public testing::TestWithParam<IconCase> {};

TEST_P(WindowIcon, ComesFromAppIcoOrTheBuiltInOne) {
    ProgramDir d;
    // Binary mode writes the icon's bytes unchanged. The file has to be there before the shell
    // starts.
    if (!GetParam().ico.empty()) std::ofstream(d / "app.ico", std::ios::binary) << GetParam().ico;
    auto page = writePage(d, "page.html", "<title>Icon</title>");
    Shell sh(d, {"--url=" + fileUrl(page), corePort()});
    XWindow w = waitWindow(sh, "Icon");
    auto sizes = iconSizes(w.id);
    // A window may carry several icon sizes, so the expected one may stand anywhere in the list.
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), GetParam().size), sizes.end());
}

INSTANTIATE_TEST_SUITE_P(Shell, WindowIcon,
                         testing::Values(IconCase{"missing", "", {64, 64}},
                                         IconCase{"fromFile", readFile(FIXTURES "/app.ico"), {48, 48}},
                                         IconCase{"unreadable", "not an icon", {64, 64}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Page, ConsoleMessagesGoToTheShellLog) {
    ProgramDir d;
    auto page = writePage(d, "page.html", "<title>Console</title><script>\nconsole.log('hello ' + 42);\n</script>");
    Shell sh(d, {"--url=" + fileUrl(page), corePort()});
    waitWindow(sh, "Console");
    std::string expected = "[cef_con]:" + fileUrl(page) + " :2 message:hello 42";
    // The log is read afresh on each poll, as the record arrives some time after the window has
    // its title. On failure the whole log is printed.
    EXPECT_TRUE(waitUntil([&] { return readFile(d / "logs/app.log").find(expected) != std::string::npos; }))
        << readFile(d / "logs/app.log");
    // each record names the function and line that wrote it; debug records stay out
    std::string log = readFile(d / "logs/app.log");
    EXPECT_NE(log.find("[OnConsoleMessage@"), std::string::npos);
    // These absences are checked in a log that already holds the console record, so an empty or
    // unwritten log cannot make them pass.
    EXPECT_EQ(log.find("init core in"), std::string::npos);
    EXPECT_EQ(log.find("start updater in"), std::string::npos);
}

// A start address that cannot be loaded and the error text with its code that the page must show.
struct LoadFailure {
    const char* name;
    int port;  // 0: a free port nobody listens on
    std::string error;
};

void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }

class FailedLoad : public testing::TestWithParam<LoadFailure> {};

TEST_P(FailedLoad, ShowsTheErrorPageEscaped) {
    ProgramDir d;
    // Port 0 stands for a port chosen at run time: nothing listens there, so the connection is
    // refused. Port 1 is on the browser engine's list of blocked ports and fails before any
    // connection is tried.
    int port = GetParam().port ? GetParam().port : freePort();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    Shell sh(d, {"--url=" + base + "/a?q=<b>x</b>", corePort()});
    auto page = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    ASSERT_TRUE(page);
    Json h2;
    // Until the error page is there, querySelector gives null and the && passes that null on; an
    // exception comes back as an object. Neither is an array, so the poll goes on until the
    // heading exists.
    ASSERT_TRUE(waitUntil([&] {
        h2 = page->eval("document.querySelector('h2') && [document.querySelector('h2').textContent, "
                        "document.querySelectorAll('h2 *').length, location.href]");
        return h2.is_array();
    }));
    // The URL parser percent-encodes the angle brackets in the query but leaves the slash, so
    // <b>x</b> turns into %3Cb%3Ex%3C/b%3E.
    std::string failed = base + "/a?q=%3Cb%3Ex%3C/b%3E";
    EXPECT_EQ(h2[0], "Failed to load URL " + failed + " with error " + GetParam().error + ".");
    EXPECT_EQ(h2[1], 0);  // the URL stayed text
    // The error page stands under the address that failed, not under one of its own.
    EXPECT_EQ(h2[2], failed);
}

INSTANTIATE_TEST_SUITE_P(Shell, FailedLoad,
                         testing::Values(LoadFailure{"refused", 0, "net::ERR_CONNECTION_REFUSED (-102)"},
                                         LoadFailure{"unsafePort", 1, "net::ERR_UNSAFE_PORT (-312)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Page, AnHttpErrorStatusKeepsItsOwnPage) {
    // The title goes to the window caption, which the test waits for, and the rest becomes the
    // body text compared at the end.
    HttpServer server([](const HttpServer::Request&) { return HttpServer::Reply{404, "<title>Missing</title>own text"}; });
    ProgramDir d;
    Shell sh(d, {"--url=" + server.url("/nothing"), corePort()});
    waitWindow(sh, "Missing");
    auto page = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    // An error page would replace the server's page a moment after loading, so the text is
    // compared after a pause.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(page->eval("document.body.innerText"), "own text");
}

TEST(Page, CancelledNavigationKeepsThePage) {
    HttpServer server([](const HttpServer::Request& r) {
        // Status 204 carries no document, so the browser drops the navigation and stays where it
        // was. That is a cancelled load, not a failed one, and must not bring up the error page.
        if (r.path == "/empty") return HttpServer::Reply{204, ""};
        return HttpServer::Reply{200, "<title>Kept</title><p id=p>kept</p>"};
    });
    ProgramDir d;
    Shell sh(d, {"--url=" + server.url("/"), corePort()});
    auto page = Page::attach(sh.debugPort(), [](const std::string& u) { return u.find("/empty") == std::string::npos; });
    ASSERT_TRUE(page);
    waitWindow(sh, "Kept");
    // The trailing 1 makes the value of the expression a plain number instead of the assigned
    // address.
    page->eval("location.href = '/empty'; 1");
    // The expected result is that nothing changes, which cannot be polled for; the pause gives a
    // wrong error page time to appear.
    std::this_thread::sleep_for(1500ms);
    // Falls back to the body text when the paragraph is gone, so that a failure prints what took
    // its place.
    EXPECT_EQ(page->eval("document.getElementById('p') ? document.getElementById('p').textContent : "
                         "document.body.innerText"),
              "kept");
}

TEST(Page, ContextMenuIsNeverShown) {
    ProgramDir d;
    auto page = writePage(d, "page.html", "<title>Menu</title><body style='height:100%'>text</body>");
    Shell sh(d, {"--url=" + fileUrl(page), corePort()});
    XWindow w = waitWindow(sh, "Menu");
    // Counted before the click, as the shell may own more than one window; the check below
    // compares against this number, not against 1.
    auto before = windowsOf(sh.pid()).size();
    // Qt's own menu would be a window of the process; the page still sees the event
    auto p = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    p->eval("window.menus = 0; document.addEventListener('contextmenu', () => window.menus++); 1");
    // Button 3 is the right one in X numbering. The pointer goes to the middle of the client area:
    // a window at x 100 with width 800 is clicked at x 500.
    xdo("mousemove " + std::to_string(w.x + w.width / 2) + " " + std::to_string(w.y + w.height / 2) + " click 3");
    // Seeing the event first proves that the click reached the page; without that, an unchanged
    // window count would mean nothing.
    ASSERT_TRUE(waitUntil([&] { return p->eval("window.menus") == 1; }, 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(windowsOf(sh.pid()).size(), before);
    // a menu would hold the pointer: a left click must still reach the page
    p->eval("window.clicks = 0; document.addEventListener('click', () => window.clicks++); 1");
    // The pointer has not moved since the right click, so this lands on the same spot.
    xdo("click 1");
    EXPECT_TRUE(waitUntil([&] { return p->eval("window.clicks") == 1; }, 5s));
}

TEST(Keys, AltTabNeverReachesThePageAndAltF5Reloads) {
    ProgramDir d;
    auto page = writePage(d, "page.html",
                          "<title>Keys</title><script>window.keys = [];"
                          "addEventListener('keydown', e => keys.push((e.altKey ? 'Alt+' : '') + e.key));</script>");
    Shell sh(d, {"--url=" + fileUrl(page), corePort()});
    XWindow w = waitWindow(sh, "Keys");
    auto p = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    // With --sync xdotool returns once the window is active, so the keys that follow do not race
    // the focus change.
    xdo("windowactivate --sync " + std::to_string(w.id));
    xdo("key --window " + std::to_string(w.id) + " alt+Tab");
    // the window manager may cycle the focus on Alt+Tab: give it back before typing on
    xdo("windowactivate --sync " + std::to_string(w.id));
    xdo("key --window " + std::to_string(w.id) + " a alt+b");
    // Alt+b is the last key sent, so once it is recorded the earlier ones have had their turn and
    // the list can be compared as a whole.
    ASSERT_TRUE(waitUntil([&] { return p->eval("keys.indexOf('Alt+b') >= 0"); }, 5s)) << p->eval("keys");
    // Pressing the Alt key itself is a keydown with altKey set and is recorded as "Alt+Alt". How
    // many of those arrive does not matter here; an Alt+Tab that got through would stay in the
    // list and fail the comparison.
    Json keys = p->eval("keys.filter(k => k !== 'Alt+Alt')");
    EXPECT_EQ(keys, Json::parse(R"(["a","Alt+b"])"));

    // F5 alone is no shortcut; Alt+F5 reloads (the marker goes)
    p->eval("window.marker = 1");
    xdo("key F5");
    // Leaves a wrongly triggered reload the time to wipe the marker before it is read.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(p->eval("window.marker"), 1);
    xdo("key alt+F5");
    // In a fresh document the marker is undefined, which arrives here as a JSON null.
    EXPECT_TRUE(waitUntil([&] { return p->eval("window.marker").is_null(); }, 5s));
}

TEST(Keys, AltF10OpensTheDeveloperTools) {
    ProgramDir d;
    auto page = writePage(d, "page.html", "<title>Tools</title>");
    Shell sh(d, {"--url=" + fileUrl(page), corePort()});
    XWindow w = waitWindow(sh, "Tools");
    xdo("windowactivate --sync " + std::to_string(w.id));
    xdo("key --window " + std::to_string(w.id) + " alt+F10");
    // The lookup goes by the shell's pid, so the tools have to open as a window of the same
    // process.
    XWindow tools = waitWindow(sh, "DEV_TOOLS");
    EXPECT_GT(tools.width, 320);
}

TEST(Lifetime, ThePopupKeepsTheProcessUntilItCloses) {
    ProgramDir d;
    auto popup = writePage(d, "popup.html", "<title>Popup</title>");
    auto page = writePage(d, "page.html", "<title>Main</title>");
    Shell sh(d, {"--url=" + fileUrl(page), corePort()});
    waitWindow(sh, "Main");
    // Matched by file name, because two page targets exist once the popup is open and the first
    // one found could be either.
    auto main = Page::attach(sh.debugPort(), [](const std::string& u) { return u.find("page.html") != std::string::npos; });
    main->eval("window.open('popup.html', 'p', 'width=300,height=200'); 1");
    waitWindow(sh, "Popup");
    // Attached while both windows are open, so the connection for closing the popup is ready
    // before the main window goes.
    auto pop = Page::attach(sh.debugPort(), [](const std::string& u) { return u.find("popup.html") != std::string::npos; });
    ASSERT_TRUE(pop);
    XWindow mainWin;
    ASSERT_TRUE(findWindow(sh.pid(), "Main", mainWin));
    closeWindow(mainWin.id);
    // Waits for the main window to disappear first; otherwise the process might be found running
    // just because the close had not been handled yet.
    EXPECT_TRUE(waitUntil([&] {
        XWindow w;
        return !findWindow(sh.pid(), "Main", w);
    }, 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(sh.running());
    // A script may close a window that a script opened, so this ends the last window from inside
    // the page. The process must then end by itself with code 0.
    pop->eval("window.close(); 1");
    EXPECT_EQ(sh.wait(10s), 0);
}

TEST(Lifetime, ACrashedRendererLeavesTheShellRunning) {
    ProgramDir d;
    auto page = writePage(d, "page.html", "<title>Crash</title>");
    Shell sh(d, {"--url=" + fileUrl(page), corePort()});
    waitWindow(sh, "Crash");
    {
        // The scope ends this connection before a new one is made, as its renderer does not
        // survive the command.
        auto p = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
        p->call("Page.crash");
    }
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(sh.running());
    auto p = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    ASSERT_TRUE(p);
    Json text;
    // The page shown after the crash comes up in its own time. While it is loading the text may be
    // empty or the value no string at all, hence the type check before the search.
    EXPECT_TRUE(waitUntil([&] {
        text = p->eval("document.body ? document.body.innerText : ''");
        return text.is_string() && text.get<std::string>().find("Failed to load URL") != std::string::npos;
    }, 10s)) << text;
}

namespace {

// Loads each URL by XHR from the page: [status, type, body] or "failed".
const char* loadAll = R"(urls => Promise.all(urls.map(u => new Promise(done => {
    const x = new XMLHttpRequest();
    x.open('GET', u);
    x.onload = () => done([x.status, x.getResponseHeader('Content-Type'), x.responseText]);
    x.onerror = () => done('failed');
    x.send();
}))))";

// The list is written as a JSON array, which is also a valid JavaScript literal, so quotes and
// non-ASCII names need no further care. {"a"} becomes (urls => ...)(["a"]). Results keep the order
// of the URLs, and a failed request resolves to "failed" instead of rejecting, so it does not
// discard the others.
Json load(Page& p, const std::vector<std::string>& urls) {
    return p.eval(std::string("(") + loadAll + ")(" + Json(urls).dump() + ")");
}

}  // namespace

TEST(Core, ServiceSchemeAnswersFromTheCore) {
    ProgramDir d;
    auto file = writePage(d, "page.html", "<title>Services</title>");
    Shell sh(d, {"--url=" + fileUrl(file), corePort(), "--sman=1"});
    waitWindow(sh, "Services");
    auto p = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    // Far longer than any real name; the reply must be the same as for an unknown one.
    std::string longName(20000, 'x');
    // The checks below go by position in this list: r[0] answers list, r[8] the long name.
    Json r = load(*p, {"service://list", "service://STATUS/ALL", "service://status/service_manager",
                       "service://status/database", "service://enable/nosuch", "service://enable",
                       "service://local/list", "service://status/中文", "service://status/" + longName});
    ASSERT_TRUE(r.is_array()) << r;
    EXPECT_EQ(r[0], Json::parse(R"([200,"application/json","[\"service_manager\",\"scanner\",\"offline_scanner\",\"database\"]"])"));
    // The request was in upper case, so scheme commands are matched without regard to case. The
    // body is compared as text, so spacing and key order count too.
    EXPECT_EQ(r[1], Json::parse(R"([200,"application/json","{\"service_manager\":true}"])"));
    EXPECT_EQ(r[2][2], "{\"status\":1}");
    EXPECT_EQ(r[3][2], "{\"status\":-1}");
    // Enabling an unknown service is still an answered request: the refusal is in the body, not in
    // the HTTP result.
    EXPECT_EQ(r[4][2], "{\"status\":false}");
    EXPECT_EQ(r[5], "failed");  // a command without its argument
    EXPECT_EQ(r[6], "failed");  // the command follows "service://" directly
    EXPECT_EQ(r[7][2], "{\"status\":-1}");
    EXPECT_EQ(r[8][2], "{\"status\":-1}");
    // pages may use fetch() as well
    EXPECT_EQ(p->eval("fetch('service://status/all').then(r => r.text())"), "{\"service_manager\":true}");
}

// A page of the core's own waits for the listen; any other loads beside it.
class BusyPort : public testing::TestWithParam<bool> {};

TEST_P(BusyPort, EndsTheSecondInstanceAfterItsMessage) {
    test::SilentListener busy;
    ASSERT_GT(busy.port(), 0);
    ProgramDir d;
    const std::string port = std::to_string(busy.port());
    // With true the start page is on the same port the core is told to use, which makes it the
    // core's own page. With false it is a file that can load whatever becomes of the port.
    const std::string url = GetParam() ? "http://127.0.0.1:" + port + "/index.html"
                                       : fileUrl(writePage(d, "page.html", "<title>Second</title>"));
    Shell sh(d, {"--url=" + url, "--port=:" + port});
    // the core's message box waits for the user
    XWindow box;
    // The box is looked up by its title and kept in box, because its id is needed to send the key.
    ASSERT_TRUE(waitUntil([&] {
        for (auto& w : windowsOf(sh.pid()))
            if (w.mapped && w.title == "错误") {
                box = w;
                return true;
            }
        return false;
    })) << readFile(d / "stderr.txt");
    // Shows that the process really waits for the user and does not end shortly after the box
    // appears.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(sh.running()) << box.title;
    // Under load the box may not take the first key; press until it goes.
    auto id = std::to_string(box.id);
    // Success is the end of the process, not the closing of the box, so repeated key presses do no
    // harm: the loop stops as soon as the shell is gone.
    EXPECT_TRUE(waitUntil([&] {
        std::system(("xdotool windowactivate --sync " + id + " key --window " + id + " Return >/dev/null 2>&1").c_str());
        return !sh.running();
    }, 10s));
    EXPECT_EQ(sh.wait(10s), 1);
    EXPECT_NE(readFile(d / "logs/app.log").find("port 65530 is using"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Core, BusyPort, testing::Bool(),
                         [](const auto& info) { return info.param ? "coresOwnPage" : "filePage"; });

namespace {

// Window state is changed by the window manager some time after the request, so it is polled with
// a fresh lookup each time. A predicate for an absent state holds at once if nothing has happened
// yet, so a check that nothing changes needs a pause before it.
bool settles(const Shell& sh, const std::string& title, const std::function<bool(const XWindow&)>& pred) {
    return waitUntil([&] {
        XWindow w;
        return findWindow(sh.pid(), title, w) && pred(w);
    }, 5s);
}

// The window manager keeps the two directions as separate states; a window stretched in one of
// them alone does not count.
bool maximised(const XWindow& w) {
    return w.has("_NET_WM_STATE_MAXIMIZED_VERT") && w.has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

}  // namespace

TEST(Window, CefWinReachesTheWindowFromEveryFrame) {
    ProgramDir d;
    writePage(d, "inner.html", "<title>inner</title>");
    auto file = writePage(d, "page.html", "<title>Win</title><iframe id=f src='inner.html'></iframe>");
    Shell sh(d, {"--url=" + fileUrl(file), corePort()});
    waitWindow(sh, "Win");
    auto p = Page::attach(sh.debugPort(), [](const std::string& u) { return u.find("page.html") != std::string::npos; });
    EXPECT_EQ(p->eval("CefWin.max()"), true);
    EXPECT_TRUE(settles(sh, "Win", maximised));
    EXPECT_EQ(p->eval("CefWin.restore()"), true);
    EXPECT_TRUE(settles(sh, "Win", [](const XWindow& w) { return !maximised(w); }));

    // a sub-frame relays to the top frame
    ASSERT_TRUE(waitUntil([&] { return p->eval("!!(f.contentWindow && f.contentWindow.CefWin)") == true; }, 5s));
    EXPECT_EQ(p->eval("f.contentWindow.CefWin.topmost()"), true);
    EXPECT_TRUE(settles(sh, "Win", [](const XWindow& w) { return w.has("_NET_WM_STATE_ABOVE"); }));

    // bad arguments throw in the page and send nothing
    const std::string wrong = "internal: argument passed are wrong type or number";
    for (const char* call : {"WinControl()", "WinControl('')", "WinControl(5)", "WinControl('move', 10, null)"})
        EXPECT_NE(p->eval(std::string("(() => { try { ") + call + "; return 'no throw'; } catch (e) { return e.message; } })()")
                      .get<std::string>()
                      .find(wrong),
                  std::string::npos)
            << call;
}

TEST(Window, WindowSchemeCommands) {
    ProgramDir d;
    auto file = writePage(d, "page.html", "<title>Scheme</title>");
    Shell sh(d, {"--url=" + fileUrl(file), corePort()});
    waitWindow(sh, "Scheme");
    auto p = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    // Loads a single URL and unwraps the result, giving either "failed" or [status, type, body].
    auto one = [&](const std::string& u) { return load(*p, {u})[0]; };
    // The type is tested first because a failed request is a plain string and has no elements to
    // index. A command that was carried out answers 200 with an empty body.
    auto ok = [](const Json& r) { return r.is_array() && r[0] == 200 && r[2] == ""; };

    // The order matters: the same command fails here and succeeds below, once topmost has taken
    // effect.
    EXPECT_EQ(one("window://local/nonetop"), "failed");  // not topmost yet
    EXPECT_TRUE(ok(one("window://local/topmost")));
    EXPECT_TRUE(settles(sh, "Scheme", [](const XWindow& w) { return w.has("_NET_WM_STATE_ABOVE"); }));
    EXPECT_TRUE(ok(one("window://local/nonetop")));
    EXPECT_TRUE(settles(sh, "Scheme", [](const XWindow& w) { return !w.has("_NET_WM_STATE_ABOVE"); }));

    for (const char* bad : {"window://local/move|130", "window://local/move|a|b", "window://local/move"})
        EXPECT_EQ(one(bad), "failed") << bad;
    // unknown, upper-case, or a move without a drag: done, and nothing happens
    for (const std::string& quiet : std::vector<std::string>{"window://local/nosuch", "window://local/drop", "window://local/中文",
                              "window://local/MAX", "window://local/move|1|2",
                              "window://local/" + std::string(20000, 'x')})
        EXPECT_TRUE(ok(one(quiet))) << quiet.substr(0, 40);
    // Had MAX been taken as max, the window would grow a moment later; the pause keeps the check
    // below from passing too early.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(settles(sh, "Scheme", [](const XWindow& w) { return !maximised(w); }));

    XWindow w;
    ASSERT_TRUE(findWindow(sh.pid(), "Scheme", w));
    EXPECT_TRUE(ok(one("window://local/less")));
    // Zero means that the decoration hint is there and asks for no border or title bar; -1 would
    // mean that no hint was set.
    EXPECT_TRUE(waitUntil([&] { return decorations(w.id) == 0; }, 5s)) << decorations(w.id);
    EXPECT_TRUE(ok(one("window://max")));
    EXPECT_TRUE(settles(sh, "Scheme", maximised));
}

TEST(Window, FullScreenRequestReturnsToThePreviousWindow) {
    ProgramDir d;
    auto file = writePage(d, "page.html", "<title>Full</title>");
    Shell sh(d, {"--url=" + fileUrl(file), corePort()});
    XWindow before = waitWindow(sh, "Full");
    auto p = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    // Browsers grant full screen to a user gesture, which eval supplies. The promise is mapped to
    // 1 so that a plain value comes back.
    p->eval("document.documentElement.requestFullscreen().then(() => 1)");
    // The test's screen is 1920x1080, so the client area must cover it from the corner with no
    // room left for a frame.
    EXPECT_TRUE(settles(sh, "Full", [](const XWindow& w) {
        return w.x == 0 && w.y == 0 && w.width == 1920 && w.height == 1080 && w.has("_NET_WM_STATE_ABOVE");
    }));
    p->eval("document.exitFullscreen().then(() => 1)");
    // Position and size are both compared with those read before the request, and the window must
    // no longer be kept above the others.
    EXPECT_TRUE(settles(sh, "Full", [&](const XWindow& w) {
        return w.x == before.x && w.y == before.y && w.width == before.width && w.height == before.height &&
               !w.has("_NET_WM_STATE_ABOVE");
    }));
}

class WebSecurity : public testing::TestWithParam<bool> {};

TEST_P(WebSecurity, IsOffUnlessTheSettingsTurnItOn) {
    const bool on = GetParam();
    // It listens on a port of its own, and a different port is a different origin even on the same
    // host. With web security on, the page is therefore refused the reply.
    HttpServer other([](const HttpServer::Request&) { return HttpServer::Reply{200, "from elsewhere", "text/plain"}; });
    HttpServer site([](const HttpServer::Request&) { return HttpServer::Reply{200, "<title>Origin</title>"}; });
    ProgramDir d;
    // Written before the shell is started. Without the file the default applies, which the other
    // case expects to be off.
    if (on) std::ofstream(d / "tessera.json") << R"({"webSecurity": true})";
    Shell sh(d, {"--url=" + site.url("/"), corePort()});
    waitWindow(sh, "Origin");
    auto p = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    // the other server sends no CORS headers
    EXPECT_EQ(load(*p, {other.url("/data")}),
              on ? Json::parse(R"(["failed"])") : Json::parse(R"([[200,"text/plain","from elsewhere"]])"));
}

INSTANTIATE_TEST_SUITE_P(Shell, WebSecurity, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "on" : "off"); });

// A start page that cannot be shown, with the error and the explanation the user gets. The detail
// has placeholders because folder and port are known only when the test runs.
struct MissingStart {
    const char* name;
    bool ext;          // ./ext exists (empty)
    bool coreServes;   // the start page is the core's own
    std::string error, detail;  // %D: the program folder, %P: the start page's host and port
};

void PrintTo(const MissingStart& c, std::ostream* os) { *os << c.name; }

class StartPage : public testing::TestWithParam<MissingStart> {};

TEST_P(StartPage, ThatCannotBeShownNamesWhatIsMissingAndWhere) {
    const MissingStart& c = GetParam();
    ProgramDir d;
    if (c.ext) fs::create_directories(d / "ext");
    const int port = freePort();
    // When the core is to serve the page, its address uses the port given to --port below.
    // Otherwise it is a second free port with no listener, and the connection is refused.
    const std::string hostPort = "127.0.0.1:" + std::to_string(c.coreServes ? port : freePort());
    const std::string url = "http://" + hostPort + "/index.html";
    Shell sh(d, {"--url=" + url, "--port=:" + std::to_string(port)});
    auto p = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    ASSERT_TRUE(p);
    Json page;
    ASSERT_TRUE(waitUntil([&] {
        page = p->eval("document.querySelector('h2') && [document.querySelector('h2').textContent, "
                       "document.getElementById('detail').textContent]");
        return page.is_array();
    })) << readFile(d / "logs/app.log");
    // Puts the run's own folder and address into the expected text. Both keys are two characters
    // long, which is the 2 in replace. The search restarts from the beginning after each
    // replacement, so a value must not contain its own key, or the loop would not end.
    auto fill = [&](std::string text) {
        for (auto [key, value] : {std::pair<std::string, std::string>{"%D", d.path().string()}, {"%P", hostPort}})
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, 2, value);
        return text;
    };
    EXPECT_EQ(page[0], "Failed to load URL " + url + " with error " + c.error + ".");
    EXPECT_EQ(page[1], fill(c.detail));
    screenshot(std::string("start-page-") + c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, StartPage,
    testing::Values(MissingStart{"noExt", false, true, "HTTP 404 (404)",
                                 "网页文件夹 %D/ext 不存在:请创建它并放入 index.html,或用 --dir 指定网页文件夹、用 --url 指定启动页。"},
                    MissingStart{"emptyExt", true, true, "HTTP 404 (404)", "网页文件夹 %D/ext 中没有 index.html。"},
                    MissingStart{"refused", false, false, "net::ERR_CONNECTION_REFUSED (-102)",
                                 "没有程序在 %P 上监听:请先启动提供此页的服务,或用 --url 指定启动页。"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Page, AMissingPageOfTheCoreNamesTheFile) {
    ProgramDir d;
    fs::create_directories(d / "ext");
    std::ofstream(d / "ext/index.html") << "<title>Home</title>";
    const int port = freePort();
    Shell sh(d, {"--url=http://127.0.0.1:" + std::to_string(port) + "/index.html", "--port=:" + std::to_string(port)});
    auto p = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    ASSERT_TRUE(p);
    // The start page has to load first: this shows that the core serves the folder, so the later
    // failure concerns the one file and not the folder.
    ASSERT_TRUE(waitUntil([&] { return p->eval("document.title") == "Home"; }));
    p->eval("location.href = '/gone.html'; 1");
    Json detail;
    // During the navigation the old document, or one without the element, answers with something
    // other than a string, and the poll goes on.
    EXPECT_TRUE(waitUntil([&] {
        detail = p->eval("document.getElementById('detail') && document.getElementById('detail').textContent");
        return detail.is_string();
    })) << readFile(d / "logs/app.log");
    EXPECT_EQ(detail, "网页文件夹 " + (d / "ext").string() + " 中没有 gone.html。");
}

TEST(Window, APopupTakesTheSizeItsOpenerAsksForWithinTheScreen) {
    ProgramDir d;
    writePage(d, "small.html", "<title>Small</title>");
    writePage(d, "huge.html", "<title>Huge</title>");
    auto page = writePage(d, "page.html", "<title>Opener</title>");
    Shell sh(d, {"--url=" + fileUrl(page), corePort()});
    waitWindow(sh, "Opener");
    auto p = Page::attach(sh.debugPort(), [](const std::string& u) { return u.find("page.html") != std::string::npos; });
    p->eval("window.open('small.html', '', 'width=500,height=300'); 1");
    XWindow small = waitWindow(sh, "Small");
    // The window can be mapped before it has its final size, so it is looked up again until it
    // measures 500x300.
    EXPECT_TRUE(waitUntil([&] { return findWindow(sh.pid(), "Small", small) && small.width == 500 && small.height == 300; }, 5s))
        << small.width << "x" << small.height;
    // Asks for far more than the 1920x1080 screen, and from an offset: at 100,100 even a window
    // cut to the screen size would reach over the right and bottom edges. Position and size
    // therefore both have to be adjusted.
    p->eval("window.open('huge.html', '', 'left=100,top=100,width=5000,height=4000'); 1");
    XWindow huge = waitWindow(sh, "Huge");
    std::this_thread::sleep_for(500ms);
    // Read again after the pause, since the geometry from waitWindow may date from before the
    // adjustment.
    ASSERT_TRUE(findWindow(sh.pid(), "Huge", huge));
    EXPECT_LE(huge.width, 1920);
    EXPECT_LE(huge.height, 1080);
    EXPECT_GE(huge.x, 0);
    EXPECT_GE(huge.y, 0);
    EXPECT_LE(huge.x + huge.width, 1920);
    EXPECT_LE(huge.y + huge.height, 1080);
    screenshot("popups");
}

TEST(Page, AFailingSubFrameShowsTheErrorPageInsideIt) {
    ProgramDir d;
    // The markup in the query lets the check on the heading's child elements tell text from parsed
    // HTML.
    const std::string failed = "http://127.0.0.1:" + std::to_string(freePort()) + "/a?q=<b>";
    auto page = writePage(d, "page.html", "<title>Frames</title><p id=own>own text</p><iframe src='" + failed + "'></iframe>");
    Shell sh(d, {"--url=" + fileUrl(page), corePort()});
    waitWindow(sh, "Frames");
    auto p = Page::attach(sh.debugPort(), [](const std::string&) { return true; });
    ASSERT_TRUE(p);
    // the frame's document is the engine's, out of the page's reach: read it in a world of its own
    Json h2;
    ASSERT_TRUE(waitUntil([&] {
        Json tree = p->call("Page.getFrameTree");
        // The child frame may not be in the tree yet on the first polls.
        if (!tree["frameTree"].contains("childFrames")) return false;
        // A world belongs to the document it was made in and goes with it, so each poll makes a
        // new one instead of keeping an id from before the error page came.
        Json world = p->call("Page.createIsolatedWorld", {{"frameId", tree["frameTree"]["childFrames"][0]["frame"]["id"]}});
        if (!world.contains("executionContextId")) return false;
        // The expression runs in the frame's own world through contextId, and returnByValue brings
        // the array back as JSON instead of a handle to it.
        h2 = p->call("Runtime.evaluate", {{"expression", "[document.querySelector('h2') && document.querySelector('h2').textContent, "
                                                         "document.querySelectorAll('h2 *').length]"},
                                          {"contextId", world["executionContextId"]}, {"returnByValue", true}})["result"]["value"];
        return h2.is_array() && h2[0].is_string();
    })) << h2;
    // Here the heading carries the address as the frame's src wrote it, with <b> unencoded,
    // whereas FailedLoad expects the percent-encoded form for a start page.
    EXPECT_EQ(h2[0], "Failed to load URL " + failed + " with error net::ERR_CONNECTION_REFUSED (-102).");
    EXPECT_EQ(h2[1], 0);  // the URL stayed text
    EXPECT_EQ(p->eval("document.getElementById('own').textContent"), "own text");  // the page around it stays
    screenshot("sub-frame-error");
}
