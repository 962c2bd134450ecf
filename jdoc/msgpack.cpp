/*
 * Turns a container's value tree into MessagePack bytes by walking it depth first and writing
 * straight into one growing buffer. Arrays, maps and records recurse through the same value
 * function with a depth count, and a false from any level stops the walk. A failed walk leaves a
 * partial encoding behind, so the caller drops the buffer and returns "{}" instead.
 */
#include <msgpack.hpp>

#include "jdoc/container.h"

namespace jdoc {
namespace {

class Packer {
public:
    explicit Packer(msgpack::sbuffer& buf) : pk_(buf) {}

    bool value(const Value& v, std::size_t depth) {
        switch (v.kind()) {
        case Kind::Null: pk_.pack_nil(); return true;
        case Kind::Bool: v.Bool() ? pk_.pack_true() : pk_.pack_false(); return true;
        case Kind::Number: pk_.pack_double(v.Number()); return true;
        case Kind::Float32: pk_.pack_float(v.Float32()); return true;
        // The packer picks the shortest integer encoding, so the declared width is not kept: an
        // Int64 holding 5 takes one byte.
        case Kind::Int:
        case Kind::Int8:
        case Kind::Int16:
        case Kind::Int32:
        case Kind::Int64: pk_.pack(v.Signed()); return true;
        case Kind::Uint:
        case Kind::Uint8:
        case Kind::Uint16:
        case Kind::Uint32:
        case Kind::Uint64: pk_.pack(v.Unsigned()); return true;
        case Kind::String:
            pk_.pack_str(static_cast<std::uint32_t>(v.Text().size()));
            pk_.pack_str_body(v.Text().data(), static_cast<std::uint32_t>(v.Text().size()));
            return true;
        case Kind::Bytes:
            pk_.pack_bin(static_cast<std::uint32_t>(v.Text().size()));
            pk_.pack_bin_body(v.Text().data(), static_cast<std::uint32_t>(v.Text().size()));
            return true;
        case Kind::Array:
            // Only containers are refused here; a scalar at depth kMaxDepth still packs. In [[1]]
            // the arrays are at depths 0 and 1.
            if (depth >= kMaxDepth) return false;
            pk_.pack_array(static_cast<std::uint32_t>(v.Array().size()));
            for (const Value& e : v.Array())
                if (!value(e, depth + 1)) return false;
            return true;
        case Kind::Object:
            if (depth >= kMaxDepth) return false;
            // The count precedes the entries, so exactly that many pairs must follow.
            pk_.pack_map(static_cast<std::uint32_t>(v.Object().size()));
            for (const auto& [key, e] : v.Object()) {
                pk_.pack_str(static_cast<std::uint32_t>(key.size()));
                pk_.pack_str_body(key.data(), static_cast<std::uint32_t>(key.size()));
                if (!value(e, depth + 1)) return false;
            }
            return true;
        case Kind::Record: return record(v.Rec(), depth);
        }
        return false;
    }

private:
    bool record(const Record& r, std::size_t depth) {
        if (auto* t = dynamic_cast<const Time*>(&r)) {
            pk_.pack(t->time);  // the timestamp extension
            return true;
        }
        // Other records are packed as the tree of their JSON form.
        auto [json, err] = r.JSON();
        if (err) return false;
        auto [parsed, perr] = ParseJSON(json);
        // The reparsed tree costs one level even if it is a scalar, and its numbers come back as
        // doubles.
        return !perr && depth < kMaxDepth && value(parsed.Data(), depth + 1);
    }

    msgpack::packer<msgpack::sbuffer> pk_;
};

}  // namespace

std::string Container::MsgPackBytes() const {
    if (!object_ || object_->IsNull()) return "{}";
    msgpack::sbuffer buf(1024);
    if (!Packer(buf).value(*object_, 0)) return "{}";
    // The length is passed because packed data may contain zero bytes.
    return std::string(buf.data(), buf.size());
}

}  // namespace jdoc
