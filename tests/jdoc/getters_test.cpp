/*
 * Pins down how the typed getters of Container read scalars and lists, including the exact error
 * texts. Numbers parsed from JSON are float64 and convert to the type asked for, while values
 * stored from C++ keep their own type and must match it. The plain getters take a key list, those
 * with P a dotted path, and the Must forms throw FatalError where the others return an error
 * beside the value. Most checks read a document from doc(), built afresh in each test that uses
 * it.
 */
#include <gtest/gtest.h>

#include "jdoc/container.h"

using namespace jdoc;

namespace {
// JSON text can yield only float64 numbers, so the byte string and the int, int64 and float32
// values are added with Set. The keys i64 and f32 name the stored type that the mismatch checks
// rely on.
Container doc() {
    auto c = MustParseJSON(R"({"f":3.9,"m":-3.9,"big":300,"u8":200,"neg":-1,"s":"text","t":true,"n":null,
        "o":{},"a":[],"huge":1e30,"nan":[]})");
    c.Set(ByteString{'h', 'i'}, {"b"});
    c.Set(7, {"int"});
    c.Set(std::int64_t(-5), {"i64"});
    c.Set(1.5f, {"f32"});
    return c;
}
}  // namespace

TEST(Getters, NumbersConvertAndNativeWidthsMatchExactly) {
    auto c = doc();
    // Fractions are cut toward zero, so 3.9 gives 3 and -3.9 gives -3, not -4.
    EXPECT_EQ(c.GetInt({"f"}).value, 3);
    EXPECT_EQ(c.GetInt({"m"}).value, -3);
    EXPECT_EQ(c.GetIntP("int").value, 7);
    // Narrow getters wrap instead of clamping: 300 - 256 = 44, and 200 - 256 = -56 as a signed
    // byte.
    EXPECT_EQ(c.GetUint8({"big"}).value, 44);
    EXPECT_EQ(c.GetInt8({"u8"}).value, -56);
    EXPECT_EQ(c.GetInt16({"big"}).value, 300);
    // -1 wraps to the top of the range in 16 and 8 bits.
    EXPECT_EQ(c.GetUint16({"neg"}).value, 65535);
    EXPECT_EQ(c.GetUint8({"neg"}).value, 255);
    EXPECT_EQ(c.GetInt32({"m"}).value, -3);
    EXPECT_EQ(c.GetInt64({"i64"}).value, -5);
    EXPECT_EQ(c.GetInt64({"f"}).value, 3);
    EXPECT_EQ(c.GetUint({"f"}).value, 3u);
    EXPECT_EQ(c.GetUint32({"big"}).value, 300u);
    EXPECT_EQ(c.GetUint64({"big"}).value, 300u);
    EXPECT_EQ(c.GetFloat32({"f"}).value, 3.9f);
    EXPECT_EQ(c.GetFloat32({"f32"}).value, 1.5f);
    EXPECT_EQ(c.GetFloat64({"f"}).value, 3.9);
    // Out of range saturates.
    EXPECT_EQ(c.GetInt({"huge"}).value, 2147483647);
    // GetUint clamps -1 to 0, unlike the 8-bit and 16-bit getters above, which wrap it.
    EXPECT_EQ(c.GetUint({"neg"}).value, 0u);
    EXPECT_EQ(c.GetUint64({"huge"}).value, 18446744073709551615ull);
    EXPECT_EQ(c.GetInt64({"huge"}).value, 9223372036854775807ll);

    // Another native width is a mismatch, not a conversion.
    EXPECT_EQ(c.GetInt({"i64"}).err.text(), "Type Not Match: want int|float64 got int64 ");
    // The "want" part names the getter's own type and float64, the two it accepts; GetFloat64 has
    // just the one.
    EXPECT_EQ(c.GetInt64({"int"}).err.text(), "Type Not Match: want int64|float64 got int ");
    EXPECT_EQ(c.GetFloat64({"f32"}).err.text(), "Type Not Match: want float64 got float32 ");
}

// The texts are compared whole, so the trailing space counts. GetFloat64P and GetBoolP print a "|"
// after the type that their key-list forms leave out, and a present null is reported as a type
// mismatch, not as an absent path.
TEST(Getters, MismatchTexts) {
    auto c = doc();
    struct Case {
        Error err;
        const char* text;
    };
    const Case cases[] = {
        {c.GetInt({"s"}).err, "Type Not Match: want int|float64 got string "},
        {c.GetInt8({"t"}).err, "Type Not Match: want int8|float64 got bool "},
        {c.GetInt16({"n"}).err, "Type Not Match: want int16|float64 got null "},
        {c.GetInt32({"o"}).err, "Type Not Match: want int32|float64 got map "},
        {c.GetInt64({"a"}).err, "Type Not Match: want int64|float64 got array "},
        {c.GetUint({"b"}).err, "Type Not Match: want uint|float64 got []byte "},
        {c.GetUint8({"s"}).err, "Type Not Match: want uint8|float64 got string "},
        {c.GetUint16({"s"}).err, "Type Not Match: want uint16|float64 got string "},
        {c.GetUint32({"s"}).err, "Type Not Match: want uint32|float64 got string "},
        {c.GetUint64P("s").err, "Type Not Match: want uint64|float64 got string "},
        {c.GetFloat32({"s"}).err, "Type Not Match: want float32|float64 got string "},
        {c.GetFloat64({"s"}).err, "Type Not Match: want float64 got string "},
        {c.GetFloat64P("s").err, "Type Not Match: want float64| got string "},
        {c.GetBool({"f"}).err, "Type Not Match: want bool got float64 "},
        {c.GetBoolP("f").err, "Type Not Match: want bool| got float64 "},
        {c.GetString({"f"}).err, "Type Not Match: want string|[]byte got float64 "},
        {c.GetStringP("int").err, "Type Not Match: want string|[]byte got int "},
    };
    for (const auto& [err, text] : cases) EXPECT_EQ(err.text(), text);
}

TEST(Getters, AbsentPathsAndTextValues) {
    auto c = doc();
    // An absent path gives ErrInvalidPath and an empty value, which keeps it apart from a value of
    // the wrong type.
    auto [s, err] = c.GetString({"missing"});
    EXPECT_EQ(err, ErrInvalidPath);
    EXPECT_EQ(err.text(), "invalid file path");
    EXPECT_EQ(s, "");
    EXPECT_EQ(c.GetIntP("a.b.c").err, ErrInvalidPath);
    EXPECT_EQ(c.GetFloat64SliceP("nope").err, ErrInvalidPath);
    // Stored bytes read as text too: the ByteString of 'h' and 'i' comes back as "hi".
    EXPECT_EQ(c.GetString({"b"}).value, "hi");
    EXPECT_EQ(c.GetStringP("s").value, "text");
    EXPECT_TRUE(c.GetBool({"t"}).value);
    EXPECT_EQ(c.MustGetString({"s"}), "text");
    // A wrong type and a missing path both throw from the Must forms.
    EXPECT_THROW(c.MustGetInt({"s"}), FatalError);
    EXPECT_THROW(c.MustGetBoolP("missing"), FatalError);
    // Written out as a try block because the message is checked as well as the type; FAIL ends the
    // test if nothing is thrown.
    try {
        c.MustGetStringSliceP("s");
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "not an array");
    }
}

TEST(Getters, Lists) {
    auto c = MustParseJSON(R"({"mixed":[1,2.5,"x"],"nums":[1,2.5,-0.5],"empty":[],"s":"t","strs":["a","b"],
        "bools":[true,false],"half":["a",1]})");
    EXPECT_EQ(c.GetIntSlice({"mixed"}).err.text(), "Type Not Match: want int|float64 got string ");
    // The 1 and 2.5 before the bad element are discarded; a failed list read returns no partial
    // result.
    EXPECT_TRUE(c.GetIntSlice({"mixed"}).value.empty());
    EXPECT_EQ(c.GetIntSlice({"nums"}).value, (std::vector<int>{1, 2, 0}));
    // An empty array is a success with no elements, whereas a value that is not an array gives
    // ErrNotArray.
    auto [empty, eerr] = c.GetIntSlice({"empty"});
    EXPECT_FALSE(eerr);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(c.GetIntSlice({"s"}).err, ErrNotArray);
    EXPECT_EQ(c.GetFloat64SliceP("nums").value, (std::vector<double>{1, 2.5, -0.5}));
    EXPECT_EQ(c.GetBoolSlice({"bools"}).value, (std::vector<bool>{true, false}));
    EXPECT_EQ(c.GetBoolSlice({"nums"}).err.text(), "Type Not Match: want bool got float64 ");
    EXPECT_EQ(c.GetFloat64Slice({"strs"}).err.text(), "Type Not Match: want float64 got string ");
    EXPECT_EQ(c.GetStringSlice({"strs"}).value, (std::vector<std::string>{"a", "b"}));
    // Once the first element is a string, the text names string alone. In nums the first element
    // fits neither kind, so both are listed.
    EXPECT_EQ(c.GetStringSlice({"half"}).err.text(), "Type Not Match: want string got float64 ");
    EXPECT_EQ(c.GetStringSlice({"nums"}).err.text(), "Type Not Match: want string|[]byte got float64 ");
    EXPECT_EQ(c.GetUint8SliceP("nums").value, (std::vector<std::uint8_t>{1, 2, 0}));
    EXPECT_EQ(c.GetByteSliceP("nums").value, (std::vector<std::uint8_t>{1, 2, 0}));
    // GetByteSlice and GetUint8Slice return the same vector type but name it differently in their
    // errors, byte here and uint8 in the other.
    EXPECT_EQ(c.GetByteSlice({"strs"}).err.text(), "Type Not Match: want byte|float64 got string ");
    EXPECT_EQ(c.MustGetFloat32Slice({"nums"}), (std::vector<float>{1, 2.5f, -0.5f}));
    // Paths through arrays read the searched array.
    auto rows = MustParseJSON(R"({"rows":[{"v":1},{"w":0},{"v":2.5}]})");
    // The row without v is skipped, so the search yields [1,2.5], which is cut to 1 and 2.
    EXPECT_EQ(rows.GetIntSliceP("rows.v").value, (std::vector<int>{1, 2}));
    EXPECT_EQ(rows.GetIntP("rows.v").err.text(), "Type Not Match: want int|float64 got array ");

    // The first element decides: native first means every element native.
    Container n = New();
    n.Set(List{7, 8}, {"ints"});
    n.Set(List{7, 1.0}, {"intThenNum"});
    n.Set(List{1.0, 7}, {"numThenInt"});
    n.Set(List{static_cast<unsigned char>(1), 2.0}, {"bytes"});
    n.Set(List{ByteString{'x'}, ByteString{'y'}}, {"raw"});
    n.Set(List{ByteString{'x'}, "y"}, {"rawThenText"});
    n.Set(ByteString{1, 2}, {"blob"});
    n.Set(std::vector<std::int64_t>{1, 2}, {"i64s"});
    EXPECT_EQ(n.GetIntSlice({"ints"}).value, (std::vector<int>{7, 8}));
    // With 7 first the list is read as native int, so the 1.0 that follows is refused.
    EXPECT_EQ(n.GetIntSlice({"intThenNum"}).err.text(), "Type Not Match: want int got float64 ");
    // With 1.0 first the list is read as float64, so a native int is refused although the text
    // still lists int.
    EXPECT_EQ(n.GetIntSlice({"numThenInt"}).err.text(), "Type Not Match: want int|float64 got int ");
    EXPECT_EQ(n.GetByteSlice({"bytes"}).err.text(), "Type Not Match: want byte got float64 ");
    EXPECT_EQ(n.GetUint8Slice({"bytes"}).err.text(), "Type Not Match: want uint8 got float64 ");
    EXPECT_EQ(n.GetStringSlice({"raw"}).value, (std::vector<std::string>{"x", "y"}));
    // Bytes first means bytes throughout, so "y" is refused even though the text names string as
    // wanted.
    EXPECT_EQ(n.GetStringSlice({"rawThenText"}).err.text(), "Type Not Match: want string|[]byte got string ");
    // A ByteString is a single value, not an array of numbers, so the byte list getter refuses it.
    EXPECT_EQ(n.GetByteSlice({"blob"}).err, ErrNotArray);
    EXPECT_EQ(n.MustGetInt64SliceP("i64s"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_THROW(n.MustGetByteSliceP("blob"), FatalError);
}
