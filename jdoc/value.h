#pragma once
#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "jdoc/pool.h"

// The values a Container holds: JSON kinds plus the program's native numbers,
// byte strings and records with a JSON form of their own. A Value owns its
// scalar; arrays and objects are nodes shared by the Values copied from it, which
// Container copies before it changes a shared one. No locks: one task's values.

namespace jdoc {

// Deepest nesting the reader accepts and the writers follow.
inline constexpr std::size_t kMaxDepth = 1000;

enum class Kind : std::uint8_t {
    Null, Bool, Number,  // Number is the double every parsed number becomes
    Int, Int8, Int16, Int32, Int64, Uint, Uint8, Uint16, Uint32, Uint64, Float32,
    String, Bytes, Array, Object, Record,
};

// A program value that writes itself as JSON (a point in time, a record type).
class Record {
public:
    virtual ~Record() = default;
    // The name the type-mismatch errors print for it.
    virtual std::string TypeName() const = 0;
    // Its JSON text; an error makes the whole write fall back.
    virtual Result<std::string> JSON() const = 0;
};

// A point in time; writes as RFC 3339 text in UTC with nanoseconds.
class Time : public Record {
public:
    explicit Time(std::chrono::system_clock::time_point t) : time(t) {}
    std::string TypeName() const override { return "time"; }
    Result<std::string> JSON() const override;
    std::chrono::system_clock::time_point time;
};

// Native widths that share a C++ type with another kind.
struct Int32 { std::int32_t v; };
struct Uint32 { std::uint32_t v; };

class Value;
class Map;
class Container;
using List = std::vector<Value>;
using ByteString = std::vector<std::uint8_t>;

class Value {
public:
    Value() noexcept : kind_(Kind::Null) {}
    Value(std::nullptr_t) noexcept : Value() {}
    Value(bool v) noexcept : kind_(Kind::Bool) { b_ = v; }
    Value(double v) noexcept : kind_(Kind::Number) { d_ = v; }
    Value(float v) noexcept : kind_(Kind::Float32) { f_ = v; }
    Value(int v) noexcept : kind_(Kind::Int) { i_ = v; }
    Value(signed char v) noexcept : kind_(Kind::Int8) { i_ = v; }
    Value(short v) noexcept : kind_(Kind::Int16) { i_ = v; }
    Value(Int32 v) noexcept : kind_(Kind::Int32) { i_ = v.v; }
    Value(long v) noexcept : kind_(Kind::Int64) { i_ = v; }
    Value(long long v) noexcept : kind_(Kind::Int64) { i_ = v; }
    Value(unsigned v) noexcept : kind_(Kind::Uint) { u_ = v; }
    Value(unsigned char v) noexcept : kind_(Kind::Uint8) { u_ = v; }
    Value(unsigned short v) noexcept : kind_(Kind::Uint16) { u_ = v; }
    Value(Uint32 v) noexcept : kind_(Kind::Uint32) { u_ = v.v; }
    Value(unsigned long v) noexcept : kind_(Kind::Uint64) { u_ = v; }
    Value(unsigned long long v) noexcept : kind_(Kind::Uint64) { u_ = v; }
    Value(char) = delete;  // neither text nor a clear width
    template <class T>
    Value(T*) = delete;  // would silently become a boolean
    // The value a Container holds, shared.
    Value(const Container& c);
    Value(std::string v) noexcept : kind_(Kind::String) { new (&s_) std::string(std::move(v)); }
    Value(std::string_view v) : kind_(Kind::String) { new (&s_) std::string(v); }
    Value(const char* v) : Value(std::string_view(v)) {}
    Value(const ByteString& v);
    Value(List v);
    Value(std::shared_ptr<List> v) noexcept;
    Value(Map v);
    Value(std::shared_ptr<Map> v) noexcept;
    Value(std::shared_ptr<const Record> v) noexcept;
    template <std::derived_from<Record> R>
    Value(R r) : Value(std::shared_ptr<const Record>(std::make_shared<R>(std::move(r)))) {}
    template <class D>
    Value(std::chrono::time_point<std::chrono::system_clock, D> t)
        : Value(Time(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t))) {}
    template <class T>
    Value(const std::optional<T>& v) : Value(v ? Value(*v) : Value()) {}
    template <class T>
    Value(const std::vector<T>& v) : Value(List(v.begin(), v.end())) {}
    template <class T>
    Value(const std::map<std::string, T>& v);
    template <class T>
    Value(const std::unordered_map<std::string, T>& v);

    // Scalars copy their bits inline; only texts and nodes take the slow path.
    Value(const Value& o) : kind_(o.kind_) {
        if (trivial()) u_ = o.u_;
        else copyFrom(o);
    }
    Value(Value&& o) noexcept : kind_(o.kind_) {
        if (trivial()) {
            u_ = o.u_;
        } else if (kind_ == Kind::String) {  // the usual kind that owns memory, moved in line
            new (&s_) std::string(std::move(o.s_));
            o.s_.~basic_string();
            o.kind_ = Kind::Null;
        } else {
            moveFrom(std::move(o));
        }
    }
    Value& operator=(const Value& o);
    Value& operator=(Value&& o) noexcept;
    ~Value() {
        if (!trivial()) destroy();
    }

    Kind kind() const noexcept { return kind_; }
    bool IsNull() const noexcept { return kind_ == Kind::Null; }

    // Accessors; each is valid only for its kinds.
    bool Bool() const { return b_; }
    double Number() const { return d_; }
    float Float32() const { return f_; }
    std::int64_t Signed() const { return i_; }      // Int .. Int64
    std::uint64_t Unsigned() const { return u_; }   // Uint .. Uint64
    const std::string& Text() const { return s_; }  // String, and the raw bytes of Bytes
    List& Array() const { return *a_; }
    Map& Object() const { return *o_; }
    const Record& Rec() const { return *r_; }
    // The same array node, for holders that share it.
    const std::shared_ptr<List>& ArrayNode() const { return a_; }

    static Value Bytes(std::string raw);
    static Value NewArray() { return Value(std::make_shared<List>()); }
    static Value NewObject() { return Value(std::make_shared<Map>()); }

    // Deep equality of the trees; a NaN equals nothing.
    bool operator==(const Value& o) const;

    // The name the type-mismatch errors print ("float64", "string", "int8", ...).
    std::string TypeName() const;

private:
    bool trivial() const noexcept { return kind_ < Kind::String; }
    void destroy() noexcept;
    void copyFrom(const Value& o);
    void moveFrom(Value&& o) noexcept;

    Kind kind_;
    union {
        bool b_;
        double d_;
        float f_;
        std::int64_t i_;
        std::uint64_t u_;
        std::string s_;
        std::shared_ptr<List> a_;
        std::shared_ptr<Map> o_;
        std::shared_ptr<const Record> r_;
    };
};

// An object: members kept sorted by key bytes, so lookups are binary searches
// and writing needs no sort.
class Map {
public:
    using Member = std::pair<std::string, Value>;

    // The reader's maps keep their members in the document's pool.
    using Members = std::vector<Member, detail::NodeAlloc<Member>>;

    Map() = default;
    // Takes members in input order; a repeated key keeps its last value.
    explicit Map(std::vector<Member> members);
    // Takes members already in key order, each key once.
    struct Sorted {};
    Map(Sorted, Members members) : members_(std::move(members)) {}

    const Value* Find(std::string_view key) const;
    Value* Find(std::string_view key);
    // Stores under key, replacing a present value; the stored slot.
    Value& Put(std::string_view key, Value v);
    bool Erase(std::string_view key);

    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    auto begin() const { return members_.cbegin(); }
    auto end() const { return members_.cend(); }

private:
    Members::iterator lower(std::string_view key);
    Members members_;
};

template <class T>
Value::Value(const std::map<std::string, T>& v) : Value(std::make_shared<Map>()) {
    for (const auto& [k, e] : v) o_->Put(k, Value(e));
}

template <class T>
Value::Value(const std::unordered_map<std::string, T>& v) : Value(std::make_shared<Map>()) {
    for (const auto& [k, e] : v) o_->Put(k, Value(e));
}

}  // namespace jdoc
