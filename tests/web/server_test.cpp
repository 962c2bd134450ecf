// Both routes through the real server on an ephemeral loopback port.
#include "web_fixture.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "base/path.h"
#include "core/server/registry.h"
#include "core/services/files/assetfs.h"
#include "core/api/core.h"

using namespace webtest;
namespace net = boost::asio;

namespace {

const fs::path sourceDir = TESSERA_SOURCE_DIR;

// One raw exchange with the server; HEAD reads no body.
HttpResponse fetch(unsigned short port, const std::string& target, http::verb method = http::verb::get,
                   std::initializer_list<std::pair<http::field, std::string>> headers = {}) {
    // Each call opens its own connection, so no test depends on what an earlier exchange left
    // behind.
    net::io_context io;
    net::ip::tcp::socket socket(io);
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    // 11 is Beast's way of writing HTTP/1.1, a version that requires the Host field.
    HttpRequest req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    for (auto& [f, v] : headers) req.set(f, v);
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast's parser fails on bodies above its limit; 64 MiB leaves ample room for the embedded
    // files.
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD answer announces a length but sends no body. Unless the parser is told so before
    // reading, it waits for bytes that never come.
    if (method == http::verb::head) parser.skip(true);
    http::read(socket, buffer, parser);
    return parser.release();
}

// One server for the whole suite, with both routes registered before it starts. The tests only
// fetch from it, so they can run in any order. The folder and port are static because the suite
// functions that set them up are.
class Routes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new TempDir;
        writeFile(folder->path() / "hello.txt", "hello from the folder");
        writeFile(folder->path() / "docs" / "index.html", "<h1>docs</h1>");
        // A sibling whose path begins with the folder's own path: for a folder /tmp/abc it is
        // /tmp/abc-secret.txt. A check that merely compared the start of the two strings would
        // take it for a file inside the folder.
        writeFile(folder->path().parent_path() / (folder->path().filename().string() + "-secret.txt"), "secret");
        // the catch-all folder first: the longer "/offline" still wins
        ASSERT_EQ(coreUseHttpServer(base::utf8Of(folder->path()).c_str()), 1);
        coreOfflineWeb();
        // Port 0 lets the system pick a free one, so parallel runs do not collide. The number is
        // known only once the server listens, hence ServingPort is asked afterwards.
        ASSERT_FALSE(service::ListenAndServe(":0"));
        port = service::ServingPort();
        ASSERT_NE(port, 0);
    }
    static void TearDownTestSuite() {
        // The server stops first, so that no request is still reading the folder when it is
        // deleted. The sibling lies outside the temporary folder and has to be removed separately.
        service::Shutdown();
        std::error_code ec;
        fs::remove(folder->path().parent_path() / (folder->path().filename().string() + "-secret.txt"), ec);
        delete folder;
    }
    static inline TempDir* folder = nullptr;
    static inline unsigned short port = 0;
};

TEST_F(Routes, EmbeddedFilesAreServedAsTheirSources) {
    struct Case {
        std::string target;
        fs::path source;
        std::string type, lastModified;
    };
    // The times are fixed ones, the same as those in the embedded store's own tests, and do not
    // depend on when the packages were installed.
    const Case cases[] = {
        {"/offline/vue.min.js", "node_modules/vue/dist/vue.min.js", "text/javascript; charset=utf-8",
         "Tue, 06 Nov 2018 11:41:36 GMT"},
        {"/offline/vuetify.min.js", "node_modules/vuetify/dist/vuetify.min.js", "text/javascript; charset=utf-8",
         "Tue, 06 Nov 2018 11:23:40 GMT"},
        {"/offline/vuetify.min.css", "node_modules/vuetify/dist/vuetify.min.css", "text/css; charset=utf-8",
         "Tue, 06 Nov 2018 11:23:00 GMT"},
        {"/offline/MaterialIcons-Regular.woff2",
         "node_modules/material-design-icons/iconfont/MaterialIcons-Regular.woff2", "font/woff2",
         "Sat, 01 Sep 2018 07:55:48 GMT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string source = readFile(sourceDir / c.source);
        HttpResponse res = fetch(port, c.target);
        ASSERT_EQ(res.result(), http::status::ok);
        EXPECT_EQ(res.body(), source);
        EXPECT_EQ(header(res, http::field::content_length), std::to_string(source.size()));
        EXPECT_EQ(header(res, http::field::content_type), c.type);
        EXPECT_EQ(header(res, http::field::last_modified), c.lastModified);
    }
    // the project's own front-end files, whichever are there
    fs::path own = sourceDir / "core/web/offline";
    // The folder may be missing, in which case there is nothing further to compare.
    if (fs::is_directory(own))
        for (auto& e : fs::directory_iterator(own)) {
            if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
            SCOPED_TRACE(e.path());
            std::string name = e.path().filename().string();
            // index.html is served as the folder itself
            HttpResponse res = fetch(port, "/offline/" + (name == "index.html" ? "" : name));
            EXPECT_EQ(res.result(), http::status::ok);
            EXPECT_EQ(res.body(), readFile(e.path()));
        }
}

TEST_F(Routes, OfflineFolderRedirectsAndIndex) {
    HttpResponse bare = fetch(port, "/offline");
    EXPECT_EQ(bare.result(), http::status::moved_permanently);
    EXPECT_EQ(header(bare, http::field::location), "/offline/");
    HttpResponse index = fetch(port, "/offline/index.html");
    EXPECT_EQ(index.result(), http::status::moved_permanently);
    EXPECT_EQ(header(index, http::field::location), "/offline/");

    HttpResponse page = fetch(port, "/offline/");
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(header(page, http::field::content_type), "text/html; charset=utf-8");
    fs::path ownIndex = sourceDir / "core/web/offline/index.html";
    // With an index page the folder's address serves that page; without one it falls back to a
    // generated listing, which must at least link to vue.min.js.
    if (fs::exists(ownIndex)) {
        EXPECT_EQ(page.body(), readFile(ownIndex));
    } else {
        EXPECT_NE(page.body().find("<a href=\"vue.min.js\">vue.min.js</a>"), std::string::npos) << page.body();
    }

    EXPECT_EQ(fetch(port, "/offline/missing.js").result(), http::status::not_found);
}

TEST_F(Routes, HeadRangeAndConditionalOverTheWire) {
    // The expected length and bytes come from the store linked into this test, so the file can
    // change without the numbers here changing.
    std::int64_t size = AssetInfo("offline/vue.min.js").value.size;
    HttpResponse head = fetch(port, "/offline/vue.min.js", http::verb::head);
    EXPECT_EQ(head.result(), http::status::ok);
    EXPECT_EQ(header(head, http::field::content_length), std::to_string(size));

    HttpResponse part = fetch(port, "/offline/vue.min.js", http::verb::get, {{http::field::range, "bytes=3-9"}});
    EXPECT_EQ(part.result(), http::status::partial_content);
    // Both ends of a range count, so 3-9 is seven bytes from offset 3.
    EXPECT_EQ(part.body(), Asset("offline/vue.min.js").value.substr(3, 7));
    EXPECT_EQ(header(part, http::field::content_range), "bytes 3-9/" + std::to_string(size));
    // A range that cannot be read gives 416 here too, as in the tests without a socket.
    EXPECT_EQ(fetch(port, "/offline/vue.min.js", http::verb::get, {{http::field::range, "bytes=x"}}).result(),
              http::status::range_not_satisfiable);

    HttpResponse cached = fetch(port, "/offline/vue.min.js", http::verb::get,
                                {{http::field::if_modified_since, "Tue, 06 Nov 2018 11:41:36 GMT"}});
    EXPECT_EQ(cached.result(), http::status::not_modified);
    EXPECT_EQ(cached.body(), "");
}

TEST_F(Routes, FolderRouteServesOnlyTheFolder) {
    HttpResponse hello = fetch(port, "/hello.txt");
    EXPECT_EQ(hello.result(), http::status::ok);
    EXPECT_EQ(hello.body(), "hello from the folder");
    EXPECT_EQ(fetch(port, "/docs/").body(), "<h1>docs</h1>");
    // The folder route is registered at the root, and its redirect names the full path from there.
    EXPECT_EQ(header(fetch(port, "/docs"), http::field::location), "/docs/");
    EXPECT_EQ(fetch(port, "/nothing.txt").result(), http::status::not_found);

    std::string sibling = "/" + folder->path().filename().string() + "-secret.txt";
    // The last spelling first enters docs and then climbs twice, which ends one level above the
    // served folder, just like the other two.
    for (std::string target : {"/.." + sibling, "/%2e%2e" + sibling, "/docs/%2E%2E/%2E%2E" + sibling}) {
        SCOPED_TRACE(target);
        HttpResponse res = fetch(port, target);
        EXPECT_NE(res.result(), http::status::ok);
        // The word is the file's content and also part of its name, so an error page that repeated
        // the requested path would fail as well.
        EXPECT_EQ(res.body().find("secret"), std::string::npos);
    }
}

TEST(CoreUseHttpServer, ChecksThePath) {
    TempDir tmp;
    writeFile(tmp.path() / "file.txt", "x");
    // Counted before the calls, so that the last check sees whether a refused path left a route
    // behind.
    std::size_t routes = service::DumpMux().size();
    // The result tells the cases apart: -1 for a path that is no folder, 0 for one that does not
    // exist, and 1, as in the suite above, when the folder was registered.
    EXPECT_EQ(coreUseHttpServer(base::utf8Of(tmp.path() / "file.txt").c_str()), -1);
    EXPECT_EQ(coreUseHttpServer(base::utf8Of(tmp.path() / "missing").c_str()), 0);
    EXPECT_EQ(service::DumpMux().size(), routes) << "nothing registered for a bad path";
}

}  // namespace
