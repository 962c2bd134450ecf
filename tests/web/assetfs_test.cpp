// The embedded store and the virtual file system over it.
#include "web_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/services/files/assetfs.h"

using namespace webtest;

namespace {

const fs::path sourceDir = TESSERA_SOURCE_DIR;

// One embedded package file: its name in the store, its path below the source tree and the fixed
// time the store must report for it, whatever time the copy on disk has.
struct Vendor {
    std::string name, source;
    FileTime modTime;
};
const Vendor vendors[] = {
    {"offline/vue.min.js", "node_modules/vue/dist/vue.min.js", at(2018, 11, 6, 11, 41, 36)},
    {"offline/vuetify.min.js", "node_modules/vuetify/dist/vuetify.min.js", at(2018, 11, 6, 11, 23, 40)},
    {"offline/vuetify.min.css", "node_modules/vuetify/dist/vuetify.min.css", at(2018, 11, 6, 11, 23, 0)},
    {"offline/MaterialIcons-Regular.woff2", "node_modules/material-design-icons/iconfont/MaterialIcons-Regular.woff2",
     at(2018, 9, 1, 7, 55, 48)},
};

// The front end's own files as they are in the source tree.
std::vector<fs::path> ownFiles() {
    // A missing folder gives an empty list, so the tests also run on a tree without own files.
    // Names that start with a dot are left out here, and the folder listing test expects the store
    // to leave them out too.
    std::vector<fs::path> files;
    fs::path dir = sourceDir / "core/web/offline";
    if (!fs::is_directory(dir)) return files;
    for (auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && !e.path().filename().string().starts_with(".")) files.push_back(e.path());
    return files;
}

std::vector<unsigned char> gzip(const std::string& data) {
    z_stream zs{};
    // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its
    // own wrapper.
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the stream's settings, so it is asked for after deflateInit2. With that
    // much room a single Z_FINISH call completes the stream.
    std::vector<unsigned char> out(deflateBound(&zs, data.size()) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts the buffer to the bytes really written; the trailer must be the very end, because the
    // tests below damage it by counting back from there.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(OfflineStore, FoldersListTheirChildren) {
    EXPECT_EQ(AssetDir("").value, std::vector<std::string>{"offline"});

    auto [names, err] = AssetDir("offline");
    ASSERT_FALSE(err) << err.text();
    std::set<std::string> expected;
    // The store lists bare child names, so offline/vue.min.js is expected as vue.min.js.
    for (const Vendor& v : vendors) expected.insert(v.name.substr(std::strlen("offline/")));
    for (const fs::path& p : ownFiles()) expected.insert(p.filename().string());
    // Compared as sets, because the own files come in whatever order the directory iterator gives.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);

    // A file, an unknown name and a path below a file all fail the same way, and the message
    // repeats the path as asked.
    for (const char* path : {"offline/vue.min.js", "nope", "offline/nope", "offline/vue.min.js/x"})
        EXPECT_EQ(AssetDir(path).err.text(), std::string("Asset ") + path + " not found");
}

TEST(OfflineStore, VendorFilesKeepTheirContentAndTimes) {
    for (const Vendor& v : vendors) {
        SCOPED_TRACE(v.name);
        std::string source = readFile(sourceDir / v.source);
        ASSERT_FALSE(source.empty());
        auto [bytes, err] = Asset(v.name);
        ASSERT_FALSE(err) << err.text();
        // Asset hands out the decompressed bytes, and the size in AssetInfo is that of the source,
        // not of the compressed data.
        EXPECT_EQ(bytes, source);
        auto [info, infoErr] = AssetInfo(v.name);
        ASSERT_FALSE(infoErr) << infoErr.text();
        EXPECT_EQ(info.name, v.name);
        EXPECT_EQ(info.size, static_cast<std::int64_t>(source.size()));
        EXPECT_EQ(info.mode, 0666u);
        EXPECT_EQ(info.modTime, v.modTime);
    }
    // The loop above only compares the store with the tree it was built from; these fixed sizes
    // also notice when a package in that tree has been replaced.
    EXPECT_EQ(AssetInfo("offline/vuetify.min.js").value.size, 287497);
    EXPECT_EQ(AssetInfo("offline/vuetify.min.css").value.size, 198676);
    EXPECT_EQ(AssetInfo("offline/MaterialIcons-Regular.woff2").value.size, 44300);
}

TEST(OfflineStore, OwnFilesReportTheirModificationTime) {
    if (ownFiles().empty()) GTEST_SKIP() << "core/web/offline holds no files yet";
    for (const fs::path& p : ownFiles()) {
        std::string name = "offline/" + p.filename().string();
        SCOPED_TRACE(name);
        EXPECT_EQ(Asset(name).value, readFile(p));
        auto mtime = std::chrono::file_clock::to_sys(fs::last_write_time(p));
        // File clocks are finer than a second while the store keeps whole seconds, so the time on
        // disk is rounded down before comparing.
        EXPECT_EQ(AssetInfo(name).value.modTime, std::chrono::floor<std::chrono::seconds>(mtime));
    }
}

TEST(OfflineStore, LookupErrorsAndBackslashes) {
    // Backslashes are taken as slashes on lookup, and the info then carries the name with slashes,
    // not the spelling that was asked for.
    EXPECT_EQ(Asset("offline\\vue.min.js").value, Asset("offline/vue.min.js").value);
    EXPECT_FALSE(Asset("offline\\vue.min.js").value.empty());
    EXPECT_EQ(AssetInfo("offline\\vuetify.min.css").value.name, "offline/vuetify.min.css");
    EXPECT_EQ(Asset("offline/missing.js").err.text(), "Asset offline/missing.js not found");
    EXPECT_EQ(AssetInfo("offline/missing.js").err.text(), "AssetInfo offline/missing.js not found");
    // A folder is known to AssetDir only; asking for its content is an error like any unknown
    // name.
    EXPECT_EQ(Asset("offline").err.text(), "Asset offline not found");
}

TEST(BindataRead, DecompressesOrNamesTheFault) {
    std::vector<unsigned char> good = gzip("hello, store");
    EXPECT_EQ(bindataRead(good, "a.txt").value, "hello, store");

    // A gzip stream ends in eight bytes, the checksum and then the length. Dropping six leaves the
    // compressed data whole but the trailer cut after two bytes, which must still count as an
    // early end.
    std::vector<unsigned char> truncated(good.begin(), good.end() - 6);
    EXPECT_EQ(bindataRead(truncated, "a.txt").err.text(), "Read \"a.txt\": unexpected EOF");
    std::vector<unsigned char> garbage = {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p'};
    // The name is quoted in the message, so quotes inside it come out with a backslash before
    // them.
    EXPECT_TRUE(bindataRead(garbage, "say \"x\"").err.text().starts_with("Read \"say \\\"x\\\"\": ")) << bindataRead(garbage, "say \"x\"").err.text();
    std::vector<unsigned char> flipped = good;
    // The last four bytes are the length, so the fifth from the end is the final byte of the
    // checksum. The data still unpacks, and only the comparison with the checksum can fail.
    flipped[flipped.size() - 5] ^= 0xff;  // the checksum
    EXPECT_TRUE(bindataRead(flipped, "a.txt").err.text().starts_with("Read \"a.txt\": "));
    // Empty input is an error and not an empty asset.
    EXPECT_TRUE(bindataRead({}, "a.txt").err);
}

// A small store of its own: a nested folder and a corrupt file.
class SmallStore : public ::testing::Test {
protected:
    // The file system reaches its store only through these three callbacks. They capture this, so
    // they use the fixture's own small store instead of the global one the other tests read.
    SmallStore() {
        fs.Asset = [this](const std::string& n) { return store.Asset(n); };
        fs.AssetDir = [this](const std::string& n) { return store.AssetDir(n); };
        fs.AssetInfo = [this](const std::string& n) { return store.AssetInfo(n); };
    }
    // The order of the members matters: the compressed buffers are built first, the table refers
    // to them, the store takes the table, and the constructor body then connects the file system
    // to the store.
    std::vector<unsigned char> a = gzip("<p>a</p>"), b = gzip("bbb"), c = gzip("ccc"), idx = gzip("<h1>index</h1>");
    // Starts with the gzip signature but does not unpack, so the entry is found by name and fails
    // only when its content is read.
    std::vector<unsigned char> bad = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff, 0xff};
    // Each row gives name, compressed bytes, unpacked size and time in Unix seconds. The size of
    // web/a.html is 8, the length of its text, and 1541504496 is 2018-11-06 11:41:36 UTC. The zero
    // time of b.txt stands for no time of its own.
    std::vector<EmbeddedFile> table = {
        {"web/a.html", a, 8, 1541504496},     {"web/dir/b.txt", b, 3, 0},
        {"web/dir/c.txt", c, 3, 1541504496}, {"web/bad.js", bad, 10, 1541504496},
        {"web/idx/index.html", idx, 14, 1541504496},
    };
    Bindata store{table};
    AssetFS fs;
};

TEST_F(SmallStore, OpenGivesFilesFoldersAndErrors) {
    auto [file, err] = fs.open("/web/a.html");
    ASSERT_FALSE(err) << err.text();
    FileInfo info = file->stat().value;
    EXPECT_EQ(info.name, "a.html");
    EXPECT_EQ(info.size, 8);
    // Through the file system the mode is 0644 for files and folders alike, while AssetInfo
    // reports 0666 for the vendor files.
    EXPECT_EQ(info.mode, 0644u);
    EXPECT_FALSE(info.dir);
    EXPECT_EQ(info.modTime, at(2018, 11, 6, 11, 41, 36));
    EXPECT_EQ(file->readdir(0).err, ErrNotDirectory);
    EXPECT_EQ(file->read(3).value, "<p>");
    // Seeking counts from the start: offset 6 of the eight bytes leaves "p>", although the read
    // before had stopped at 3. Reading at the end gives an empty string.
    EXPECT_FALSE(file->seek(6));
    EXPECT_EQ(file->read(100).value, "p>");
    EXPECT_EQ(file->read(100).value, "");

    // a file without its own time reports the core's start
    EXPECT_EQ(fs.open("/web/dir/b.txt").value->stat().value.modTime, core::defaultFileTimestamp);
    // the path is cleaned first
    EXPECT_EQ(fs.open("/web/dir/../dir/./c.txt").value->stat().value.name, "c.txt");

    auto [dir, dirErr] = fs.open("/web");
    ASSERT_FALSE(dirErr) << dirErr.text();
    EXPECT_TRUE(dir->stat().value.dir);
    EXPECT_EQ(dir->stat().value.mode, 0644u);

    EXPECT_EQ(fs.open("/web/none.js").err, ErrNotExist);
    EXPECT_EQ(fs.open("/other").err, ErrNotExist);
    // A corrupt asset keeps its own error instead of becoming ErrNotExist. The file server relies
    // on the difference: it answers 500 for this one and 404 for a missing name.
    Error corrupt = fs.open("/web/bad.js").err;
    EXPECT_TRUE(corrupt.text().starts_with("Asset web/bad.js can't read by error: Read \"web/bad.js\": "))
        << corrupt.text();
}

TEST_F(SmallStore, FolderReadsItsChildrenInSteps) {
    auto [dir, err] = fs.open("/web");
    ASSERT_FALSE(err);
    auto names = [](const std::vector<FileInfo>& v) {
        std::vector<std::string> out;
        for (const FileInfo& i : v) out.push_back(i.name + (i.dir ? "/" : ""));
        return out;
    };
    using V = std::vector<std::string>;
    // Positive counts go on from where the last call stopped. The children come sorted by name,
    // not in table order, and dir appears once although two entries lie below it.
    EXPECT_EQ(names(dir->readdir(2).value), (V{"a.html", "bad.js"}));
    EXPECT_EQ(names(dir->readdir(2).value), (V{"dir/", "idx/"}));
    EXPECT_EQ(names(dir->readdir(2).value), V{});
    // A count of zero gives the whole list again, even though the steps before had reached its
    // end.
    EXPECT_EQ(names(dir->readdir(0).value), (V{"a.html", "bad.js", "dir/", "idx/"}));
    for (const FileInfo& i : dir->readdir(-1).value) {
        // Children in a listing carry no size or time, not even a.html with its eight bytes; those
        // values come from opening the file and calling stat.
        EXPECT_EQ(i.size, 0);
        EXPECT_EQ(i.modTime, FileTime{});
    }
}

TEST_F(SmallStore, ServedThroughTheFileServer) {
    HttpResponse page = serveFile(fs, request("/web/a.html"));
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(page.body(), "<p>a</p>");
    EXPECT_EQ(header(page, http::field::last_modified), "Tue, 06 Nov 2018 11:41:36 GMT");

    EXPECT_EQ(serveFile(fs, request("/web/bad.js")).result(), http::status::internal_server_error);
    EXPECT_EQ(serveFile(fs, request("/web/none.js")).result(), http::status::not_found);
    // A folder is answered at the address with the slash and its index page at the folder's
    // address, so each page has one address and relative links resolve inside the folder.
    EXPECT_EQ(header(serveFile(fs, request("/web/idx")), http::field::location), "/web/idx/");
    EXPECT_EQ(serveFile(fs, request("/web/idx/")).body(), "<h1>index</h1>");
    EXPECT_EQ(header(serveFile(fs, request("/web/idx/index.html")), http::field::location), "/web/idx/");

    HttpResponse list = serveFile(fs, request("/web/dir/"));
    EXPECT_EQ(list.result(), http::status::ok);
    EXPECT_NE(list.body().find("<a href=\"b.txt\">b.txt</a>"), std::string::npos) << list.body();
    EXPECT_NE(list.body().find("<a href=\"c.txt\">c.txt</a>"), std::string::npos) << list.body();
    // a folder reports the core's start: unchanged since then
    HttpResponse again = serveFile(fs, [] {
        HttpRequest r = request("/web/dir/");
        r.set(http::field::if_modified_since, httpDate(core::defaultFileTimestamp));
        return r;
    }());
    EXPECT_EQ(again.result(), http::status::not_modified);
}

// The generator run on its own: times, left-out files, duplicates.
TEST(OfflineDataGenerator, WritesTheTableOrFails) {
    TempDir tmp;
    writeFile(tmp.path() / "own.js", "abc");
    setModTime(tmp.path() / "own.js", at(2020, 1, 2, 3, 4, 5));
    writeFile(tmp.path() / "vendor.js", "vvvv");
    fs::path out = tmp.path() / "out.cpp";
    std::string gen = OFFLINE_DATA_GEN;
    auto run = [&](const std::string& args) {
        // Runs the generator with the output path first, followed by triples of store name, source
        // path and time. The time is either Unix seconds or the word mtime, which takes it from
        // the source file.
        return std::system((gen + " " + out.string() + " " + args + " >/dev/null 2>&1").c_str());
    };
    // The source of offline/gone.js does not exist. The run must still succeed and merely leave
    // the entry out.
    ASSERT_EQ(run("offline/own.js " + (tmp.path() / "own.js").string() + " mtime offline/v.js " +
                  (tmp.path() / "vendor.js").string() + " 1541504496 offline/gone.js " +
                  (tmp.path() / "gone.js").string() + " mtime"),
              0);
    std::string text = readFile(out);
    // A row holds the store name, the numbered data array, the unpacked size and the time: "abc"
    // gives 3, and 2020-01-02 03:04:05 UTC gives 1577934245.
    EXPECT_NE(text.find("{\"offline/own.js\", {d0, sizeof d0}, 3, 1577934245}"), std::string::npos) << text;
    EXPECT_NE(text.find("{\"offline/v.js\", {d1, sizeof d1}, 4, 1541504496}"), std::string::npos) << text;
    EXPECT_EQ(text.find("gone.js"), std::string::npos);

    // Two sources under one store name must stop the run, as must a triple that is cut short.
    EXPECT_NE(run("offline/a " + (tmp.path() / "own.js").string() + " mtime offline/a " +
                  (tmp.path() / "vendor.js").string() + " 0"),
              0);
    EXPECT_NE(run("offline/a"), 0);
}

}  // namespace
