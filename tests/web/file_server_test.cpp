// The file server over a real folder, called with Beast messages directly.
#include "web_fixture.h"

#include <cstdlib>

#include "core/services/files/folder_route.h"

using namespace webtest;

namespace {

// Lies beside the served folder; the escape test searches every answer for this text.
const std::string secret = "outside the served folder";
const std::string digits = "0123456789";
// The length is given because the first byte is zero: built from the plain literal, the string
// would end there and be empty. The bytes also make the content recognisable as binary.
const std::string binary("\x00\x01\x02\xff\xfe", 5);

// Builds a small site in a temporary folder, anew for each test, with a file next to it that must
// stay out of reach. The tests call serveFile directly, so no socket or route takes part and a
// target reaches the server exactly as written.
class FolderRoute : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(tmp.path() / "secret.txt", secret);
        writeFile(site / "a.html", "<p>a</p>");
        writeFile(site / "style.css", "p{}");
        writeFile(site / "app.js", "var a;");
        writeFile(site / "font.woff2", binary);
        writeFile(site / "icon.ico", binary);
        writeFile(site / "data.json", "{}");
        // This file, blob and page have no extension, so their content type can only come from
        // their content.
        writeFile(site / "notes", "plain words\n");
        writeFile(site / "blob", binary);
        writeFile(site / "page", "  <!DOCTYPE html><title>x</title>");
        writeFile(site / "digits.txt", digits);
        writeFile(site / "empty.txt", "");
        writeFile(site / "sub" / "index.html", "<h1>sub</h1>");
        // The name needs escaping both in a link address and in HTML text, which the listing test
        // checks.
        writeFile(site / "list" / "<x>&y.txt", "1");
        writeFile(site / "list" / "b c.txt", "2");
        fs::create_directories(site / "list" / "d");
        // wine cannot make links; the cases of links then go without them
        std::error_code ec;
        // A relative link target counts from the folder that holds the link, so this one leads to
        // secret.txt above the site. The error code of this first link tells whether links work at
        // all; the ones after it use the throwing form.
        fs::create_symlink("../secret.txt", site / "out-file", ec);
        links = !ec;
        if (links) {
            fs::create_symlink("..", site / "out-dir");
            fs::create_symlink("../secret.txt", site / "list" / "zz-out");
            fs::create_symlink("digits.txt", site / "in-link");
        }
        // Set after the file is written, because writing would move the time on. The tests of
        // conditional requests and If-Range compare with exactly this second.
        setModTime(site / "digits.txt", modTime);
    }

    HttpResponse get(const std::string& target, std::initializer_list<std::pair<http::field, std::string>> headers = {},
                     http::verb method = http::verb::get) {
        // Sets the headers on a fresh request. A field given twice would keep only its last value,
        // since set replaces what is there.
        HttpRequest req = request(target, method);
        for (auto& [f, v] : headers) req.set(f, v);
        return serveFile(dir, req);
    }

    // Order matters here: site is derived from tmp, and dir from site. The DirFS is made before
    // SetUp writes the files, so it has to accept a folder that does not exist yet.
    TempDir tmp;
    fs::path site = tmp.path() / "site";
    bool links = false;
    DirFS dir{site};
    FileTime modTime = at(2018, 11, 6, 11, 41, 36);
};

TEST_F(FolderRoute, FilesCarryTypeLengthAndContent) {
    struct Case {
        std::string target, type, body;
    };
    // The first six types follow from the extension. After them content decides: plain words give
    // text/plain, binary bytes give application/octet-stream, and a doctype is recognised even
    // after leading blanks. The link that stays inside the folder is followed like a normal file.
    const Case cases[] = {
        {"/a.html", "text/html; charset=utf-8", "<p>a</p>"},
        {"/style.css", "text/css; charset=utf-8", "p{}"},
        {"/app.js", "text/javascript; charset=utf-8", "var a;"},
        {"/font.woff2", "font/woff2", binary},
        {"/icon.ico", "image/x-icon", binary},
        {"/data.json", "application/json", "{}"},
        {"/notes", "text/plain; charset=utf-8", "plain words\n"},
        {"/blob", "application/octet-stream", binary},
        {"/page", "text/html; charset=utf-8", "  <!DOCTYPE html><title>x</title>"},
        {"/empty.txt", "text/plain; charset=utf-8", ""},
        {"/in-link", "text/plain; charset=utf-8", digits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Without links on the platform this file was never made.
        if (c.target == "/in-link" && !links) continue;
        HttpResponse res = get(c.target);
        EXPECT_EQ(res.result(), http::status::ok);
        EXPECT_EQ(header(res, http::field::content_type), c.type);
        EXPECT_EQ(header(res, http::field::content_length), std::to_string(c.body.size()));
        EXPECT_EQ(res.body(), c.body);
        EXPECT_EQ(header(res, http::field::accept_ranges), "bytes");
    }
}

TEST_F(FolderRoute, LastModifiedAndConditionalRequests) {
    HttpResponse plain = get("/digits.txt");
    EXPECT_EQ(header(plain, http::field::last_modified), "Tue, 06 Nov 2018 11:41:36 GMT");

    struct Case {
        http::field field;
        std::string value;
        http::status status;
    };
    // The file's time is 11:41:36. An equal or later If-Modified-Since gives 304, while one second
    // earlier gives the file. All three HTTP date forms are understood, and a date that cannot be
    // read, such as 31 Feb, is ignored instead of refused. A star matches the existing file, so
    // If-None-Match gives 304 and If-Match passes; the tag "abc" matches nothing.
    const Case cases[] = {
        {http::field::if_modified_since, "Tue, 06 Nov 2018 11:41:36 GMT", http::status::not_modified},
        {http::field::if_modified_since, "Tuesday, 06-Nov-18 11:41:36 GMT", http::status::not_modified},
        {http::field::if_modified_since, "Tue Nov  6 11:41:36 2018", http::status::not_modified},
        {http::field::if_modified_since, "Wed, 07 Nov 2018 00:00:00 GMT", http::status::not_modified},
        {http::field::if_modified_since, "Tue, 06 Nov 2018 11:41:35 GMT", http::status::ok},
        {http::field::if_modified_since, "yesterday", http::status::ok},
        {http::field::if_modified_since, "Tue, 31 Feb 2018 11:41:35 GMT", http::status::ok},
        {http::field::if_unmodified_since, "Tue, 06 Nov 2018 11:41:36 GMT", http::status::ok},
        {http::field::if_unmodified_since, "Mon, 05 Nov 2018 11:41:36 GMT", http::status::precondition_failed},
        {http::field::if_none_match, "*", http::status::not_modified},
        {http::field::if_none_match, "\"abc\"", http::status::ok},
        {http::field::if_match, "\"abc\"", http::status::precondition_failed},
        {http::field::if_match, "*", http::status::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        HttpResponse res = get("/digits.txt", {{c.field, c.value}});
        EXPECT_EQ(res.result(), c.status);
        if (c.status == http::status::not_modified) {
            EXPECT_EQ(res.body(), "");
            EXPECT_EQ(header(res, http::field::content_type), "<none>");
            EXPECT_EQ(header(res, http::field::last_modified), "Tue, 06 Nov 2018 11:41:36 GMT");
        }
        if (c.status == http::status::ok) {
            EXPECT_EQ(res.body(), digits);
        }
    }
    // a later If-None-Match that does not match overrides If-Modified-Since
    HttpResponse both = get("/digits.txt", {{http::field::if_none_match, "\"x\""},
                                            {http::field::if_modified_since, "Wed, 07 Nov 2018 00:00:00 GMT"}});
    EXPECT_EQ(both.result(), http::status::ok);
}

TEST_F(FolderRoute, SingleRanges) {
    struct Case {
        std::string range;
        http::status status;
        std::string contentRange, body;
    };
    // The file has ten bytes, 0 to 9. A suffix counts from the end: -3 starts at 10 - 3 = 7. Ends
    // past the file are cut to 9, and a suffix longer than the file takes all of it. A start at
    // 10, an empty suffix, reversed bounds, signs and malformed text give 416, as does a number
    // too large for 64 bits, which must not wrap round. Only an unknown unit such as items is
    // ignored.
    const Case cases[] = {
        {"bytes=0-4", http::status::partial_content, "bytes 0-4/10", "01234"},
        {"bytes=5-", http::status::partial_content, "bytes 5-9/10", "56789"},
        {"bytes=-3", http::status::partial_content, "bytes 7-9/10", "789"},
        {"bytes=-30", http::status::partial_content, "bytes 0-9/10", digits},
        {"bytes=8-100", http::status::partial_content, "bytes 8-9/10", "89"},
        {"BYTES = 1-1", http::status::partial_content, "bytes 1-1/10", "1"},
        {"bytes=10-", http::status::range_not_satisfiable, "bytes */10", ""},
        {"bytes=-0", http::status::range_not_satisfiable, "bytes */10", ""},
        {"bytes=4-2", http::status::range_not_satisfiable, "bytes */10", ""},
        {"bytes=a-b", http::status::range_not_satisfiable, "bytes */10", ""},
        {"bytes=--1", http::status::range_not_satisfiable, "bytes */10", ""},
        {"bytes=+1-2", http::status::range_not_satisfiable, "bytes */10", ""},
        {"bytes=", http::status::range_not_satisfiable, "bytes */10", ""},
        {"bytes 0-1", http::status::range_not_satisfiable, "bytes */10", ""},
        {"bytes=99999999999999999999-", http::status::range_not_satisfiable, "bytes */10", ""},
        {"items=0-1", http::status::ok, "<none>", digits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        HttpResponse res = get("/digits.txt", {{http::field::range, c.range}});
        EXPECT_EQ(res.result(), c.status);
        EXPECT_EQ(header(res, http::field::content_range), c.contentRange);
        // For 416 only the status and the Content-Range with the file's size are fixed; its body
        // is left open.
        if (c.status != http::status::range_not_satisfiable) {
            EXPECT_EQ(res.body(), c.body);
            EXPECT_EQ(header(res, http::field::content_length), std::to_string(c.body.size()));
        }
    }
    // an empty file ignores the range
    EXPECT_EQ(get("/empty.txt", {{http::field::range, "bytes=0-"}}).result(), http::status::ok);
    // If-Range honours the range only for the file's exact time
    EXPECT_EQ(get("/digits.txt", {{http::field::range, "bytes=0-0"},
                                  {http::field::if_range, "Tue, 06 Nov 2018 11:41:36 GMT"}})
                  .result(),
              http::status::partial_content);
    // The time in If-Range is no longer the file's, so a part could not be joined to what the
    // client already holds, and the whole file is sent.
    HttpResponse stale = get("/digits.txt", {{http::field::range, "bytes=0-0"},
                                             {http::field::if_range, "Mon, 05 Nov 2018 11:41:36 GMT"}});
    EXPECT_EQ(stale.result(), http::status::ok);
    EXPECT_EQ(stale.body(), digits);
}

TEST_F(FolderRoute, SeveralRangesMakeAMultipartBody) {
    HttpResponse res = get("/digits.txt", {{http::field::range, "bytes=0-1, 8-"}});
    ASSERT_EQ(res.result(), http::status::partial_content);
    std::string type = header(res, http::field::content_type);
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    // The boundary is the server's choice, so it is read from the header and used to build the
    // expected body.
    std::string b = type.substr(type.find('=') + 1);
    // Each part repeats the range and the type of the file. The line break before a delimiter
    // belongs to the delimiter, which is why the data "01" is followed by CRLF and then the
    // dashes.
    EXPECT_EQ(res.body(), "--" + b + "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01" +
                              "\r\n--" + b + "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n89" +
                              "\r\n--" + b + "--\r\n");
    EXPECT_EQ(header(res, http::field::content_length), std::to_string(res.body().size()));

    HttpResponse head = get("/digits.txt", {{http::field::range, "bytes=0-1, 8-"}}, http::verb::head);
    EXPECT_EQ(head.body(), "");
    // HEAD must announce the length of the full multipart body, delimiters and part headers
    // included. Two separate answers are compared, so a boundary that differs between them still
    // has to have the same length.
    EXPECT_EQ(header(head, http::field::content_length), std::to_string(res.body().size()));

    // ranges that add up to more than the file: sent whole
    HttpResponse overlap = get("/digits.txt", {{http::field::range, "bytes=0-8,1-9"}});
    EXPECT_EQ(overlap.result(), http::status::ok);
    EXPECT_EQ(overlap.body(), digits);
}

TEST_F(FolderRoute, HeadAnswersHeadersOnly) {
    HttpResponse res = get("/digits.txt", {}, http::verb::head);
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(header(res, http::field::content_length), "10");
    EXPECT_EQ(res.body(), "");
    // From offset 2 to 9 leaves eight bytes: the length is that of the part, not of the file.
    HttpResponse part = get("/digits.txt", {{http::field::range, "bytes=2-"}}, http::verb::head);
    EXPECT_EQ(part.result(), http::status::partial_content);
    EXPECT_EQ(header(part, http::field::content_length), "8");
}

TEST_F(FolderRoute, FolderAndIndexRedirects) {
    struct Case {
        std::string target, location;
    };
    // Folders gain a slash, files lose one, and index.html becomes its folder. That last rule
    // looks at the name alone, so /missing/index.html redirects although nothing is there. The
    // query string is carried over unchanged.
    const Case cases[] = {
        {"/sub", "/sub/"},
        {"/sub/index.html", "/sub/"},
        {"/index.html", "/"},
        {"/missing/index.html", "/missing/"},
        {"/list", "/list/"},
        {"/digits.txt/", "/digits.txt"},
        {"/sub?x=1&y", "/sub/?x=1&y"},
        {"/list/d", "/list/d/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        HttpResponse res = get(c.target);
        EXPECT_EQ(res.result(), http::status::moved_permanently);
        EXPECT_EQ(header(res, http::field::location), c.location);
    }
}

TEST_F(FolderRoute, FolderWithIndexServesItOthersAreListed) {
#ifdef _WIN32
    GTEST_SKIP() << "the listing's names hold < and >, which Windows refuses in file names";
#endif
    HttpResponse index = get("/sub/");
    EXPECT_EQ(index.result(), http::status::ok);
    EXPECT_EQ(index.body(), "<h1>sub</h1>");
    EXPECT_EQ(header(index, http::field::content_type), "text/html; charset=utf-8");

    HttpResponse list = get("/list/");
    EXPECT_EQ(list.result(), http::status::ok);
    EXPECT_EQ(header(list, http::field::content_type), "text/html; charset=utf-8");
    const std::string& body = list.body();
    // The address is percent-encoded and then escaped for HTML, so the ampersand appears as &amp;
    // in both places, while the angle brackets become %3C and %3E in the address but &lt; and &gt;
    // in the text.
    auto first = body.find("<a href=\"%3Cx%3E&amp;y.txt\">&lt;x&gt;&amp;y.txt</a>");
    auto second = body.find("<a href=\"b%20c.txt\">b c.txt</a>");
    auto third = body.find("<a href=\"d/\">d/</a>");
    EXPECT_NE(first, std::string::npos) << body;
    EXPECT_NE(second, std::string::npos) << body;
    EXPECT_NE(third, std::string::npos) << body;
    // Comparing the positions in the page shows the order: < sorts before b, and b before d.
    EXPECT_TRUE(first < second && second < third) << "entries are sorted by name: " << body;
    EXPECT_EQ(body.find("zz-out"), std::string::npos) << "a link out of the folder is not listed";
}

TEST_F(FolderRoute, ErrorsForMissingAndMalformedRequests) {
#ifdef _WIN32
    GTEST_SKIP() << "the case of a FIFO needs mkfifo";
#endif
    HttpResponse missing = get("/nothing.js");
    EXPECT_EQ(missing.result(), http::status::not_found);
    EXPECT_EQ(missing.body(), "404 page not found\n");
    EXPECT_EQ(header(missing, http::field::content_type), "text/plain; charset=utf-8");
    // Treating a file as a folder counts as not found, not as a server error.
    EXPECT_EQ(get("/digits.txt/more").result(), http::status::not_found);

    HttpResponse post = get("/digits.txt", {}, http::verb::post);
    EXPECT_EQ(post.result(), http::status::method_not_allowed);
    EXPECT_EQ(header(post, http::field::allow), "GET, HEAD");
    // Bad hex digits, a cut escape and an encoded zero byte are refused outright. The zero matters
    // because a C path ends there: /a.html%00.txt would otherwise open a.html.
    EXPECT_EQ(get("/a%zz.html").result(), http::status::bad_request);
    EXPECT_EQ(get("/a%2").result(), http::status::bad_request);
    EXPECT_EQ(get("/a.html%00.txt").result(), http::status::bad_request);

    // a pipe would hold the request forever
    ASSERT_EQ(std::system(("mkfifo " + (site / "pipe").string()).c_str()), 0);
    EXPECT_EQ(get("/pipe").result(), http::status::forbidden);

    // the folder itself gone
    DirFS gone(tmp.path() / "no-such-folder");
    EXPECT_EQ(serveFile(gone, request("/")).result(), http::status::not_found);
}

TEST_F(FolderRoute, NothingOutsideTheFolderIsServed) {
    // The same climb in several spellings: plain, with encoded dots, with encoded slashes, without
    // a leading slash, with backslashes and through links. Where links could not be made, those
    // targets simply do not exist and still must not give 200.
    const char* targets[] = {
        "/../secret.txt",          "/%2e%2e/secret.txt",     "/%2E%2E%2Fsecret.txt", "/..%2fsecret.txt",
        "/sub/../../secret.txt",   "/sub/%2e%2e/%2e%2e/secret.txt", "..%2F..%2Fsecret.txt", "/out-file",
        "/out-dir/secret.txt",     "/out-dir/",              "/list/zz-out",         "\\..\\secret.txt",
    };
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        HttpResponse res = get(target);
        EXPECT_NE(res.result(), http::status::ok);
        EXPECT_EQ(res.body().find(secret), std::string::npos);
        // Being redirected is allowed, so the target is followed one step. A location starting
        // with two slashes would be read by browsers as another host.
        if (res.result() == http::status::moved_permanently) {
            // a redirect must stay on this server and lead nowhere outside
            std::string location = header(res, http::field::location);
            EXPECT_TRUE(location.starts_with("/") && !location.starts_with("//")) << location;
            EXPECT_NE(serveFile(dir, request(location)).result(), http::status::ok);
        }
    }
    // a dot-dot below the root is simply cleaned away
    EXPECT_EQ(get("/../digits.txt").body(), digits);
}

TEST(HttpDate, FormatsAndParsesTheThreeForms) {
    FileTime t = at(1994, 11, 6, 8, 49, 37);
    EXPECT_EQ(httpDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
    // The second form has a two-digit year, where 94 must become 1994, and the third pads the day
    // with a blank and names no zone.
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
        FileTime parsed;
        ASSERT_TRUE(parseHttpDate(text, parsed)) << text;
        EXPECT_EQ(parsed, t) << text;
    }
    FileTime ignored;
    // The text must match to its last character: a missing GMT, an unknown month, hour 25 or
    // anything after the zone makes it invalid.
    for (const char* text : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT",
                             "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT trailing"})
        EXPECT_FALSE(parseHttpDate(text, ignored)) << text;
}

}  // namespace
