// Favicons: the engine's pages served by a loopback server, the icon read back
// from the X window, the cache files in the test's caches/favicon/.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QIcon>
#include <QPixmap>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridges/favicon.h"
#include "engine.h"
#include "local_server.h"

namespace fs = std::filesystem;
using namespace enginetest;
using testsrv::Conn;
using testsrv::LocalServer;

namespace {

// Opaque colours as 0xAARRGGBB, the layout of the values in _NET_WM_ICON.
constexpr unsigned kRed = 0xFFFF0000, kBlue = 0xFF0000FF;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string page(const std::string& links) { return "<html><head><title>T</title>" + links + "</head></html>"; }

// The icon wmIcon returns for a square of one colour: solid(32, kRed) holds 1,024 equal values.
WmIcon solid(int size, unsigned colour) {
    return {size, size, std::vector<unsigned long>(static_cast<size_t>(size * size), colour)};
}

QIcon greenIcon() {
    QPixmap green(16, 16);
    green.fill(Qt::green);
    return QIcon(green);
}

// Backdates a file by age. The time is split into whole seconds and remaining nanoseconds, and
// both the access and the modification time are set to it.
void setAge(const std::string& path, std::chrono::hours age) {
    auto t = std::chrono::system_clock::now() - age;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The server answers the page and the icons, the engine loads the page, and the result is read
// back from the X window. The cache folder is shared by the whole process, so each test has to
// remove the copies it caused.
class Favicon : public testing::Test {
protected:
    void TearDown() override {
        // Names depend on the server's URL, so this must run while server_ exists. The copy of
        // /c.ico?v=3 is not in the list; tests that fetch it remove it themselves. remove_all also
        // clears the folder made for /dir.ico.
        for (const char* p : {"/b.ico", "/c.ico", "/favicon.ico", "/missing.ico", "/text.ico", "/slow.ico", "/dir.ico"})
            fs::remove_all(cacheOf(p));
    }

    std::string cacheOf(const std::string& path) {
        return HttpGetIcon::nameOfUrl(cachePath(), QString::fromStdString(server_.url(path)));
    }
    // Our own requests: the engine's carry its name in their agent.
    int fetched(const std::string& path) { return server_.hits(path, "QtWebEngine"); }

    // A browser on path, carrying a green icon to start with.
    Browser* open(const std::string& path) {
        Browser* b = engine_.client().createBrowser();
        b->setWindowIcon(greenIcon());
        b->resize(400, 300);
        b->show();
        win_ = reinterpret_cast<unsigned long>(b->handle());
        // The green icon has to reach the window first: initial_ is the baseline for tests where
        // the icon must not change.
        EXPECT_TRUE(pumpUntil([&] { return wmIcon(win_).width == 16; }));
        initial_ = wmIcon(win_);
        EXPECT_TRUE(engine_.load(b, server_.url(path)));
        return b;
    }
    bool iconBecomes(const WmIcon& want) {
        return pumpUntil([&] { return wmIcon(win_) == want; });
    }
    // Nothing more happens: the page's icon requests have ended.
    void settle() { pumpFor(800ms); }

    std::string ico_ = testsrv::makeIco(16, 16, kRed);
    std::string localIcon_ = "file://" + (fs::temp_directory_path() / ("favicon-local-" + std::to_string(::getpid()) + ".ico")).string();
    // Paths are compared with their query, so /c.ico without ?v=3 is not found. The four pages
    // handled together link to an icon of their own name: /text.html loses its last 5 characters
    // and becomes /text.ico. /slow.ico falls through to the 404 if its gate's wait fails.
    LocalServer server_{[this](const std::string& path, Conn& c, LocalServer& s) {
        if (path == "/icons.html")
            c.reply(200, "text/html", page(R"(<link rel="icon" href="/a.png"><link rel="icon" href="/b.ico">)"));
        else if (path == "/two.html")
            c.reply(200, "text/html",
                    page(R"(<link rel="icon" href="/b.ico"><link rel="shortcut icon" href="/c.ico?v=3"><link rel="apple-touch-icon" href="/t.ico">)"));
        else if (path == "/png.html")
            c.reply(200, "text/html", page(R"(<link rel="icon" href="/a.png">)"));
        else if (path == "/local.html")
            c.reply(200, "text/html", page("<link rel=icon href=\"" + localIcon_ + "\">"));
        else if (path == "/plain.html")
            c.reply(200, "text/html", page(""));
        else if (path == "/missing.html" || path == "/text.html" || path == "/slow.html" || path == "/dir.html")
            c.reply(200, "text/html", page("<link rel=icon href=" + path.substr(0, path.size() - 5) + ".ico>"));
        else if (path == "/b.ico" || path == "/favicon.ico")
            c.reply(200, "image/x-icon", ico_);
        else if (path == "/c.ico?v=3" || path == "/dir.ico")
            c.reply(200, "image/x-icon", testsrv::makeIco(48, 48, kBlue));
        else if (path == "/text.ico")
            c.reply(200, "image/x-icon", "this is no icon");
        else if (path == "/slow.ico" && s.gate(0).wait())
            c.reply(200, "image/x-icon", ico_);
        else
            c.reply(404, "text/plain", "not found");
    }};
    Engine engine_;
    unsigned long win_ = 0;
    WmIcon initial_;
};

// The PNG link comes first but is passed over. The 16 x 16 icon appears on the window at 32 x 32.
TEST_F(Favicon, TheFirstIcoOfThePageBecomesTheBigAndSmallIcon) {
    open("/icons.html");
    ASSERT_TRUE(iconBecomes(solid(32, kRed)));
    EXPECT_EQ(slurp(cacheOf("/b.ico")), ico_);
    // Leaves out the engine's own requests, which may well ask for the PNG.
    EXPECT_EQ(fetched("/a.png"), 0);
}

// Of the two icon links the later one wins, and the apple-touch-icon after them does not count.
TEST_F(Favicon, LaterIconLinksComeFirstAndTheQueryCounts) {
    open("/two.html");
    ASSERT_TRUE(iconBecomes(solid(32, kBlue)));  // the 48 x 48 icon at the default size
    EXPECT_TRUE(fs::exists(HttpGetIcon::nameOfUrl(cachePath(), QString::fromStdString(server_.url("/c.ico?v=3")))));
    EXPECT_EQ(fetched("/b.ico"), 0);
    EXPECT_EQ(fetched("/t.ico"), 0);
    fs::remove(HttpGetIcon::nameOfUrl(cachePath(), QString::fromStdString(server_.url("/c.ico?v=3"))));
}

TEST_F(Favicon, AnIconChangedByThePageIsFollowed) {
    Browser* b = open("/icons.html");
    ASSERT_TRUE(iconBecomes(solid(32, kRed)));
    b->page()->runJavaScript("document.querySelector('link[href=\"/b.ico\"]').href = '/c.ico?v=3'");
    ASSERT_TRUE(iconBecomes(solid(32, kBlue)));
    // One request for each icon: the change leads to a fetch of the new one, not of the old one
    // again.
    EXPECT_EQ(fetched("/b.ico"), 1);
    EXPECT_EQ(fetched("/c.ico?v=3"), 1);
    fs::remove(HttpGetIcon::nameOfUrl(cachePath(), QString::fromStdString(server_.url("/c.ico?v=3"))));
}

TEST_F(Favicon, APageWithoutIconLinksUsesTheSiteIcon) {
    open("/plain.html");
    ASSERT_TRUE(iconBecomes(solid(32, kRed)));
    EXPECT_EQ(fetched("/favicon.ico"), 1);
}

TEST_F(Favicon, PagesWithoutAUsableIcoKeepTheWindowIcon) {
    struct Case {
        const char* page;
        const char* icon;  // fetched once, or null
        bool cached;       // the body is stored all the same
    } cases[] = {
        {"/png.html", nullptr, false},
        {"/missing.html", "/missing.ico", false},  // 404
        {"/text.html", "/text.ico", true},          // no image
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        open(c.page);
        if (c.icon) {
            // Waits for the request first, so the icon is not found unchanged merely because
            // nothing has happened yet.
            ASSERT_TRUE(pumpUntil([&] { return fetched(c.icon) == 1; }));
        }
        settle();
        EXPECT_EQ(wmIcon(win_), initial_);
        if (c.icon) {
            EXPECT_EQ(fs::exists(cacheOf(c.icon)), c.cached);
        }
    }
    // The body is stored before it is known to be no image.
    EXPECT_EQ(slurp(cacheOf("/text.ico")), "this is no icon");
}

// One cached copy is aged differently before each visit. At 0, 30 and 48 hours the count stays at
// the first fetch; at 50 hours it rises to 2.
TEST_F(Favicon, CacheIsUsedWithin48HoursAndRenewedAfter) {
    Browser* b = open("/icons.html");
    ASSERT_TRUE(iconBecomes(solid(32, kRed)));
    std::string file = cacheOf("/b.ico");
    struct Visit {
        std::chrono::hours age;  // of the cached copy before the visit
        int fetches;             // of the icon after it
    } visits[] = {{0h, 1}, {30h, 1}, {48h, 1}, {50h, 2}};
    for (const auto& v : visits) {
        SCOPED_TRACE(v.age.count());
        setAge(file, v.age);
        // Back to green, so that the red icon below can only come from this visit.
        b->setWindowIcon(greenIcon());
        ASSERT_TRUE(iconBecomes(initial_));
        ASSERT_TRUE(engine_.load(b, server_.url("/icons.html")));
        ASSERT_TRUE(iconBecomes(solid(32, kRed)));
        EXPECT_EQ(fetched("/b.ico"), v.fetches);
    }
    EXPECT_FALSE(FileRefresh(file));  // the renewed copy carries the time of its download
}

TEST_F(Favicon, ASlowIconServerHoldsNothingUp) {
    Browser* b = open("/slow.html");
    ASSERT_TRUE(pumpUntil([&] { return fetched("/slow.ico") == 1; }));
    // The page has finished loading although its icon is still held at the gate.
    EXPECT_EQ(b->page()->title(), "T");
    settle();
    EXPECT_EQ(wmIcon(win_), initial_);
    server_.gate(0).open();
    EXPECT_TRUE(iconBecomes(solid(32, kRed)));
}

// A folder where the cache file belongs counts as stale, so the icon is requested; the body cannot
// be stored there, and the window keeps its icon.
TEST_F(Favicon, ACachePathThatIsAFolderIsFetchedAndCannotBeWritten) {
    fs::create_directories(cacheOf("/dir.ico"));
    open("/dir.html");
    ASSERT_TRUE(pumpUntil([&] { return fetched("/dir.ico") == 1; }));
    settle();
    EXPECT_EQ(wmIcon(win_), initial_);
    EXPECT_TRUE(fs::is_directory(cacheOf("/dir.ico")));
}

TEST_F(Favicon, AWebPageCannotNameALocalFile) {
    std::string file = localIcon_.substr(7);
    // A valid icon really lies there, so a missing or broken file cannot be why the window icon
    // stays as it was.
    std::ofstream(file, std::ios::binary) << ico_;
    open("/local.html");
    settle();
    EXPECT_EQ(wmIcon(win_), initial_);
    EXPECT_FALSE(fs::exists(HttpGetIcon::nameOfUrl(cachePath(), QString::fromStdString(localIcon_))));
    fs::remove(file);
}

TEST(FaviconCache, NamesAreTheUpperCaseMd5OfTheUrl) {
    EXPECT_EQ(HttpGetIcon::nameOfUrl(cachePath(), "http://example.com/favicon.ico?v=3"),
              cachePath() + "/favicon/1E65E0D05B0D66EFAA0DC7DA5F629571.ico");
    // cachePath() makes only the caches folder, so the favicon folder below it must be there by
    // the time nameOfUrl returns.
    EXPECT_TRUE(fs::is_directory(cachePath() + "/favicon"));
}

// The ages are differences between whole hours on the clock. Written in hour 10, the file is 48
// hours old at 10:59:59.9 two days on and still good; 200 ms later hour 11 has begun, the
// difference is 49 and it needs renewing.
TEST(FaviconCache, RefreshCountsWholeHours) {
    fs::path dir = fs::temp_directory_path() / ("favicon-refresh-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "x.ico").string();
    std::ofstream(file) << "x";
    // written at 10:59:59.9; whole hours since the epoch are compared
    using namespace std::chrono;
    sys_time<nanoseconds> written = sys_days{2026y / 3 / 1} + 10h + 59min + 59s + 900ms;
    auto ns = written.time_since_epoch().count();
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    struct Case {
        nanoseconds after;
        bool refresh;
    } cases[] = {
        {30h, false},
        {48h, false},
        {48h + 200ms, true},  // 11:00:00.1 two days on: the 49th whole hour
        {50h, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(duration_cast<milliseconds>(c.after).count());
        EXPECT_EQ(FileRefresh(file, written + c.after), c.refresh);
    }
    // A missing file and a folder both count as due for a refresh, which leads the caller to
    // fetch.
    EXPECT_TRUE(FileRefresh((dir / "missing.ico").string()));
    EXPECT_TRUE(FileRefresh(dir.string()));
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) { return enginetest::runTests(argc, argv); }
