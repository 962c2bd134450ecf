/*
 * Feeds JSON text to the reader as whole strings, as streams and as views, and checks the trees
 * and errors that come back. Results are inspected through typed getters and searches or by
 * writing the tree out again, so a text mismatch here can come from the writer as well as from the
 * reader. Program values go in through ParseObject and are then examined like parsed documents.
 * Each test builds its own input, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jdoc/container.h"

using namespace jdoc;

TEST(Read, ScalarsAndNullDocument) {
    auto [five, err] = ParseJSON("5");
    ASSERT_FALSE(err);
    EXPECT_EQ(five.Data().kind(), Kind::Number);
    EXPECT_EQ(five.Data().Number(), 5.0);
    EXPECT_EQ(five.GetInt().value, 5);

    auto [null, nerr] = ParseJSON(" null ");
    ASSERT_FALSE(nerr);
    EXPECT_TRUE(null.Data().IsNull());
    // A null document still writes as an empty object, so the kind of the root, not its text,
    // tells null from {}.
    EXPECT_EQ(null.String(), "{}");
}

TEST(Read, EveryNumberIsADouble) {
    // The value of big lies above the signed 64-bit maximum of about 9.22e18, so it would not
    // survive a detour through a signed integer.
    auto c = MustParseJSON(R"({"i":12,"n":-0.5,"e":1E3,"z":-0,"big":12345678901234567890,"tiny":1e-400})");
    for (auto key : {"i", "n", "e", "z", "big", "tiny"}) EXPECT_EQ(c.Search({key}).Data().kind(), Kind::Number) << key;
    EXPECT_EQ(c.GetFloat64({"e"}).value, 1000.0);
    EXPECT_EQ(c.GetFloat64({"big"}).value, 12345678901234567890.0);
    EXPECT_EQ(c.GetFloat64({"tiny"}).value, 0.0);  // underflow reads as zero
    // Negative zero compares equal to zero, so only the sign bit shows whether the minus was kept.
    EXPECT_TRUE(std::signbit(c.GetFloat64({"z"}).value));
}

TEST(Read, StringsAndEscapes) {
    // The raw literal passes the backslashes on to the reader. The pair d83d, de00 must join into
    // one character: 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, which is the four bytes expected in
    // list[2].
    auto c = MustParseJSON(R"(["a\"\\\/\b\f\n\r\t", "\u00e9\u4e2d", "\ud83d\ude00", "\ud800x", "\udc00", "h\u00e9llo wörld"])");
    auto [list, err] = c.GetStringSlice();
    ASSERT_FALSE(err);
    EXPECT_EQ(list[0], "a\"\\/\b\f\n\r\t");
    EXPECT_EQ(list[1], "\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(list[2], "\xF0\x9F\x98\x80");
    // The x checks that replacing the half does not swallow the character after it.
    EXPECT_EQ(list[3], "\xEF\xBF\xBDx");  // a lone surrogate half reads as U+FFFD
    EXPECT_EQ(list[4], "\xEF\xBF\xBD");
    EXPECT_EQ(list[5], "h\xC3\xA9llo w\xC3\xB6rld");
}

TEST(Read, LastDuplicateKeyWins) {
    // The repeats sit at both levels, and the inner one also changes type from number to string.
    // The size check below shows that the earlier k is gone from the object, not merely left out
    // of the text.
    auto c = MustParseJSON(R"({"k":1,"a":0,"k":2,"b":{"x":1,"x":"y"}})");
    EXPECT_EQ(c.String(), R"({"a":0,"b":{"x":"y"},"k":2})");
    EXPECT_EQ(c.Data().Object().size(), 3u);
}

TEST(Read, MalformedAndHostileInputGivesErrors) {
    // A hundred thousand open brackets could exhaust the stack of a reader that recursed without a
    // bound; the depth limit has to turn them into an ordinary error.
    const std::string deep(100000, '[');
    const std::string deepObj = [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "{\"a\":";
        return s;
    }();
    // The byte cases are invalid UTF-8 of different kinds: a stray byte, an overlong slash (c0
    // af), an encoded surrogate (ed a0 80), a value past U+10FFFF (f4 90 80 80) and a character
    // cut short. 1e999 is refused because it overflows a double, while a number too small for one
    // reads as zero.
    const std::string cases[] = {
        "", " ", "{", "[1,", R"({"a":)", R"({"a" 1})", R"({"a":1,})", "[1,]", "[1 2]", R"("abc)", R"("\x")",
        R"("\u12")", "tru", "nul", "01", "1.", "-", "1e", "+1", ".5", "NaN", "Infinity", "1e999", "-1e999",
        "\"\x01\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe4\xb8\"",
        "[] []", "{} x", "{'a':1}", "[1]]", deep, deepObj, deep + std::string(100000, ']'),
    };
    for (const auto& text : cases) {
        auto [c, err] = ParseJSON(text);
        EXPECT_TRUE(err) << text.substr(0, 40);
        // On failure the container itself must test false, so a caller that looks only at the
        // value still notices.
        EXPECT_FALSE(c) << text.substr(0, 40);
        EXPECT_FALSE(err.text().empty());
    }
}

TEST(Read, NestingUpToTheLimitIsAccepted) {
    // The limit is inclusive: kMaxDepth nested arrays parse and one more fails. Both texts are
    // balanced, so depth is the only thing that can make the second one fail.
    const std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
    EXPECT_FALSE(ParseJSON(ok).err);
    const std::string over = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
    EXPECT_TRUE(ParseJSON(over).err);
}

TEST(Read, MustParseThrowsTheReadersError) {
    auto err = ParseJSON("[1,").err;
    try {
        MustParseJSON("[1,");
        FAIL() << "no throw";
    } catch (const FatalError& e) {
        EXPECT_EQ(std::string(e.what()), err.text());
    }
}

TEST(Read, BufferReadsTheFirstValueAndLeavesTheRest) {
    // The first value holds a brace, a bracket and an escaped quote inside a string, so its end
    // can't be found by counting brackets alone. Some values follow each other with no space, as ]
    // and 7 do.
    std::istringstream in(R"(  {"a":"}]\""} [1,2]7 true"x")");
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i) {
        auto [c, err] = ParseJSONBuffer(in);
        ASSERT_FALSE(err) << i;
        got.push_back(c.Data().kind() == Kind::Object || c.Data().kind() == Kind::Array ? c.String() : c.EncodeJSON());
    }
    EXPECT_EQ(got, (std::vector<std::string>{R"({"a":"}]\""})", "[1,2]", "7", "true", "\"x\""}));
    EXPECT_TRUE(ParseJSONBuffer(in).err);  // the stream is used up

    // The view overload moves the caller's view past the value it read, so calling it again would
    // read the second object.
    std::string_view buf = R"({"id":"1"}{"id":"2"})";
    EXPECT_EQ(ParseJSONBuffer(buf).value.MustGetString({"id"}), "1");
    EXPECT_EQ(buf, R"({"id":"2"})");
}

TEST(Read, BufferReportsBadValues) {
    // Blanks alone are an error too, as a value was asked for and none came.
    for (const std::string& text : std::vector<std::string>{"{\"a\":", "[1,}", "   ", std::string(100000, '['), "nulx"}) {
        std::istringstream in(text);
        EXPECT_TRUE(ParseJSONBuffer(in).err) << text.substr(0, 20);
    }
}

// Supplies its own JSON text. The members are ints, so nothing in that text needs escaping.
struct Point : Record {
    int x, y;
    Point(int x, int y) : x(x), y(y) {}
    std::string TypeName() const override { return "Point"; }
    Result<std::string> JSON() const override {
        return {"{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}", {}};
    }
};

TEST(Read, ParseObjectOfProgramValues) {
    using namespace std::chrono;
    // The empty vector must come back as an empty array, not as null.
    std::map<std::string, std::vector<int>> m{{"b", {1, 2}}, {"a", {}}};
    auto [c, err] = ParseObject(m);
    ASSERT_FALSE(err);
    EXPECT_EQ(c.String(), R"({"a":[],"b":[1,2]})");
    EXPECT_EQ(c.Search({"b"}).Data().Array()[0].kind(), Kind::Number);  // native ints came back as doubles

    // The 250 milliseconds are expected as .25, since trailing zeros of the fraction are dropped.
    auto when = sys_days(year(2024) / 3 / 9) + hours(7) + minutes(5) + seconds(2) + milliseconds(250);
    std::map<std::string, Value> rec{{"at", Value(when)}, {"p", Value(Point(1, -2))}, {"s", "x"}};
    auto [r, rerr] = ParseObject(rec);
    ASSERT_FALSE(rerr);
    EXPECT_EQ(r.MustGetString({"at"}), "2024-03-09T07:05:02.25Z");
    EXPECT_EQ(r.MustGetFloat64({"p", "y"}), -2.0);

    // NaN has no JSON form, so the conversion fails as a whole and the valid 1 before it is not
    // returned.
    auto [bad, berr] = ParseObject(std::vector<double>{1, NAN});
    EXPECT_TRUE(berr);
    EXPECT_FALSE(bad);
}

// The texts sit near the edges of exact conversion. 1e22 is the largest power of ten a double
// holds exactly and 1e23 is the first it does not; 9007199254740993 is 2^53 + 1, halfway between
// two doubles.
TEST(Read, NumbersReadAsTheGeneralConversionReadsThem) {
    // Short forms take a quicker road; both roads must agree to the last bit.
    for (const char* text : {"0.1", "0.3", "4.35", "-2.675", "1e22", "1e23", "1e-22", "123.456e-5", "100e-2",
                             "123456789012345", "1234567890123456", "9007199254740993", "0.000001", "1e-7",
                             "0.00500e2", "0.0000000000000000000000001", "1.7976931348623157e308",
                             "2.2250738585072014e-308", "-0.0", "0e400"}) {
        auto [c, err] = ParseJSON(text);
        ASSERT_FALSE(err) << text;
        double want = std::strtod(text, nullptr);
        double got = c.GetFloat64().value;
        // Comparing bytes also tells -0.0 from 0.0, which == would not.
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << " read as " << got;
    }
}

TEST(Read, EscapedKeysOutOfOrderAcrossNestingKeepTheirValues) {
    auto c = MustParseJSON(R"({"z\u0041":{"b\n":1,"a":2,"b\n":3},"\u00e9":[{"x\"":true,"w":null}],"m":"v"})");
    EXPECT_EQ(c.String(), R"({"m":"v","zA":{"a":2,"b\n":3},"é":[{"w":null,"x\"":true}]})");
    EXPECT_EQ(c.GetInt({"zA", "b\n"}).value, 3);
}

// Rows repeat their key order, so the reader reuses the order it found for
// the last row: the keys must match in full, not just in their first bytes.
TEST(Read, RowsInTheLastRowsKeyOrder) {
    const std::string text =
        R"([{"b":1,"a":2},{"b":3,"a":4},{"b":5,"c":6},{"b":7,"a":8,"b":9},{"b":10,"a":11,"b":12},)"
        R"({"long key one X":1,"long key one A":2,"long key one M":3},)"
        R"({"long key one M":4,"long key one X":5,"long key one A":6},)"
        R"({"b\u0062":1,"a":2},{"bb":3,"a":4},{"b":1,"a":2}])";
    // Read from a buffer that ends where the text does, so a read past it shows.
    const std::vector<char> exact(text.begin(), text.end());
    // A std::string keeps a null after its text, which could hide a read one byte too far; the
    // vector has no such byte.
    auto [c, err] = ParseJSON(std::string_view(exact.data(), exact.size()));
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(c.String(),
              R"([{"a":2,"b":1},{"a":4,"b":3},{"b":5,"c":6},{"a":8,"b":9},{"a":11,"b":12},)"
              R"({"long key one A":2,"long key one M":3,"long key one X":1},)"
              R"({"long key one A":6,"long key one M":4,"long key one X":5},)"
              R"({"a":2,"bb":1},{"a":4,"bb":3},{"a":2,"b":1}])");
    EXPECT_EQ(c.Index(6).GetInt({"long key one X"}).value, 5);
}

// The reader and writer keep per-thread scratch (work stacks, spare chunks);
// threads that end one after another must give it back and leave the next
// thread's documents whole.
TEST(Read, ThreadsThatEndLeaveTheNextThreadsDocumentsWhole) {
    std::string text = "{";
    for (int i = 0; i < 3000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
    text += "}";
    const std::string written = MustParseJSON(text).String();
    for (int round = 0; round < 8; ++round) {
        std::vector<std::thread> threads;
        // Each thread adds only to its own element, and the main thread reads them after the
        // joins, so no lock is needed.
        std::vector<int> whole(4, 0);
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Adds one for each document that reads and writes back whole, so ten per thread
                // is a full score.
                for (int k = 0; k < 10; ++k) whole[t] += MustParseJSON(text).String() == written;
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(whole, std::vector<int>(4, 10)) << "round " << round;
    }
}
