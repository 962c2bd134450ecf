// Downloads in the real shell: the Save As dialog in the system's language,
// answered late, and the progress dialog however far the transfer has come.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "harness.h"

using namespace shelltest;

namespace {

constexpr std::size_t kSize = 8 << 20;
const std::string kBody = [] {
    std::string s(kSize, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 % 251);
    return s;
}();
const std::string kSaveAs = "另存为";
const std::string kProgress = "下载文件";

HttpServer::Reply file(const std::string& name, std::string body, long long length = -1) {
    HttpServer::Reply r{200, std::move(body), "application/octet-stream"};
    r.headers = "Content-Disposition: attachment; filename=\"" + name + "\"\r\nETag: \"v1\"\r\nAccept-Ranges: bytes\r\n";
    r.length = length;
    return r;
}

// The rest of the file from the offset a Range header asks for.
HttpServer::Reply rest(const std::string& name, const std::string& range) {
    std::size_t from = std::stoul(range.substr(range.find('=') + 1));
    HttpServer::Reply r = file(name, kBody.substr(from));
    r.status = 206;
    r.headers += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(kSize - 1) + "/" +
                 std::to_string(kSize) + "\r\n";
    return r;
}

class Download : public testing::Test {
protected:
    // A home of its own without a download folder, the system in Chinese.
    void start(std::vector<std::string> env = {}) {
        fs::create_directories(home());
        env.push_back("HOME=" + home().string());
        env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
        env.push_back("LANG=zh_CN.UTF-8");
        env.push_back("LANGUAGE=");
        env.push_back("LC_ALL=");
        shell_ = std::make_unique<Shell>(dir_, std::vector<std::string>{"--url=" + server_.url("/"), "--port=:" + std::to_string(freePort())}, env);
        page_ = Page::attach(shell_->debugPort(), [&](const std::string& u) { return u == server_.url("/"); });
        ASSERT_TRUE(page_);
        ASSERT_TRUE(waitUntil([&] { return page_->eval("document.title") == "Downloads"; }));
    }
    fs::path home() const { return dir_ / "home"; }
    // Starts the download of path and waits for the Save As dialog.
    XWindow saveAs(const std::string& path) {
        page_->eval("location.href = '" + path + "'; 1");
        XWindow w;
        EXPECT_TRUE(waitUntil([&] { return findWindow(shell_->pid(), kSaveAs, w) && w.mapped; }))
            << readFile(dir_ / "logs/app.log");
        return w;
    }
    // Takes what the dialog proposes, as a user pressing Enter.
    void accept(const XWindow& w) {
        xdo("windowactivate --sync " + std::to_string(w.id));
        try {
            xdo("key --window " + std::to_string(w.id) + " Return");
        } catch (const std::exception&) {
            // xdotool can fail when the window is gone before the key's release:
            // either the press was taken and the dialog closed, or the window
            // was not there yet for the key; only then press once more
            XWindow again;
            if (findWindow(shell_->pid(), kSaveAs, again) && again.mapped) {
                xdo("windowactivate --sync " + std::to_string(again.id));
                xdo("key --window " + std::to_string(again.id) + " Return");
            }
        }
        EXPECT_TRUE(waitUntil([&] {
            XWindow still;
            return !findWindow(shell_->pid(), kSaveAs, still) || !still.mapped;
        }));
    }
    bool progressShown() {
        XWindow w;
        return findWindow(shell_->pid(), kProgress, w) && w.mapped;
    }
    std::string log() { return readFile(dir_ / "logs/app.log"); }

    ProgramDir dir_;
    HttpServer server_{[this](const HttpServer::Request& r) { return serve(r); }};
    std::unique_ptr<Shell> shell_;
    std::unique_ptr<Page> page_;
    int failingRequests_ = 0;

private:
    HttpServer::Reply serve(const HttpServer::Request& r) {
        if (r.path == "/held.bin") {
            // the first megabytes at once, the rest when the test says
            HttpServer::Reply reply = file("held.bin", kBody);
            reply.holdAt = kSize / 2;
            return reply;
        }
        if (r.path == "/broken.bin") {
            // the first connection breaks; a resume gets the rest
            if (r.header("Range").empty()) return file("broken.bin", kBody.substr(0, 3 << 20), kSize);
            return rest("broken.bin", r.header("Range"));
        }
        if (r.path == "/failing.bin") {
            // every connection breaks, resumed or not
            ++failingRequests_;
            std::size_t from = r.header("Range").empty() ? 0 : std::stoul(r.header("Range").substr(6));
            HttpServer::Reply reply = file("failing.bin", kBody.substr(from, 1 << 20), static_cast<long long>(kSize - from));
            if (from) reply.status = 206, reply.headers += "Content-Range: bytes " + std::to_string(from) + "-" +
                                                           std::to_string(kSize - 1) + "/" + std::to_string(kSize) + "\r\n";
            return reply;
        }
        return HttpServer::Reply{200, "<title>Downloads</title>"};
    }
};

}  // namespace

TEST_F(Download, ALateAnswerStillGetsTheProgressDialog) {
    start();
    XWindow dialog = saveAs("/held.bin");
    // half the file is in while the user still decides
    std::this_thread::sleep_for(1s);
    screenshot("save-as");
    accept(dialog);
    ASSERT_TRUE(waitUntil([&] { return progressShown(); })) << log();
    screenshot("shell-download-held");
    server_.release();
    // the home folder, there being no download folder
    ASSERT_TRUE(waitUntil([&] { return fs::exists(home() / "held.bin") && fs::file_size(home() / "held.bin") == kSize; }))
        << log();
    EXPECT_TRUE(waitUntil([&] { return readFile(home() / "held.bin") == kBody; }));
    EXPECT_TRUE(progressShown());
    screenshot("shell-download-done");
}

TEST_F(Download, TheSaveAsDialogStartsInTheDownloadFolder) {
    fs::create_directories(dir_ / "config");
    fs::create_directories(home() / "下载");
    std::ofstream(dir_ / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
    start();
    server_.release();
    accept(saveAs("/held.bin"));
    EXPECT_TRUE(waitUntil([&] { return fs::exists(home() / "下载/held.bin") && fs::file_size(home() / "下载/held.bin") == kSize; }))
        << log();
}

TEST_F(Download, AnAutomaticResumeKeepsThePathAndNeverAsksAgain) {
    start();
    accept(saveAs("/broken.bin"));
    std::set<unsigned long> asked;
    ASSERT_TRUE(waitUntil([&] {
        for (auto& w : windowsOf(shell_->pid()))
            if (w.title == kSaveAs && w.mapped) asked.insert(w.id);
        return fs::exists(home() / "broken.bin") && fs::file_size(home() / "broken.bin") == kSize;
    })) << log();
    EXPECT_EQ(readFile(home() / "broken.bin"), kBody);
    EXPECT_TRUE(asked.empty());  // the first dialog was answered before
    EXPECT_TRUE(progressShown());
}

TEST_F(Download, ATransferThatKeepsBreakingFails) {
    start();
    accept(saveAs("/failing.bin"));
    std::set<unsigned long> asked;
    ASSERT_TRUE(waitUntil([&] {
        for (auto& w : windowsOf(shell_->pid()))
            if (w.title == kSaveAs && w.mapped) asked.insert(w.id);
        return log().find("download of " + (home() / "failing.bin").string() + " failed") != std::string::npos;
    }, 60s)) << log();
    EXPECT_TRUE(asked.empty());
    EXPECT_GT(failingRequests_, 1);  // the engine tried to resume
    EXPECT_TRUE(progressShown());
    EXPECT_EQ(log().find("cancel"), std::string::npos) << log();
    screenshot("shell-download-failed");
}
