// The typed getters: one rule per result type drives all eight forms.
#include <cmath>
#include <limits>

#include "jdoc/container.h"

namespace jdoc {
namespace {

// get accepts a value of the exact kind or one that loose allows, and getSlice picks one of the
// two tests for a whole array. take runs only after such a check, so it need not handle other
// kinds.
template <class T>
struct Rule {
    Kind exact;                        // the kind taken as it is
    bool (*loose)(const Value&);       // other kinds accepted and converted, if any
    T (*take)(const Value&);           // the value of an exact or loose kind
    std::string_view single, singleP;  // "want ..." of GetT and GetTP
    std::string_view listExact, listLoose;
};

// Builds a new Error, so callers can tell it from the fixed errors by identity but know it only by
// its text, which ends in a space.
Error mismatch(std::string_view want, const Value& got) {
    std::string text = "Type Not Match: want ";
    text += want;
    text += " got ";
    text += got.TypeName();
    text += ' ';
    return Error::make(std::move(text));
}

// Truncates toward zero; outside the range of W it saturates, NaN gives 0.
template <class W>
W truncate(double d) {
    // NaN fails both comparisons below and has no defined cast, so it is caught first.
    if (std::isnan(d)) return 0;
    if (d <= static_cast<double>(std::numeric_limits<W>::min())) return std::numeric_limits<W>::min();
    // The largest int64 rounds up to 2^63 as a double; >= catches that value, which would not fit,
    // and whatever is below it does.
    if (d >= static_cast<double>(std::numeric_limits<W>::max())) return std::numeric_limits<W>::max();
    return static_cast<W>(d);
}

bool isNumber(const Value& v) { return v.kind() == Kind::Number; }
bool isBytes(const Value& v) { return v.kind() == Kind::Bytes; }
bool none(const Value&) { return false; }

// Native kinds come as they are; numbers go through the wider type W first.
template <class T, class W>
T integer(const Value& v) {
    // Saturation is to W, and the cast to T then keeps the low bits: as int8, 300.0 becomes 300
    // and then 44; as uint8, -1.0 becomes 255.
    if (v.kind() == Kind::Number) return static_cast<T>(truncate<W>(v.Number()));
    if constexpr (std::is_signed_v<T>) return static_cast<T>(v.Signed());
    else return static_cast<T>(v.Unsigned());
}

template <class T, class W>
constexpr Rule<T> numeric(Kind k, std::string_view exact, std::string_view loose) {
    return {k, isNumber, integer<T, W>, loose, loose, exact, loose};
}

// Each integer rule takes its own kind or a double, not another integer kind: an Int64 value read
// by GetInt is a mismatch. Numbers from ParseJSON are doubles, so their kind suits each of these
// getters.
const Rule<int> kInt = numeric<int, std::int32_t>(Kind::Int, "int", "int|float64");
const Rule<std::int8_t> kInt8 = numeric<std::int8_t, std::int32_t>(Kind::Int8, "int8", "int8|float64");
const Rule<std::int16_t> kInt16 = numeric<std::int16_t, std::int32_t>(Kind::Int16, "int16", "int16|float64");
const Rule<std::int32_t> kInt32 = numeric<std::int32_t, std::int32_t>(Kind::Int32, "int32", "int32|float64");
const Rule<std::int64_t> kInt64 = numeric<std::int64_t, std::int64_t>(Kind::Int64, "int64", "int64|float64");
const Rule<unsigned> kUint = numeric<unsigned, std::uint32_t>(Kind::Uint, "uint", "uint|float64");
const Rule<std::uint8_t> kUint8 = numeric<std::uint8_t, std::int32_t>(Kind::Uint8, "uint8", "uint8|float64");
const Rule<std::uint16_t> kUint16 =
    numeric<std::uint16_t, std::int32_t>(Kind::Uint16, "uint16", "uint16|float64");
// W is unsigned here, so -1.0 saturates to 0, where the uint16 rule, going through int32, gives
// 65535.
const Rule<std::uint32_t> kUint32 =
    numeric<std::uint32_t, std::uint32_t>(Kind::Uint32, "uint32", "uint32|float64");
const Rule<std::uint64_t> kUint64 =
    numeric<std::uint64_t, std::uint64_t>(Kind::Uint64, "uint64", "uint64|float64");
// Reads as kUint8 does; only the error texts differ.
const Rule<std::uint8_t> kByte = numeric<std::uint8_t, std::int32_t>(Kind::Uint8, "byte", "byte|float64");
const Rule<float> kFloat32 = {Kind::Float32, isNumber,
                              [](const Value& v) { return v.kind() == Kind::Number ? static_cast<float>(v.Number()) : v.Float32(); },
                              "float32|float64", "float32|float64", "float32", "float32|float64"};
// Nothing but a double is accepted: an Int or Float32 value stored by the program is a mismatch
// until it has been written and parsed back.
const Rule<double> kFloat64 = {Kind::Number, none, [](const Value& v) { return v.Number(); },
                               "float64", "float64|", "float64", "float64"};
const Rule<bool> kBool = {Kind::Bool, none, [](const Value& v) { return v.Bool(); }, "bool", "bool|", "bool", "bool"};
// Bytes count as text for a single value. In a slice the first element decides, so texts and bytes
// cannot be mixed.
const Rule<std::string> kString = {Kind::String, isBytes, [](const Value& v) { return v.Text(); },
                                   "string|[]byte", "string|[]byte", "string", "string|[]byte"};

// The value at path, or null when absent. A path through objects only is
// read in place (root keeps the tree alive); one through arrays is searched.
const Value* lookup(const Container& c, const Keys& path, Value& root, Value& searched) {
    // The result points into root or searched, so the caller keeps both alive while it uses the
    // pointer. A missing Container gives a null root, which an empty path returns as a found
    // value.
    root = c.Data();
    const Value* cur = &root;
    for (std::string_view key : path) {
        if (cur->kind() != Kind::Object) {
            // Starts again from the root with the whole path; a scalar in the way makes this
            // search fail too.
            Container found = c.Search(path);
            if (!found) return nullptr;
            searched = found.Data();
            return &searched;
        }
        cur = cur->Object().Find(key);
        if (!cur) return nullptr;
    }
    return cur;
}

template <class T>
Result<T> get(const Rule<T>& rule, const Container& c, const Keys& path, std::string_view want) {
    Value root, searched;
    const Value* v = lookup(c, path, root, searched);
    if (!v) return {T{}, ErrInvalidPath};
    if (v->kind() == rule.exact || rule.loose(*v)) return {rule.take(*v), {}};
    // A stored null ends here as a mismatch; only an absent path gives ErrInvalidPath.
    return {T{}, mismatch(want, *v)};
}

template <class T>
Result<std::vector<T>> getSlice(const Rule<T>& rule, const Container& c, const Keys& path) {
    Value root, searched;
    const Value* found = lookup(c, path, root, searched);
    if (!found) return {{}, ErrInvalidPath};
    const Value& v = *found;
    if (v.kind() != Kind::Array) return {{}, ErrNotArray};
    const List& list = v.Array();
    std::vector<T> out;
    out.reserve(list.size());
    // The first element decides the mode for all of them.
    bool exact = !list.empty() && list.front().kind() == rule.exact;
    for (const Value& e : list) {
        bool ok = exact ? e.kind() == rule.exact : rule.loose(e);
        if (!ok) return {{}, mismatch(exact ? rule.listExact : rule.listLoose, e)};
        out.push_back(rule.take(e));
    }
    return {std::move(out), {}};
}

template <class T>
T must(Result<T> r) {
    // Only the text survives in the exception, so the fixed errors cannot be told apart by
    // identity there.
    if (r.err) throw FatalError(r.err.text());
    return std::move(r.value);
}

}  // namespace

// Defines the eight getters that the class declares for one type, so a new type needs a rule, a
// line below and a line in the class. Keys::Dotted makes a temporary that lives until the call
// returns, as long as its views are needed.
#define JDOC_GETTERS(Name, T, rule)                                                                           \
    Result<T> Container::Get##Name(const Keys& path) const { return get(rule, *this, path, rule.single); }   \
    Result<T> Container::Get##Name##P(std::string_view path) const {                                          \
        return get(rule, *this, Keys::Dotted(path), rule.singleP);                                            \
    }                                                                                                         \
    Result<std::vector<T>> Container::Get##Name##Slice(const Keys& path) const {                              \
        return getSlice(rule, *this, path);                                                                   \
    }                                                                                                         \
    Result<std::vector<T>> Container::Get##Name##SliceP(std::string_view path) const {                        \
        return getSlice(rule, *this, Keys::Dotted(path));                                                     \
    }                                                                                                         \
    T Container::MustGet##Name(const Keys& path) const { return must(Get##Name(path)); }                      \
    T Container::MustGet##Name##P(std::string_view path) const { return must(Get##Name##P(path)); }           \
    std::vector<T> Container::MustGet##Name##Slice(const Keys& path) const {                                  \
        return must(Get##Name##Slice(path));                                                                  \
    }                                                                                                         \
    std::vector<T> Container::MustGet##Name##SliceP(std::string_view path) const {                            \
        return must(Get##Name##SliceP(path));                                                                 \
    }
JDOC_GETTERS(Int, int, kInt)
JDOC_GETTERS(Int8, std::int8_t, kInt8)
JDOC_GETTERS(Int16, std::int16_t, kInt16)
JDOC_GETTERS(Int32, std::int32_t, kInt32)
JDOC_GETTERS(Int64, std::int64_t, kInt64)
JDOC_GETTERS(Uint, unsigned, kUint)
JDOC_GETTERS(Uint8, std::uint8_t, kUint8)
JDOC_GETTERS(Uint16, std::uint16_t, kUint16)
JDOC_GETTERS(Uint32, std::uint32_t, kUint32)
JDOC_GETTERS(Uint64, std::uint64_t, kUint64)
JDOC_GETTERS(Float32, float, kFloat32)
JDOC_GETTERS(Float64, double, kFloat64)
JDOC_GETTERS(Bool, bool, kBool)
JDOC_GETTERS(String, std::string, kString)
#undef JDOC_GETTERS

Result<std::vector<std::uint8_t>> Container::GetByteSlice(const Keys& path) const {
    // Wants an array of numbers: a value of Kind::Bytes gives ErrNotArray.
    return getSlice(kByte, *this, path);
}
Result<std::vector<std::uint8_t>> Container::GetByteSliceP(std::string_view path) const {
    return getSlice(kByte, *this, Keys::Dotted(path));
}
std::vector<std::uint8_t> Container::MustGetByteSlice(const Keys& path) const { return must(GetByteSlice(path)); }
std::vector<std::uint8_t> Container::MustGetByteSliceP(std::string_view path) const {
    return must(GetByteSliceP(path));
}

}  // namespace jdoc
