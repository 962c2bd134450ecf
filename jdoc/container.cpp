/*
 * Walks, edits, merges and writes a dynamic JSON tree through handles. Reads go through search,
 * which fans out over arrays and returns what it found in a new handle, while edits by path walk
 * the stored tree through object keys alone. The dotted forms split their path into Keys and call
 * the key-list form. Copying a Value shares its object and array nodes, so a change to a node can
 * show through other handles; ownArray prevents that for append and remove.
 */
#include "jdoc/container.h"

#include "jdoc/write.h"

namespace jdoc {
namespace {

// Search from keys[i] on: objects are walked key by key, arrays search every
// element and collect what was found into a new array.
std::optional<Value> search(const Value& start, const Keys& keys, std::size_t i) {
    const Value* cur = &start;
    for (; i < keys.size(); ++i) {
        if (cur->kind() == Kind::Object) {
            cur = cur->Object().Find(keys[i]);
            if (!cur) return std::nullopt;
        } else if (cur->kind() == Kind::Array) {
            List found;
            // Each element is searched with the same remaining keys, and elements without a match
            // are dropped: for {"a":[{"b":1},{"c":2},{"b":3}]} the keys a, b give [1,3]. Positions
            // in the result need not match the source array, and a numeric key is no index.
            for (const Value& e : cur->Array())
                if (auto r = search(e, keys, i)) found.push_back(std::move(*r));
            if (found.empty()) return std::nullopt;
            return Value(std::move(found));
        } else {
            return std::nullopt;
        }
    }
    return *cur;
}

// An array node that only `slot` refers to may grow in place; a shared one
// is copied first, so other holders keep the array they had.
List& ownArray(Value& slot) {
    // The argument of an append counts as a holder too, so appending an array to itself copies the
    // node instead of making a cycle.
    if (slot.ArrayNode().use_count() != 1) slot = Value(std::make_shared<List>(slot.Array()));
    return slot.Array();
}

}  // namespace

Keys Keys::Dotted(std::string_view path) {
    Keys k;
    for (;;) {
        auto dot = path.find('.');
        // With no dot left, substr takes the whole rest. "a..b" gives a, an empty key and b, and
        // "" gives one empty key, which is a member name and not the root.
        k.keys_.push_back(path.substr(0, dot));
        if (dot == std::string_view::npos) return k;
        path.remove_prefix(dot + 1);
    }
}

EncodeOpt EncodeOptHTMLEscape(bool on) {
    return [on](Encoder& e) { e.SetEscapeHTML(on); };
}

EncodeOpt EncodeOptIndent(std::string prefix, std::string indent) {
    return [prefix = std::move(prefix), indent = std::move(indent)](Encoder& e) { e.SetIndent(prefix, indent); };
}

Value::Value(const Container& c) : Value(c.Data()) {}

Container New() { return Container(Value::NewObject()); }
Container Consume(Value value) { return Container(std::move(value)); }

Value Container::Data() const { return object_ ? *object_ : Value(); }

Container Container::Search(const Keys& path) const {
    // Allocated once and not destroyed, so a search on a missing Container still has a null to
    // read while statics are torn down.
    static const Value& null = *new Value;
    auto found = search(object_ ? *object_ : null, path, 0);
    return found ? Container(std::move(*found)) : Container();
}

Container Container::Path(std::string_view path) const { return Search(Keys::Dotted(path)); }
// A stored null counts as present, because Search wraps it in a Container that is not missing;
// IsNil is false for it.
bool Container::Exists(const Keys& path) const { return bool(Search(path)); }
bool Container::ExistsP(std::string_view path) const { return Exists(Keys::Dotted(path)); }
bool Container::IsArray(const Keys& path) const { return Search(path).Data().kind() == Kind::Array; }
bool Container::IsMap(const Keys& path) const { return Search(path).Data().kind() == Kind::Object; }
bool Container::IsNil(const Keys& path) const { return !Exists(path); }
bool Container::IsArrayP(std::string_view path) const { return IsArray(Keys::Dotted(path)); }
bool Container::IsMapP(std::string_view path) const { return IsMap(Keys::Dotted(path)); }
bool Container::IsNilP(std::string_view path) const { return IsNil(Keys::Dotted(path)); }
std::string Container::ReflectTypeP(std::string_view path) const { return ReflectType(Keys::Dotted(path)); }

std::string Container::ReflectType(const Keys& path) const {
    Container found = Search(path);
    if (!found) return "invalid";
    const Value& v = *found.object_;
    switch (v.kind()) {
    case Kind::Null: return "invalid";
    case Kind::Array:
    case Kind::Bytes: return "slice";
    case Kind::Record: return "struct";
    default: return v.TypeName();
    }
}

Container Container::Index(int index) const {
    // A bad index gives a Container holding null, which tests as present, unlike the missing one
    // that Search returns. The sign is checked before the cast, where -1 would become a huge
    // index.
    if (!object_ || object_->kind() != Kind::Array || index < 0 ||
        static_cast<std::size_t>(index) >= object_->Array().size())
        return Container(Value());
    return Container(object_->Array()[index]);
}

Result<std::vector<Container>> Container::Children() const {
    Value v = Data();
    std::vector<Container> out;
    if (v.kind() == Kind::Array) {
        // Each child handle holds its own Value: setting a new root value on the child leaves the
        // parent alone, while edits inside a child object reach the shared node.
        for (const Value& e : v.Array()) out.emplace_back(e);
    } else if (v.kind() == Kind::Object) {
        for (const auto& [k, e] : v.Object()) out.emplace_back(e);
    } else {
        return {{}, ErrNotObjOrArray};
    }
    return {std::move(out), {}};
}

Result<std::map<std::string, Container>> Container::ChildrenMap() const {
    Value v = Data();
    if (v.kind() != Kind::Object) return {{}, ErrNotObj};
    std::map<std::string, Container> out;
    for (const auto& [k, e] : v.Object()) out.emplace(k, Container(e));
    return {std::move(out), {}};
}

// Gives the stored value itself rather than a copy, so callers can change it in place. A path that
// crosses an array or lacks a key gives null, and an empty path gives the root.
Value* Container::slot(const Keys& path) {
    Value* cur = object_.get();
    for (std::string_view key : path) {
        if (!cur || cur->kind() != Kind::Object) return nullptr;
        cur = cur->Object().Find(key);
    }
    return cur;
}

Result<Container> Container::Set(Value value, const Keys& path) {
    if (!object_) object_ = std::make_shared<Value>();
    if (path.empty()) {
        *object_ = std::move(value);
        return {*this, {}};
    }
    if (object_->IsNull()) *object_ = Value::NewObject();
    Value* cur = object_.get();
    for (std::size_t i = 0;; ++i) {
        // Reached for {"a":{"b":1}} and the keys a, b, c, as b holds a number. A collision is met
        // only among values already stored, before an object is added, so the failed call leaves
        // the tree as it was.
        if (cur->kind() != Kind::Object) return {Container(Value()), ErrPathCollision};
        Map& map = cur->Object();
        if (i + 1 == path.size()) return {Container(map.Put(path[i], std::move(value))), {}};
        Value* next = map.Find(path[i]);
        // Missing and null steps become objects, so a, b, c on an empty object builds
        // {"a":{"b":{"c":value}}}.
        cur = next && !next->IsNull() ? next : &map.Put(path[i], Value::NewObject());
    }
}

Result<Container> Container::SetP(Value value, std::string_view path) {
    return Set(std::move(value), Keys::Dotted(path));
}

Result<Container> Container::SetIndex(Value value, int index) {
    if (!object_ || object_->kind() != Kind::Array) return {Container(Value()), ErrNotArray};
    List& list = object_->Array();
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return {Container(Value()), ErrOutOfBounds};
    // Changes the node in place without ownArray, so every Value sharing this array sees the new
    // element.
    list[index] = std::move(value);
    return {Container(list[index]), {}};
}

Result<Container> Container::Object(const Keys& path) { return Set(Value::NewObject(), path); }
Result<Container> Container::ObjectP(std::string_view path) { return Object(Keys::Dotted(path)); }
Result<Container> Container::ObjectI(int index) { return SetIndex(Value::NewObject(), index); }
Result<Container> Container::Array(const Keys& path) { return Set(Value::NewArray(), path); }
Result<Container> Container::ArrayP(std::string_view path) { return Array(Keys::Dotted(path)); }
Result<Container> Container::ArrayI(int index) { return SetIndex(Value::NewArray(), index); }

Result<Container> Container::ArrayOfSize(int size, const Keys& path) {
    // Rejected before the cast, which would turn -1 into a huge size. A size of 3 gives three
    // nulls.
    if (size < 0) return {Container(Value()), ErrOutOfBounds};
    return Set(Value(List(static_cast<std::size_t>(size))), path);
}
Result<Container> Container::ArrayOfSizeP(int size, std::string_view path) {
    return ArrayOfSize(size, Keys::Dotted(path));
}
Result<Container> Container::ArrayOfSizeI(int size, int index) {
    if (size < 0) return {Container(Value()), ErrOutOfBounds};
    return SetIndex(Value(List(static_cast<std::size_t>(size))), index);
}

Error Container::Delete(const Keys& path) {
    if (!object_ || object_->IsNull()) return ErrNotObj;
    Value* cur = object_.get();
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (!cur || cur->kind() != Kind::Object) return ErrNotObj;
        if (i + 1 == path.size()) return cur->Object().Erase(path[i]) ? Error() : ErrNotObj;
        cur = cur->Object().Find(path[i]);
    }
    // Reached with an empty path only: nothing is removed.
    return {};
}
Error Container::DeleteP(std::string_view path) { return Delete(Keys::Dotted(path)); }

Error Container::ArrayAppend(Value value, const Keys& path) {
    if (Value* s = slot(path); s && s->kind() == Kind::Array) {
        ownArray(*s).push_back(std::move(value));
        return {};
    }
    // Not a stored array: the value found (if any) becomes the first element.
    Value found = Search(path).Data();
    // {"a":1} with 2 appended at a becomes [1,2]; a missing or null value gives [2]. Matches
    // collected through an array get as far as Set, which reports a path collision.
    List list;
    if (found.kind() == Kind::Array) list = found.Array();
    else if (!found.IsNull()) list.push_back(std::move(found));
    list.push_back(std::move(value));
    return Set(Value(std::move(list)), path).err;
}
Error Container::ArrayAppendP(Value value, std::string_view path) {
    return ArrayAppend(std::move(value), Keys::Dotted(path));
}

Error Container::ArrayRemove(int index, const Keys& path) {
    if (index < 0) return ErrOutOfBounds;
    if (Value* s = slot(path); s && s->kind() == Kind::Array) {
        if (static_cast<std::size_t>(index) >= s->Array().size()) return ErrOutOfBounds;
        List& list = ownArray(*s);
        list.erase(list.begin() + index);
        return {};
    }
    // An array that only a search through arrays finds cannot be stored back.
    Value found = Search(path).Data();
    if (found.kind() != Kind::Array) return ErrNotArray;
    if (static_cast<std::size_t>(index) >= found.Array().size()) return ErrOutOfBounds;
    List list = found.Array();
    list.erase(list.begin() + index);
    return Set(Value(std::move(list)), path).err;
}
Error Container::ArrayRemoveP(int index, std::string_view path) { return ArrayRemove(index, Keys::Dotted(path)); }

Result<Container> Container::ArrayElement(int index, const Keys& path) const {
    if (index < 0) return {Container(Value()), ErrOutOfBounds};
    // Search may have collected this array: for {"a":[{"b":1},{"b":3}]}, the keys a, b and index 1
    // give 3.
    Value found = Search(path).Data();
    if (found.kind() != Kind::Array) return {Container(Value()), ErrNotArray};
    if (static_cast<std::size_t>(index) >= found.Array().size()) return {Container(Value()), ErrOutOfBounds};
    return {Container(found.Array()[index]), {}};
}
Result<Container> Container::ArrayElementP(int index, std::string_view path) const {
    return ArrayElement(index, Keys::Dotted(path));
}

Result<int> Container::ArrayCount(const Keys& path) const {
    Value found = Search(path).Data();
    if (found.kind() != Kind::Array) return {0, ErrNotArray};
    return {static_cast<int>(found.Array().size()), {}};
}
Result<int> Container::ArrayCountP(std::string_view path) const { return ArrayCount(Keys::Dotted(path)); }

namespace {

// Walks the source depth first, with path holding the keys from the root to the current member.
// Names are passed on as a key list, so one that contains a dot stays one key.
Error mergeMembers(Container& target, const Map& source, std::vector<std::string>& path) {
    const Map members = source;  // a snapshot: the target may share nodes with the source
    for (const auto& [key, v] : members) {
        path.push_back(key);
        // These views point into the strings of path. The recursive call below grows path and may
        // move them, so they must not be used after it.
        const Keys at(path);
        Container existing = target.Search(at);
        Error err;
        if (!existing) {
            err = target.Set(v, at).err;
        } else if (v.kind() == Kind::Array) {
            // Elements are added one by one, so {"a":1} merged with {"a":[2,3]} gives [1,2,3]. In
            // a self-merge the snapshot still holds the old node, so the append copies it and this
            // loop ends.
            for (const Value& e : v.Array())
                if ((err = target.ArrayAppend(e, at))) break;
        } else {
            Value t = existing.Data();
            if (v.kind() == Kind::Object && t.kind() == Kind::Object) {
                err = mergeMembers(target, v.Object(), path);
            } else {
                // A collision becomes an array of both; a failed Set here is not an error.
                List list;
                // 1 merged with 2 gives [1,2], equal values are kept twice, and [1,2] merged with
                // 3 gives [1,2,3].
                if (t.kind() == Kind::Array) list = t.Array();
                else list.push_back(t);
                list.push_back(v);
                target.Set(Value(std::move(list)), Keys(path));
            }
        }
        path.pop_back();
        if (err) return err;
    }
    return {};
}

}  // namespace

Error Container::Merge(const Container& source) {
    Value src = source.Data();
    if (src.kind() != Kind::Object) return {};
    std::vector<std::string> path;
    return mergeMembers(*this, src.Object(), path);
}

std::string Container::Bytes() const {
    // A null root is written as an empty object here, while EncodeJSON hands null to the writer.
    if (!object_ || object_->IsNull()) return "{}";
    auto [text, err] = detail::Write(*object_, {});
    return err ? std::string("{}") : std::move(text);
}

std::string Container::BytesIndent(std::string_view prefix, std::string_view indent) const {
    if (!object_ || object_->IsNull()) return "{}";
    auto [text, err] = detail::Write(*object_, {.indented = true, .prefix = prefix, .indent = indent});
    return err ? std::string("{}") : std::move(text);
}

std::string Container::EncodeJSON(const std::vector<EncodeOpt>& opts) const {
    Encoder enc;
    for (const auto& opt : opts) opt(enc);
    auto [text, err] = detail::Write(Data(), {.escapeHTML = enc.escapeHTML,
                                              .indented = !enc.prefix.empty() || !enc.indent.empty(),
                                              .prefix = enc.prefix,
                                              .indent = enc.indent});
    return err ? std::string("{}") : std::move(text);
}

namespace detail {
Result<Container> parseWritten(const Value& v) {
    // Going through text gives a tree that shares no node with v.
    auto [text, err] = Write(v, {});
    if (err) return {{}, err};
    return ParseJSON(text);
}
}  // namespace detail

}  // namespace jdoc
