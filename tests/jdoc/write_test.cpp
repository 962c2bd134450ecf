/*
 * Checks the text and MessagePack the writer makes from trees, native values and records. Expected
 * output is either spelled out by hand or computed by a slower independent route: quoted for
 * string escapes and std::to_chars for numbers. Many cases wrap a value in a one-element list and
 * pass it through written, which is why the expected texts are put in brackets. Others set or
 * parse a container and compare its HTML-escaping String with its plain EncodeJSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <charconv>
#include <limits>
#include <random>

#include "base/utf8.h"
#include "jdoc/container.h"
#include "jdoc/write.h"

using namespace jdoc;

namespace {
// Goes through String, so expected texts must use the HTML-escaped form.
std::string written(Value v) { return Consume(std::move(v)).String(); }

// The escaping rules one byte at a time, as plainly as they read.
std::string quoted(std::string_view s, bool html) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    auto p = reinterpret_cast<const unsigned char*>(s.data()), end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || (html && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (std::size_t n = base::utf8Length(p, end); n == 0) {
            // Only one byte is consumed per replacement, so the three bytes of an encoded
            // surrogate give three of them.
            out += "\\ufffd";
        } else if (n == 3 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9) && c == 0xE2) {
            // These are U+2028 and U+2029, escaped whatever html says. Skipping two bytes here and
            // one at the loop's end takes in the whole character.
            out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
            p += 2;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            // The shared step at the loop's end accounts for the last byte of the character.
            p += n - 1;
        }
        ++p;
    }
    return out + '"';
}
}  // namespace

TEST(Write, KeysInByteOrderAndHTMLEscapes) {
    Container c = New();
    // The keys are set out of order on purpose. Byte order puts B (0x42) before a (0x61), and é
    // last, as it starts with 0xC3.
    c.Set(1.0, {"b"});
    c.Set("<", {"a"});
    c.Set(true, {"\xC3\xA9"});
    c.Set(nullptr, {"B"});
    EXPECT_EQ(c.String(), "{\"B\":null,\"a\":\"\\u003c\",\"b\":1,\"\xC3\xA9\":true}");
    // EncodeJSON leaves < alone unless the option asks for the escape, and with the option it must
    // equal String.
    EXPECT_EQ(c.EncodeJSON(), "{\"B\":null,\"a\":\"<\",\"b\":1,\"\xC3\xA9\":true}");
    EXPECT_EQ(c.EncodeJSON({EncodeOptHTMLEscape(true)}), c.String());
}

TEST(Write, Numbers) {
    // Plain notation runs from 1e-6 up to just below 1e21, with an exponent outside that range.
    // The digits are the fewest that read back as the same double, so 123456789012345678 keeps 17
    // of them and is filled up with a zero.
    const std::pair<double, const char*> cases[] = {
        {0, "0"}, {-0.0, "-0"}, {1, "1"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"},
        {1e20, "100000000000000000000"}, {1e21, "1e+21"}, {1.5e300, "1.5e+300"}, {1e-6, "0.000001"},
        {1e-7, "1e-7"}, {-1.25e-10, "-1.25e-10"}, {123456789012345678.0, "123456789012345680"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"}, {5e-324, "5e-324"},
    };
    for (auto [d, text] : cases) EXPECT_EQ(written(List{d}), std::string("[") + text + "]") << text;
}

TEST(Write, NativeNumbersAndFloat32) {
    // Native integers must not pass through double: -9007199254740993 is -(2^53 + 1), which a
    // double would round. A float gets the fewest digits that identify it as a float, so 0.1f is
    // 0.1 and not 0.10000000149011612.
    List l{int(-7), static_cast<signed char>(-128), static_cast<short>(300), Int32{-1}, std::int64_t(-9007199254740993),
           unsigned(7), static_cast<unsigned char>(255), Uint32{4000000000u}, std::uint64_t(18446744073709551615ull),
           0.1f, 1e21f, 1e-7f, 16777216.0f};
    EXPECT_EQ(written(l), "[-7,-128,300,-1,-9007199254740993,7,255,4000000000,18446744073709551615,0.1,1e+21,1e-7,16777216]");
}

TEST(Write, TextEscapes) {
    // Byte 0x7f is above the control range and is written as it is. The last text is given its
    // length of 5 because the null inside it would otherwise end it.
    const std::pair<std::string, std::string> cases[] = {
        {"q\"b\\", R"("q\"b\\")"},
        {"\n\r\t\x01\x1f\x7f", R"("\n\r\t\u0001\u001f)" "\x7f\""},
        {"<a>&", R"("\u003ca\u003e\u0026")"},
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
        {"ok \xE4\xB8\xAD \xF0\x9F\x98\x80", "\"ok \xE4\xB8\xAD \xF0\x9F\x98\x80\""},
        {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is invalid
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(written(List{in}), "[" + out + "]") << out;
}

// Every escape at every place of texts short and long, as values and as keys:
// around the eight-byte words the writer copies, the runs of multibyte
// characters it copies whole and the pieces it claims room for.
TEST(Write, TextEscapesAtEveryPlace) {
    // The last three entries are a stray byte and characters cut short. No filler starts with a
    // continuation byte, so the text after them can never complete them.
    const std::string_view tricky[] = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "<", ">", "&", "/", "\xC3\xA9",
                                       "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xff",
                                       "\xE2\x80", "\xC3"};
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 24; ++n) lengths.push_back(n);
    // The second group straddles 4096 characters, so long texts are tried just below, at and above
    // that length.
    for (std::size_t n = 4088; n <= 4100; ++n) lengths.push_back(n);
    for (std::string_view filler : {"a", "\xE4\xB8\xAD", "\xC3\xA9"}) {
        for (std::size_t n : lengths) {
            // Short texts try each position. Long ones step by 510 until 4080 (0, 510, ... 4080)
            // and then by one, which keeps the run short but covers each place near the end.
            for (std::size_t at = 0; at <= n; at += n > 100 ? 1 + (at < 4080) * 509 : 1) {
                for (std::string_view t : tricky) {
                    std::string s;
                    for (std::size_t i = 0; i < n; ++i) s += filler;
                    // The position counts fillers, so it is scaled to bytes and never lands inside
                    // a multibyte one.
                    s.insert(at * filler.size(), t);
                    s.shrink_to_fit();  // a heap text ends at its buffer's end
                    Container c = New();
                    c.Set(s, {"v"});
                    c.Set(1, {s});
                    const auto want = [&](bool html) {
                        const std::string key = quoted(s, html), value = quoted(s, html);
                        // The text is both a key and a value, and its key may sort before or after
                        // v. std::string compares chars as unsigned bytes, which matches the
                        // writer's key order.
                        return s < "v" ? "{" + key + ":1,\"v\":" + value + "}" : "{\"v\":" + value + "," + key + ":1}";
                    };
                    ASSERT_EQ(c.String(), want(true)) << filler.size() << " " << n << " " << at;
                    ASSERT_EQ(c.EncodeJSON(), want(false)) << filler.size() << " " << n << " " << at;
                }
            }
        }
    }
}

TEST(Write, ByteStringsAsBase64) {
    // One, two and three bytes show two, one and no padding signs. The last case gives slashes,
    // which belong to the standard alphabet and not the URL one.
    const std::pair<ByteString, const char*> cases[] = {
        {{}, R"("")"}, {{'f'}, R"("Zg==")"}, {{'f', 'o'}, R"("Zm8=")"}, {{'f', 'o', 'o'}, R"("Zm9v")"},
        {{0xff, 0xfe, 0x00, 0x3e}, R"("//4APg==")"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(written(List{bytes}), std::string("[") + text + "]");
}

TEST(Write, UnwritableValuesGiveEmptyObject) {
    struct Broken : Record {
        std::string TypeName() const override { return "Broken"; }
        // Reports success but returns text that is not JSON, so the writer has to check a record's
        // text as well as its error.
        Result<std::string> JSON() const override { return {"{not json", {}}; }
    };
    struct Failing : Record {
        std::string TypeName() const override { return "Failing"; }
        Result<std::string> JSON() const override { return {"", Error::make("no")}; }
    };
    // One bad element spoils the whole document: the 1 ahead of the infinity must not appear as a
    // partial list.
    const Value cases[] = {List{std::nan("")}, List{1, std::numeric_limits<double>::infinity()},
                           List{-std::numeric_limits<float>::infinity()}, Value(Broken()), Value(Failing())};
    for (const auto& v : cases) {
        Container c = Consume(v);
        EXPECT_EQ(c.String(), "{}");
        EXPECT_EQ(c.BytesIndent("", "  "), "{}");
        EXPECT_EQ(c.EncodeJSON(), "{}");
    }
    EXPECT_EQ(Container().String(), "{}");
    EXPECT_EQ(Consume(Value()).BytesIndent("", " "), "{}");

    // A tree the program made to contain itself.
    Container loop = New();
    // The object becomes reachable from itself, so a writer that followed it without a bound would
    // never finish.
    loop.Set(loop.Data(), {"self"});
    EXPECT_EQ(loop.String(), "{}");
    loop.Delete({"self"});  // breaks the cycle so the tree is freed
}

TEST(Write, RecordsWhoseJSONIsWrittenByAContainer) {
    struct Pair : Record {
        std::string TypeName() const override { return "Pair"; }
        Result<std::string> JSON() const override {
            Container c = New();
            // Producing the record's text runs a second writer while the outer one is in
            // mid-document, so the two must not disturb each other's state. The 2 appended after
            // the record shows that the outer list carries on correctly.
            c.Set(List{1, "<"}, {"v"});
            return {c.String(), {}};
        }
    };
    Container doc = MustParseJSON(R"({"a":[0,{"z":1}],"b":[true]})");
    doc.ArrayAppend(Pair(), {"a"});
    doc.ArrayAppend(2, {"a"});
    EXPECT_EQ(doc.String(), R"({"a":[0,{"z":1},{"v":[1,"\u003c"]},2],"b":[true]})");
    EXPECT_EQ(doc.EncodeJSON(), R"({"a":[0,{"z":1},{"v":[1,"<"]},2],"b":[true]})");
}

TEST(Write, Indented) {
    auto c = MustParseJSON(R"({"b":[1,{}],"a":{"x":[]},"c":"s"})");
    // Empty arrays and objects stay closed on one line at any depth.
    EXPECT_EQ(c.StringIndent("", "  "), "{\n  \"a\": {\n    \"x\": []\n  },\n  \"b\": [\n    1,\n    {}\n  ],\n  \"c\": \"s\"\n}");
    // The prefix starts each line, the first included, and the indent comes after it.
    EXPECT_EQ(MustParseJSON("[1]").BytesIndent("> ", "\t"), "> [\n> \t1\n> ]");
    EXPECT_EQ(c.EncodeJSON({EncodeOptIndent("", " ")}), c.StringIndent("", " "));
    EXPECT_EQ(MustParseJSON("7").StringIndent("", "  "), "7");
}

TEST(Write, TimeAsRFC3339) {
    using namespace std::chrono;
    // The fraction shows only the digits it needs, from none up to nine. The 1969 time is before
    // the epoch, so its count is negative and must be rounded down to whole seconds for the half
    // second to come out as .5.
    const auto day = sys_days(year(1999) / 12 / 31);
    const std::pair<system_clock::time_point, const char*> cases[] = {
        {day, "\"1999-12-31T00:00:00Z\""},
        {day + hours(23) + minutes(59) + seconds(59) + nanoseconds(1), "\"1999-12-31T23:59:59.000000001Z\""},
        {sys_days(year(1969) / 7 / 20) + hours(20) + minutes(17) + milliseconds(500), "\"1969-07-20T20:17:00.5Z\""},
    };
    for (auto [t, text] : cases) EXPECT_EQ(written(List{t}), std::string("[") + text + "]");
}

TEST(Write, ReadBackGivesTheSameTree) {
    const char* docs[] = {
        R"({"id":"7","status":true,"data":[{"n":null,"t":"\u003c\u2028","v":-1.5e-9}],"e":{}})",
        R"([[],[[]],{"":{"":0}},"\ud83d\ude00",1e+300,0.000001])",
    };
    // Trees are compared rather than texts, since key order and escapes may differ from the
    // source. The indent prefix is a blank, because any other text there would stop the output
    // from being JSON.
    for (const char* doc : docs) {
        auto c = MustParseJSON(doc);
        EXPECT_EQ(MustParseJSON(c.Bytes()).Data(), c.Data()) << doc;
        EXPECT_EQ(MustParseJSON(c.EncodeJSON()).Data(), c.Data()) << doc;
        EXPECT_EQ(MustParseJSON(c.StringIndent(" ", "\t")).Data(), c.Data()) << doc;
    }
}

TEST(Write, MsgPack) {
    EXPECT_EQ(Container().MsgPackBytes(), "{}");
    EXPECT_EQ(Consume(Value()).MsgPackBytes(), "{}");
    auto c = MustParseJSON(R"({"b":[true,null],"a":1.5})");
    c.Set(ByteString{1, 2}, {"c"});
    c.Set(-3, {"d"});
    c.Set("hi", {"e"});
    // fixmap 5; "a" float64 1.5; "b" [true, nil]; "c" bin8 2; "d" -3; "e" fixstr "hi"
    static const char want[] = "\x85\xa1" "a\xcb\x3f\xf8\x00\x00\x00\x00\x00\x00"
                               "\xa1" "b\x92\xc3\xc0"
                               "\xa1" "c\xc4\x02\x01\x02"
                               "\xa1" "d\xfd"
                               "\xa1" "e\xa2hi";
    // The size is passed, less the literal's closing null, because the zero bytes of the float
    // would end a C string early.
    EXPECT_EQ(c.MsgPackBytes(), std::string(want, sizeof want - 1));
    // A point in time is the timestamp extension (type -1), 32-bit form.
    using namespace std::chrono;
    // The second of January 1970 is 86400 seconds after the epoch, or 0x00015180, the four bytes
    // after the type.
    EXPECT_EQ(Consume(sys_days(year(1970) / 1 / 2)).MsgPackBytes(), std::string("\xd6\xff\x00\x01\x51\x80", 6));
}

TEST(Write, NumbersMatchTheShortestRoundTripForm) {
    // Whole numbers, few decimals and arbitrary doubles, against the general
    // shortest-digits conversion.
    std::mt19937_64 rng(20240309);
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i) {
        // Gives numbers from -1000000 to 999999 divided by 1 up to 10^7, so up to seven decimals.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) /
                         std::pow(10.0, static_cast<int>(rng() % 8)));
        // Any bit pattern can come up, including NaN and infinity, which the comparison loop
        // skips.
        values.push_back(std::bit_cast<double>(rng()));
        values.push_back(static_cast<double>(rng() >> (rng() % 64)) * (rng() % 2 ? 1e-9 : 1));
    }
    for (double d : {0.1 + 0.2, 1e15 - 0.5, 1125899906842624.0, 0.000001, 0.0000015, 999999.999999, 4.35, 1.005,
                     0x1p53 - 1, 0x1p53, 0x1p53 + 2, 0x1p50 / 1e6, 1125899906.842624, 1125899906.8426, 1e-6, 1.5, 123.456}) {
        // The neighbours on either side often need all 17 digits, so a shortcut that rounds to a
        // nearby short decimal would be caught here.
        for (double x : {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300)}) {
            values.push_back(x);
            values.push_back(-x);
        }
    }
    for (double d : values) {
        if (!std::isfinite(d)) continue;
        const double a = std::fabs(d);
        char buf[64];
        // Zero is below 1e-6 but must stay plain, hence the extra test.
        auto fmt = a != 0 && (a < 1e-6 || a >= 1e21) ? std::chars_format::scientific : std::chars_format::fixed;
        std::string want(buf, std::to_chars(buf, buf + sizeof buf, d, fmt).ptr);
        // std::to_chars writes at least two exponent digits, so 1e-07 is cut to 1e-7. Positive
        // exponents start at 21 here and need no such cut.
        if (auto e = want.find("e-0"); e != std::string::npos) want.erase(e + 2, 1);
        ASSERT_EQ(written(List{d}), "[" + want + "]") << want;
    }
}

// A writer emptied between texts, as one that makes a text per row, writes
// each as a fresh one would, past its first room and after a start of its own.
TEST(Write, ClearedTextWriterWritesAsANewOne) {
    jdoc::TextWriter reused("[");
    // Each quote becomes two bytes, so 5000 of them make 10002 with the outer quotes. The short
    // text after it shows that nothing of the long one remains.
    for (std::size_t n : {0, 3, 300, 5000, 7}) {
        const std::string s(n, '"');
        reused.clear();
        reused.text(s);
        ASSERT_FALSE(reused.number(n));
        jdoc::TextWriter fresh;
        fresh.text(s);
        ASSERT_FALSE(fresh.number(n));
        EXPECT_EQ(reused.view(), fresh.view()) << n;
        EXPECT_EQ(reused.size(), fresh.size()) << n;
    }
}
