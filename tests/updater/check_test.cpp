/*
 * Runs updater::checkUpdate against the test server and checks which message box it shows and
 * which update it returns. Each test writes the settings under root and, where needed, a signed
 * version document under site. Then run makes the call while a BoxAnswerer presses the chosen
 * button, and hands back both the result and the boxes seen. The cases cover damaged settings,
 * failures that are reported, endings without a box, and the question whose answer decides whether
 * an update is returned.
 */
#include "updater/check.h"

#include <gtest/gtest.h>

#include <optional>

#include "dialog_probe.h"
#include "site.h"

using namespace test;
using probe::Box;
using platform::BoxIcon;

namespace {

struct Check : SiteTest {
    // The address goes into the JSON unescaped, so it must hold no quotes or backslashes. The
    // blank in param is deliberate: the last test expects it back unchanged.
    void settings(const std::string& update) {
        writeFile(root / "application",
                  R"({"update":")" + update + R"(","app":"tsr-shell","param":"--url=http://a b"})");
    }
    // The maker's version document: written and signed.
    void document(const std::string& content) {
        // The signature is made from the file as written here, so a test that wants a mismatch
        // must change v.json after this call.
        writeFile(site / "v.json", content);
        signPackage(site / "v.json");
    }
    // The answerer has to live before checkUpdate starts, because a modal box keeps that call from
    // returning until something answers it. The boxes are copied out before the answerer goes,
    // replacing what the vector held.
    std::optional<updater::Update> run(const std::string& answer, std::vector<Box>& boxes) {
        probe::BoxAnswerer answerer(answer);
        auto update = updater::checkUpdate(root.string(), testPublicKey());
        boxes = answerer.seen;
        return update;
    }
};

TEST_F(Check, BrokenSettingsShowTheDamagedBox) {
    // In order: an empty file, cut-off JSON, a missing param, an app that is no text, an app that
    // is a path leading elsewhere, and no file at all. "<missing>" is a marker for the loop and is
    // not written.
    for (std::string content : {"", "{", R"({"update":"u","app":"a"})", R"({"update":"u","app":7,"param":""})",
                                R"({"update":"u","app":"../bin/sh","param":""})", "<missing>"}) {
        SCOPED_TRACE(content);
        fs::remove(root / "application");
        if (content != "<missing>") writeFile(root / "application", content);
        std::vector<Box> boxes;
        EXPECT_FALSE(run("确定", boxes));
        // ASSERT rather than EXPECT, since boxes[0] below needs an element to exist.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "程序损坏");
        EXPECT_EQ(boxes[0].text, "程序组件损坏,请重新安装系统!");
        EXPECT_EQ(boxes[0].icon, BoxIcon::Error);
        EXPECT_EQ(boxes[0].buttons, std::vector<std::string>{"确定"});
        EXPECT_FALSE(boxes[0].onTop);
    }
}

TEST_F(Check, SilentServerShowsTheErrorBoxOnTop) {
    // A server that stalls is reported in a box, while the closed port in the "unreachable" row
    // further down has to end without one.
    settings(server->url("stall/version.json"));
    std::vector<Box> boxes;
    EXPECT_FALSE(run("确定", boxes));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "错误");
    EXPECT_EQ(boxes[0].text, "无法连接更新服务器.请稍后重试");
    EXPECT_EQ(boxes[0].icon, BoxIcon::Error);
    EXPECT_TRUE(boxes[0].onTop);
    EXPECT_TRUE(boxes[0].modal);
}

TEST_F(Check, TooLargeVersionDocumentShowsTheErrorBox) {
    settings(server->url("v.json"));
    for (std::string prefix : {"", "nolength/"}) {  // refused by its length, and while it streams
        SCOPED_TRACE(prefix);
        settings(server->url(prefix + "v.json"));
        // The description alone is 2 << 20 = 2097152 characters. The JSON is otherwise complete
        // and signed, so its size is what is left to refuse.
        document(R"({"version":3,"url":"u","desc":")" + std::string(2 << 20, 'x') + R"("})");
        std::vector<Box> boxes;
        EXPECT_FALSE(run("确定", boxes));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "错误");
        EXPECT_EQ(boxes[0].text, "更新服务器的版本信息过大,已放弃更新.");
    }
}

TEST_F(Check, EndsSilentlyOnBadRepliesAndWhenUpToDate) {
    struct Case {
        std::string name, url, document, versionFile;
        // Rows that give four values leave this empty, and the signed document is then served as
        // it is.
        std::string tampered = {};  // the document served instead of the signed one
    };
    const std::string good = R"({"version":3,"url":"http://p/x.zip","desc":"d"})";
    for (const Case& c : std::vector<Case>{
             {"unreachable", "http://127.0.0.1:" + std::to_string(closedPort()) + "/v", "", ""},
             {"html 404", server->url("absent.json"), "", ""},
             {"headers, then silence", server->url("stallbody/v.json"), good, ""},
             {"no desc", server->url("v.json"), R"({"version":3,"url":"u"})", ""},
             {"url no text", server->url("v.json"), R"({"version":3,"url":1,"desc":""})", ""},
             {"not a scheme we speak", "file://" + (site / "v.json").string(), good, ""},
             {"equal", server->url("v.json"), good, R"({"version":3})"},
             {"3.7 counts as 3", server->url("v.json"), good, R"({"version":3.7,"date":"x"})"},
             {"newer installed", server->url("v.json"), good, R"({"version":9})"},
             {"version file unreadable", server->url("v.json"), good, "<dir>"},
             {"updates off", "", good, ""},
             {"tampered", server->url("v.json"), good, "", R"({"version":4,"url":"http://p/x.zip","desc":"d"})"},
             {"unsigned", server->url("v.json"), good, "", "<no signature>"}}) {
        SCOPED_TRACE(c.name);
        settings(c.url);
        // The previous row may have left a file, a directory or nothing here; remove_all copes
        // with all three.
        fs::remove_all(root / "version");
        // A version path that exists but is a directory must end the check, unlike an absent file
        // or one that is not JSON, which the next test expects to count as version -1.
        if (c.versionFile == "<dir>") fs::create_directory(root / "version");
        else if (!c.versionFile.empty()) writeFile(root / "version", c.versionFile);
        // Both go, so that a row without a document does not get the one of the row before, or its
        // signature.
        fs::remove(site / "v.json");
        fs::remove(site / "v.json.sig");
        if (!c.document.empty()) document(c.document);
        // This happens after signing: the tampered row serves version 4 beside the signature made
        // for version 3.
        if (c.tampered == "<no signature>") fs::remove(site / "v.json.sig");
        else if (!c.tampered.empty()) writeFile(site / "v.json", c.tampered);
        std::vector<Box> boxes;
        // The answer is the accepting one, so a question shown by mistake would yield an update as
        // well as a box.
        EXPECT_FALSE(run("确定", boxes));
        EXPECT_TRUE(boxes.empty());
    }
}

TEST_F(Check, AsksAndReturnsTheUpdateOnlyWhenAccepted) {
    struct Case {
        std::string versionFile, answer;
        int installed;
    };
    // In the raw literal \n is a backslash and an n, which the JSON parser turns into the line
    // break expected in the box text.
    document(R"({"version":4,"url":"http://host/p.zip","desc":"第一行\n第二行 <b>x</b>"})");
    settings(server->url("v.json"));
    for (const Case& c : std::vector<Case>{{"", "确定", -1},
                                           {"not json", "确定", -1},
                                           {R"({"date":"d"})", "取消", -1},
                                           {R"({"version":3.7})", "取消", 3}}) {
        SCOPED_TRACE(c.versionFile);
        fs::remove(root / "version");
        if (!c.versionFile.empty()) writeFile(root / "version", c.versionFile);
        std::vector<Box> boxes;
        auto update = run(c.answer, boxes);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "程序更新");
        // With {"version":3.7} installed is 3, so the text must read "当前版本<v 3>"; without a usable
        // version it reads "<v -1>".
        EXPECT_EQ(boxes[0].text, "程序更新:\n有新版本程序<版本v 4>,当前版本<v " + std::to_string(c.installed) +
                                     ">.\n\n第一行\n第二行 <b>x</b>\n\n\t\t\t是否更新? \n ");
        EXPECT_EQ(boxes[0].icon, BoxIcon::Question);
        EXPECT_EQ(boxes[0].buttons, (std::vector<std::string>{"确定", "取消"}));
        EXPECT_TRUE(boxes[0].plainText);  // the "<b>" of the description stays text
        EXPECT_TRUE(boxes[0].onTop);
        ASSERT_EQ(update.has_value(), c.answer == "确定");
        if (update) {
            EXPECT_EQ(update->url, "http://host/p.zip");
            EXPECT_EQ(update->version, 4);
            EXPECT_EQ(update->settings.appname, "tsr-shell");
            EXPECT_EQ(update->settings.appext, "--url=http://a b");
        }
    }
}

}  // namespace
