/*
 * Runs the JSON command layer over real WebSocket connections and checks the text of the frames
 * that come back. A frame's "cmd" picks a branch of one shared command function, and the branches
 * reply through different send methods of the connection. The fixture registers that function on a
 * fresh path and connects a client before each test. ask then sends one frame and reads the next
 * one, so it suits commands that send a single reply.
 */
#include <gmock/gmock.h>

#include <regex>

#include "core/server/commander.h"
#include "server_fixture.h"

using namespace test;

namespace {

// Commands that exercise each way of answering.
Error commands(service::WsConnJson& conn, int, const std::string& id, jdoc::Container frame) {
    std::string cmd = frame.GetString({"cmd"}).value;
    auto json = [](const char* text) { return jdoc::MustParseJSON(text); };
    if (cmd == "id") {
        auto reply = jdoc::New();
        // Set takes the value first and the path second, so the received id lands under "seen".
        reply.Set(id, {"seen"});
        return conn.SendResponse(id, reply);
    }
    if (cmd == "done-array") return conn.SendResponseDone("9", json("[1,2]"));
    if (cmd == "done-object") return conn.SendResponseDone("9", json(R"({"n":1})"));
    if (cmd == "response-array") return conn.SendResponse("9", json("[1,2]"));
    // The reply brings its own id "3", which wins over the "5" passed in.
    if (cmd == "own-id") return conn.SendResponse("5", json(R"({"id":"3","a":1})"));
    if (cmd == "success") return conn.SendResponseSuccess("5");
    if (cmd == "error") return conn.SendErrorResponse(id, Error::make("nope"));
    if (cmd == "html") return conn.SendResponse(id, json(R"({"t":"<b>"})"));
    if (cmd == "raw") return conn.SendRaw(json(R"({"x":1})"));
    if (cmd == "number") return conn.WriteFrame(id, json("42"));
    if (cmd == "send") return conn.Send(json(R"({"pushed":true})"));
    if (cmd == "ask") {
        // The callback answers with SendRaw, so its reply carries no id and shows just the text
        // that the callback was given.
        return conn.SendCallback(json(R"({"q":1})"), [](service::WsConnJson& c, jdoc::Container answer) {
            auto reply = jdoc::New();
            reply.Set(answer.GetString({"a"}).value, {"callback"});
            return c.SendRaw(reply);
        });
    }
    if (cmd == "fail") return Error::make("command failed");
    // An absent field makes this raise a fatal error instead of returning one, the second way in
    // which a command can fail.
    if (cmd == "must") frame.MustGetString({"missing"});
    return {};
}

class CommanderTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        path = unique("/cmd");
        service::NewWebsocketService(unique("cmd"), path, service::WsJdocCommander(commands), 1024, 4096);
        ASSERT_FALSE(client.connect(port, path));
    }
    // nullopt stands for a failed send as well as for a read that got no frame.
    std::optional<std::string> ask(const std::string& frame) {
        if (!client.send(frame)) return std::nullopt;
        return client.read();
    }
    std::string path;
    WsClient client;
};

TEST_F(CommanderTest, FrameIdsReachTheCommandAsText) {
    struct Case {
        const char* frame;
        const char* reply;
    };
    // An id that isn't a string counts as empty, so 7 comes back as "". Of two objects in one
    // frame, the first is answered.
    const Case cases[] = {
        {R"({"cmd":"id"})", R"({"id":"","seen":""})"},
        {R"({"id":"42","cmd":"id"})", R"({"id":"42","seen":"42"})"},
        {R"({"id":7,"cmd":"id"})", R"({"id":"","seen":""})"},
        {R"({"cmd":"id","id":"1"}{"cmd":"id","id":"2"})", R"({"id":"1","seen":"1"})"},
    };
    for (auto& c : cases) EXPECT_EQ(ask(c.frame), c.reply) << c.frame;
    // a page that closes its socket leaves no error in the log
    EXPECT_TRUE(client.close());
    service::Shutdown();  // waits for the connection's last call
    EXPECT_TRUE(memory->matching("[ERROR]").empty()) << memory->text();
}

TEST_F(CommanderTest, ReplyShapes) {
    struct Case {
        const char* cmd;
        const char* reply;
    };
    // An array can't hold an id, so it is wrapped under "data", while an object gets id and status
    // beside its own keys. Keys come out sorted, and angle brackets are escaped. The bare 42 has
    // no place for an id and goes out as it is.
    const Case cases[] = {
        {"done-array", R"({"data":[1,2],"id":"9","status":true})"},
        {"done-object", R"({"id":"9","n":1,"status":true})"},
        {"response-array", R"({"data":[1,2],"id":"9"})"},
        {"own-id", R"({"a":1,"id":"3"})"},
        {"success", R"({"id":"5","status":true})"},
        {"error", R"({"id":"e","message":"nope","status":false})"},
        {"html", R"({"id":"e","t":"\u003cb\u003e"})"},
        {"raw", R"({"x":1})"},
        {"number", "42"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(ask(std::string(R"({"id":"e","cmd":")") + c.cmd + R"("})"), c.reply) << c.cmd;
    }
    EXPECT_EQ(memory->matching("send frame error ").size(), 1u);
    auto sent = ask(R"({"cmd":"send"})");
    ASSERT_TRUE(sent);
    // Send makes up an id of 19 digits that differs from call to call, so the frame is matched
    // against a pattern.
    EXPECT_TRUE(std::regex_match(*sent, std::regex(R"(\{"id":"[1-9]\d{18}","pushed":true\})"))) << *sent;
}

TEST_F(CommanderTest, TextThatIsNotJsonGetsAnErrorFrameAndTheConnectionGoesOn) {
    auto reply = ask("abc");
    ASSERT_TRUE(reply);
    auto frame = jdoc::MustParseJSON(*reply);
    // Text that can't be parsed yields no id to echo, so the error frame carries a newly made one.
    EXPECT_TRUE(std::regex_match(frame.GetString({"id"}).value, std::regex(R"([1-9]\d{18})"))) << *reply;
    EXPECT_EQ(frame.GetBool({"status"}).value, false);
    EXPECT_FALSE(frame.GetString({"message"}).value.empty());
    auto logged = memory->matching("read data error " + frame.GetString({"message"}).value);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("[ERROR] "));
    EXPECT_EQ(ask(R"({"id":"2","cmd":"id"})"), R"({"id":"2","seen":"2"})");
}

TEST_F(CommanderTest, AnswersToAFrameWithACallbackReachTheCallbackEveryTime) {
    auto question = ask(R"({"cmd":"ask"})");
    ASSERT_TRUE(question);
    auto frame = jdoc::MustParseJSON(*question);
    std::string id = frame.GetString({"id"}).value;
    EXPECT_EQ(frame.GetInt({"q"}).value, 1);
    // Both answers use the id of the one question, which shows that the callback stays registered
    // after its first use.
    for (const char* a : {"first", "second"}) {
        EXPECT_EQ(ask(R"({"id":")" + id + R"(","a":")" + a + R"("})"), std::string(R"({"callback":")") + a + R"("})");
    }
    // A frame with another id still goes to the command function and not to the callback.
    EXPECT_EQ(ask(R"({"id":"other","cmd":"id"})"), R"({"id":"other","seen":"other"})");
}

TEST_F(CommanderTest, CommandErrorsAndFatalErrorsEndTheConnection) {
    for (const char* cmd : {"fail", "must"}) {
        // Each command gets a connection of its own, since its failure ends that connection. The
        // fixture's client stays open to show at the end that other connections are still served.
        WsClient c;
        ASSERT_FALSE(c.connect(port, path));
        ASSERT_TRUE(c.send(std::string(R"({"id":"1","cmd":")") + cmd + R"("})"));
        EXPECT_FALSE(c.read()) << cmd << " got a frame";
    }
    EXPECT_FALSE(memory->matching("[ERROR]").empty());
    EXPECT_EQ(ask(R"({"id":"3","cmd":"id"})"), R"({"id":"3","seen":"3"})");
}

TEST(FrameId, IsNanosecondsSince1970) {
    auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    std::string id = service::NewFrameId();
    auto after = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    // The count has had 19 digits since 2001, as 10^18 nanoseconds are 10^9 seconds. The clock
    // readings taken before and after must enclose it.
    ASSERT_EQ(id.size(), 19u);
    EXPECT_NE(id[0], '0');
    EXPECT_GE(std::stoll(id), before);
    EXPECT_LE(std::stoll(id), after);
}

}  // namespace
