#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "jdoc/value.h"

// Container: a handle on one value of a dynamic JSON tree, with the reader and
// the writers (JSON, MessagePack) over it. Copies of a handle share the tree; a
// tree belongs to the task that built it and has no lock, so it is never shared
// between threads. Failures are Error values (the fixed errors below, compared
// by identity); the Must forms throw FatalError instead.

namespace jdoc {

inline const Error ErrOutOfBounds = Error::make("out of bounds");
inline const Error ErrNotObjOrArray = Error::make("not an object or array");
inline const Error ErrNotObj = Error::make("not an object");
inline const Error ErrNotArray = Error::make("not an array");
inline const Error ErrPathCollision = Error::make("encountered value collision whilst building path");
inline const Error ErrInvalidPath = Error::make("invalid file path");
inline const Error ErrInvalidInputObj = Error::make("invalid input object");
inline const Error ErrInvalidInputText = Error::make("input text could not be parsed");
inline const Error ErrInvalidBuffer = Error::make("input buffer contained invalid JSON");

// A key list. Built from a braced list of texts, or from a vector of texts;
// it refers to the texts, so it lives only for the call it is passed to.
class Keys {
public:
    Keys() = default;
    Keys(std::initializer_list<std::string_view> keys) : keys_(keys.begin(), keys.end()) {}
    Keys(const std::vector<std::string>& keys) : keys_(keys.begin(), keys.end()) {}
    Keys(const std::vector<std::string_view>& keys) : keys_(keys) {}
    // Splits a dot path at every "."; empty segments stay keys.
    static Keys Dotted(std::string_view path);

    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    std::string_view operator[](std::size_t i) const { return keys_[i]; }
    auto begin() const { return keys_.begin(); }
    auto end() const { return keys_.end(); }

private:
    std::vector<std::string_view> keys_;
};

// Adjusts the encoder of EncodeJSON before it writes.
struct Encoder {
    bool escapeHTML = false;
    std::string prefix;
    std::string indent;
    void SetEscapeHTML(bool on) { escapeHTML = on; }
    void SetIndent(std::string p, std::string i) { prefix = std::move(p), indent = std::move(i); }
};
using EncodeOpt = std::function<void(Encoder&)>;
EncodeOpt EncodeOptHTMLEscape(bool on);
EncodeOpt EncodeOptIndent(std::string prefix, std::string indent);

// One handle on a value. Copies of a Container are the same handle (as a
// pointer would be); a default-made Container is a missing one, which reads
// as null. Objects and arrays inside are shared nodes of the tree.
class Container {
public:
    Container() = default;
    explicit Container(Value v) : object_(std::make_shared<Value>(std::move(v))) {}

    // Present (not a missing Container).
    explicit operator bool() const { return object_ != nullptr; }
    // The held value; null for a missing Container.
    Value Data() const;

    // Reading and navigating.
    Container Search(const Keys& path = {}) const;
    Container S(const Keys& path = {}) const { return Search(path); }
    Container Path(std::string_view path) const;
    bool Exists(const Keys& path = {}) const;
    bool ExistsP(std::string_view path) const;
    template <class... P>
    bool ContainsPath(const P&... paths) const { return (ExistsP(paths) && ...); }
    bool IsArray(const Keys& path = {}) const;
    bool IsArrayP(std::string_view path) const;
    bool IsMap(const Keys& path = {}) const;
    bool IsMapP(std::string_view path) const;
    bool IsNil(const Keys& path = {}) const;
    bool IsNilP(std::string_view path) const;
    std::string ReflectType(const Keys& path = {}) const;
    std::string ReflectTypeP(std::string_view path) const;
    Container Index(int index) const;
    Result<std::vector<Container>> Children() const;
    Result<std::map<std::string, Container>> ChildrenMap() const;

    // Building and changing.
    Result<Container> Set(Value value, const Keys& path = {});
    Result<Container> SetP(Value value, std::string_view path);
    Result<Container> SetIndex(Value value, int index);
    Result<Container> Object(const Keys& path = {});
    Result<Container> ObjectP(std::string_view path);
    Result<Container> ObjectI(int index);
    Result<Container> Array(const Keys& path = {});
    Result<Container> ArrayP(std::string_view path);
    Result<Container> ArrayI(int index);
    Result<Container> ArrayOfSize(int size, const Keys& path = {});
    Result<Container> ArrayOfSizeP(int size, std::string_view path);
    Result<Container> ArrayOfSizeI(int size, int index);
    Error Delete(const Keys& path);
    Error DeleteP(std::string_view path);
    Error ArrayAppend(Value value, const Keys& path = {});
    Error ArrayAppendP(Value value, std::string_view path);
    Error ArrayRemove(int index, const Keys& path = {});
    Error ArrayRemoveP(int index, std::string_view path);
    Result<Container> ArrayElement(int index, const Keys& path = {}) const;
    Result<Container> ArrayElementP(int index, std::string_view path) const;
    Result<int> ArrayCount(const Keys& path = {}) const;
    Result<int> ArrayCountP(std::string_view path) const;
    Error Merge(const Container& source);

    // Writing. Never fails: a value that cannot be written gives "{}".
    std::string Bytes() const;
    std::string String() const { return Bytes(); }
    std::string BytesIndent(std::string_view prefix, std::string_view indent) const;
    std::string StringIndent(std::string_view prefix, std::string_view indent) const {
        return BytesIndent(prefix, indent);
    }
    std::string EncodeJSON(const std::vector<EncodeOpt>& opts = {}) const;
    std::string MsgPackBytes() const;

    // Typed getters: Get<T> (key list), Get<T>P (dot path), the Slice forms
    // for arrays, and the Must forms that throw FatalError instead.
#define JDOC_GETTERS(Name, T)                                              \
    Result<T> Get##Name(const Keys& path = {}) const;                      \
    Result<T> Get##Name##P(std::string_view path) const;                   \
    Result<std::vector<T>> Get##Name##Slice(const Keys& path = {}) const;  \
    Result<std::vector<T>> Get##Name##SliceP(std::string_view path) const; \
    T MustGet##Name(const Keys& path = {}) const;                          \
    T MustGet##Name##P(std::string_view path) const;                       \
    std::vector<T> MustGet##Name##Slice(const Keys& path = {}) const;      \
    std::vector<T> MustGet##Name##SliceP(std::string_view path) const;
    JDOC_GETTERS(Int, int)
    JDOC_GETTERS(Int8, std::int8_t)
    JDOC_GETTERS(Int16, std::int16_t)
    JDOC_GETTERS(Int32, std::int32_t)
    JDOC_GETTERS(Int64, std::int64_t)
    JDOC_GETTERS(Uint, unsigned)
    JDOC_GETTERS(Uint8, std::uint8_t)
    JDOC_GETTERS(Uint16, std::uint16_t)
    JDOC_GETTERS(Uint32, std::uint32_t)
    JDOC_GETTERS(Uint64, std::uint64_t)
    JDOC_GETTERS(Float32, float)
    JDOC_GETTERS(Float64, double)
    JDOC_GETTERS(Bool, bool)
    JDOC_GETTERS(String, std::string)
#undef JDOC_GETTERS
    Result<std::vector<std::uint8_t>> GetByteSlice(const Keys& path = {}) const;
    Result<std::vector<std::uint8_t>> GetByteSliceP(std::string_view path) const;
    std::vector<std::uint8_t> MustGetByteSlice(const Keys& path = {}) const;
    std::vector<std::uint8_t> MustGetByteSliceP(std::string_view path) const;

private:
    Value* slot(const Keys& path);
    std::shared_ptr<Value> object_;
};

// A Container holding a new empty object.
Container New();
// A Container holding exactly this value.
Container Consume(Value value);

// Exactly one JSON value with only white space after it; every number a double.
Result<Container> ParseJSON(std::string_view json);
// The first complete value of the stream; what follows stays unread.
Result<Container> ParseJSONBuffer(std::istream& stream);
// As above over a buffer, which is advanced past the value read.
Result<Container> ParseJSONBuffer(std::string_view& buffer);
// ParseJSON, throwing FatalError with the reader's error.
Container MustParseJSON(std::string_view json);

namespace detail {
Result<Container> parseWritten(const Value& v);
}
// Any program value (maps, vectors, texts, numbers, time points, records)
// written as JSON and read back: records become objects, numbers doubles.
template <class T>
Result<Container> ParseObject(const T& value) {
    return detail::parseWritten(Value(value));
}

}  // namespace jdoc
