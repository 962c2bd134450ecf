// coreDownloadFavicon against a loopback server, in a temporary current folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/log_capture.h"
#include "tests/support/portable.h"
#include "core/api/core.h"
#include "local_server.h"

namespace fs = std::filesystem;
using testsrv::Conn;
using testsrv::LocalServer;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The function under test keeps icon.ico and favicon.his in the current folder, so each test runs
// in a fresh one. The current folder belongs to the whole process and has to be put back.
class CoreFavicon : public testing::Test {
protected:
    void SetUp() override {
        dir_ = base::fsPath(test_support::makeTempDir("core-favicon-"));
        old_ = fs::current_path();
        fs::current_path(dir_);
        log_ = test::captureLog(logger::LogLevel::Debug);
    }
    void TearDown() override {
        // Leaves the folder before deleting it, so the process does not stay in a folder that is
        // gone.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    bool logged(const std::string& text) { return !log_->matching(text).empty(); }

    // pixels of line ends and end-of-file bytes: a file written as text changes them
    const std::string ico_ = testsrv::makeIco(16, 16, 0xFF0A0D1A);
    // /stall.ico waits at a gate no test opens, so no reply comes; /short.ico announces 100 bytes
    // and sends 3.
    LocalServer server_{[this](const std::string& path, Conn& c, LocalServer& s) {
        if (path == "/a.ico" || path == "/b.ico") c.reply(200, "image/x-icon", ico_);
        else if (path == "/stall.ico") s.gate(0).wait();
        else if (path == "/short.ico") c.head(200, "image/x-icon", 100) && c.send("\x01\x02\xAB");
        else c.reply(404, "text/plain", "not found");
    }};
    fs::path dir_, old_;
    std::shared_ptr<test::LogCapture> log_;
};

// The results are 1 for a fresh download, 2 when the URL is the one in favicon.his, and 0 for a
// failure.
TEST_F(CoreFavicon, DownloadsOnceThenOnlyForANewUrl) {
    std::string a = server_.url("/a.ico");
    EXPECT_EQ(coreDownloadFavicon(a.c_str()), 1);
    EXPECT_EQ(slurp("icon.ico"), ico_);
    EXPECT_EQ(slurp("favicon.his"), a);
    EXPECT_TRUE(logged("check favicon of " + a));
    EXPECT_EQ(fs::status(dir_ / "icon.ico").permissions() & fs::perms::owner_write, fs::perms::owner_write);

    EXPECT_EQ(coreDownloadFavicon(a.c_str()), 2);
    // Still one hit: the second call was answered from the history, without a request.
    EXPECT_EQ(server_.hits("/a.ico"), 1);

    std::string b = server_.url("/b.ico");
    EXPECT_EQ(coreDownloadFavicon(b.c_str()), 1);
    EXPECT_EQ(slurp("favicon.his"), b);
    EXPECT_EQ(server_.hits("/b.ico"), 1);
}

// A missing page, a body cut short, a scheme other than http and a port that refuses all give 0.
// The short body is logged in hex, its three bytes as 0102AB.
TEST_F(CoreFavicon, FailuresKeepTheStoredFilesAndSayWhy) {
    std::ofstream("icon.ico") << "old";
    std::ofstream("favicon.his") << "http://old/";
    struct Case {
        std::string url;
        std::string line;
    } cases[] = {
        {server_.url("/missing.ico"), "get favicon config  " + server_.url("/missing.ico") + " => "},
        {server_.url("/short.ico"), "get favicon file  " + server_.url("/short.ico") + " =>0102AB "},
        {"file:///etc/hostname", "get favicon config  file:///etc/hostname => "},
        {"http://127.0.0.1:1/x.ico", "get favicon config  http://127.0.0.1:1/x.ico => "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(coreDownloadFavicon(c.url.c_str()), 0);
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(slurp("icon.ico"), "old");
        EXPECT_EQ(slurp("favicon.his"), "http://old/");
    }
}

TEST_F(CoreFavicon, UnreadableHistoryOrIconPathFails) {
    std::string a = server_.url("/a.ico");
    // A folder in the history file's place cannot be read as a file. The call has to fail before
    // any request, hence no hits.
    fs::create_directory("favicon.his");
    EXPECT_EQ(coreDownloadFavicon(a.c_str()), 0);
    EXPECT_TRUE(logged("check favicon config  "));
    EXPECT_EQ(server_.hits("/a.ico"), 0);

    fs::remove("favicon.his");
    fs::create_directory("icon.ico");
    EXPECT_EQ(coreDownloadFavicon(a.c_str()), 0);
    EXPECT_TRUE(logged("write favicon file  " + a + " =>"));
    // The URL may only be recorded once the icon is stored; otherwise the next call would return 2
    // with no icon there.
    EXPECT_FALSE(fs::exists("favicon.his"));
}

TEST_F(CoreFavicon, GivesUpOnAStalledServerAfterFiveSeconds) {
    std::string url = server_.url("/stall.ico");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(coreDownloadFavicon(url.c_str()), 0);
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 100 ms for timer rounding, the upper one 3 seconds for a busy
    // machine.
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_TRUE(logged("get favicon config  " + url + " => "));
    EXPECT_FALSE(fs::exists("icon.ico"));
}

}  // namespace
