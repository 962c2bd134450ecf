/*
 * Holds one Value as a kind tag over a union, and gives objects a sorted member vector to search.
 * The tag says which union member is alive, so construction, copying, moving and destruction
 * switch on it and must change both together. Copying a Value copies its text or scalar but only
 * shares an array, object or record node. Map sorts and removes repeats once when built from
 * input; after that its lookups, inserts and erasures go through one binary search that relies on
 * that order.
 */
#include "jdoc/value.h"

#include <algorithm>
#include <cstdio>

namespace jdoc {

// Text and bytes both live in s_, so changing the tag after the string is built is enough.
Value::Value(const ByteString& v) : Value(std::string(v.begin(), v.end())) { kind_ = Kind::Bytes; }
Value::Value(List v) : Value(std::make_shared<List>(std::move(v))) {}
// No union member is alive yet, so placement new starts the pointer's life; plain assignment would
// act on an object that was never built.
Value::Value(std::shared_ptr<List> v) noexcept : kind_(Kind::Array) { new (&a_) std::shared_ptr<List>(std::move(v)); }
Value::Value(Map v) : Value(std::make_shared<Map>(std::move(v))) {}
Value::Value(std::shared_ptr<Map> v) noexcept : kind_(Kind::Object) { new (&o_) std::shared_ptr<Map>(std::move(v)); }
Value::Value(std::shared_ptr<const Record> v) noexcept : kind_(Kind::Record) {
    new (&r_) std::shared_ptr<const Record>(std::move(v));
}

Value Value::Bytes(std::string raw) {
    Value v(std::move(raw));
    v.kind_ = Kind::Bytes;
    return v;
}

// The copy is also the only step that can throw, so a failed allocation leaves this value as it
// was.
Value& Value::operator=(const Value& o) {
    if (this != &o) {
        Value copy(o);  // o may live inside this value's own tree
        destroy();
        moveFrom(std::move(copy));
    }
    return *this;
}
// o is emptied into a local first, because destroy may free the node that o sits in.
Value& Value::operator=(Value&& o) noexcept {
    if (this != &o) {
        Value taken(std::move(o));
        destroy();
        moveFrom(std::move(taken));
    }
    return *this;
}

// Ends the live member by hand, as a union does not. The Null tag left behind makes a second call
// harmless.
void Value::destroy() noexcept {
    switch (kind_) {
    case Kind::String:
    case Kind::Bytes: s_.~basic_string(); break;
    case Kind::Array: a_.~shared_ptr(); break;
    case Kind::Object: o_.~shared_ptr(); break;
    case Kind::Record: r_.~shared_ptr(); break;
    default: break;
    }
    kind_ = Kind::Null;
}

// Expects no live member here, since placement new would overwrite one without ending it.
void Value::copyFrom(const Value& o) {
    kind_ = o.kind_;
    switch (kind_) {
    case Kind::String:
    case Kind::Bytes: new (&s_) std::string(o.s_); break;
    case Kind::Array: new (&a_) std::shared_ptr<List>(o.a_); break;
    case Kind::Object: new (&o_) std::shared_ptr<Map>(o.o_); break;
    case Kind::Record: new (&r_) std::shared_ptr<const Record>(o.r_); break;
    default: u_ = o.u_; break;  // the widest scalar carries every scalar's bits
    }
}

void Value::moveFrom(Value&& o) noexcept {
    kind_ = o.kind_;
    switch (kind_) {
    case Kind::String:
    case Kind::Bytes: new (&s_) std::string(std::move(o.s_)); break;
    case Kind::Array: new (&a_) std::shared_ptr<List>(std::move(o.a_)); break;
    case Kind::Object: new (&o_) std::shared_ptr<Map>(std::move(o.o_)); break;
    case Kind::Record: new (&r_) std::shared_ptr<const Record>(std::move(o.r_)); break;
    default: u_ = o.u_; break;
    }
    // The moved-from string or pointer still needs its destructor; o ends up Null.
    o.destroy();
}

// Kinds must match first, so an Int 1 and a Number 1.0 differ. Records are equal only when they
// are the same object.
bool Value::operator==(const Value& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return b_ == o.b_;
    case Kind::Number: return d_ == o.d_;
    case Kind::Float32: return f_ == o.f_;
    case Kind::String:
    case Kind::Bytes: return s_ == o.s_;
    case Kind::Array: return a_ == o.a_ || *a_ == *o.a_;
    case Kind::Object:
        // Sizes are compared first because this form of std::equal takes no end for the second
        // range. Both sides are in key order, so pairing by position is enough.
        return o_ == o.o_ || (o_->size() == o.o_->size() && std::equal(o_->begin(), o_->end(), o.o_->begin()));
    case Kind::Record: return r_ == o.r_;
    // Signed kinds are stored widened to 64 bits, so within one kind equal bits mean equal values.
    default: return u_ == o.u_;
    }
}

std::string Value::TypeName() const {
    switch (kind_) {
    case Kind::Null: return "null";
    case Kind::Bool: return "bool";
    case Kind::Number: return "float64";
    case Kind::Int: return "int";
    case Kind::Int8: return "int8";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Int64: return "int64";
    case Kind::Uint: return "uint";
    case Kind::Uint8: return "uint8";
    case Kind::Uint16: return "uint16";
    case Kind::Uint32: return "uint32";
    case Kind::Uint64: return "uint64";
    case Kind::Float32: return "float32";
    case Kind::String: return "string";
    case Kind::Bytes: return "[]byte";
    case Kind::Array: return "array";
    case Kind::Object: return "map";
    case Kind::Record: return r_->TypeName();
    }
    return "invalid";
}

Result<std::string> Time::JSON() const {
    using namespace std::chrono;
    // floor rounds down even before 1970, so the remainder is never negative: one second before
    // the epoch gives 1969-12-31 and 23:59:59.
    const auto days = floor<std::chrono::days>(time);
    const year_month_day date(days);
    const auto ns = duration_cast<nanoseconds>(time - days).count();
    const auto secs = ns / 1'000'000'000;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "\"%04d-%02u-%02uT%02lld:%02lld:%02lld", int(date.year()),
                          unsigned(date.month()), unsigned(date.day()), static_cast<long long>(secs / 3600),
                          static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    std::string out(buf, n);
    // A whole second gets no fraction. Otherwise a digit other than zero stops the trimming before
    // the point: 1500 ns prints .000001500 and becomes .0000015.
    if (long long frac = ns % 1'000'000'000) {
        std::snprintf(buf, sizeof buf, ".%09lld", frac);
        std::string digits(buf);
        digits.erase(digits.find_last_not_of('0') + 1);  // RFC 3339 with nanoseconds, trailing zeros dropped
        out += digits;
    }
    out += "Z\"";
    return {out, {}};
}

Map::Map(std::vector<Member> members)
    : members_(std::make_move_iterator(members.begin()), std::make_move_iterator(members.end())) {
    auto less = [](const Member& a, const Member& b) { return a.first < b.first; };
    // Equal neighbours count as sorted, so repeated keys still reach the pass below. An empty list
    // also ends here, which lets the insertion sort start at begin() + 1.
    if (std::is_sorted(members_.begin(), members_.end(), less)) {
        // Text this library wrote is already in order.
    } else if (members_.size() <= 16) {
        // Insertion sort: stable, and no allocation for the usual small object.
        for (auto i = members_.begin() + 1; i != members_.end(); ++i) {
            if (!less(*i, *(i - 1))) continue;
            Member m = std::move(*i);
            auto j = i;
            // The strict comparison stops at an equal key, which keeps repeats in input order.
            for (; j != members_.begin() && less(m, *(j - 1)); --j) *j = std::move(*(j - 1));
            *j = std::move(m);
        }
    } else {
        std::stable_sort(members_.begin(), members_.end(), less);
    }
    // Among equal keys the stable sort keeps input order; keep the last one.
    auto out = members_.begin();
    // Each round takes one run of equal keys and moves its last member down to out: a:1, a:2, b:3
    // becomes a:2, b:3, and the leftover slot is erased.
    for (auto it = members_.begin(); it != members_.end();) {
        auto next = it + 1;
        while (next != members_.end() && next->first == it->first) ++next;
        // Skips moving a member onto itself, which could lose its key string.
        if (out != next - 1) *out = std::move(*(next - 1));
        ++out;
        it = next;
    }
    members_.erase(out, members_.end());
}

// The first member whose key is not below key: its place if present, otherwise where it belongs.
Map::Members::iterator Map::lower(std::string_view key) {
    return std::lower_bound(members_.begin(), members_.end(), key,
                            [](const Member& m, std::string_view k) { return std::string_view(m.first) < k; });
}

const Value* Map::Find(std::string_view key) const { return const_cast<Map*>(this)->Find(key); }

// The pointer holds only until a member is inserted or erased, as either may shift the vector.
Value* Map::Find(std::string_view key) {
    auto it = lower(key);
    return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value& Map::Put(std::string_view key, Value v) {
    auto it = lower(key);
    if (it != members_.end() && it->first == key) {
        it->second = std::move(v);
        return it->second;
    }
    // Inserting at the found place keeps the order; later members shift up, so keys put in
    // ascending order are the cheapest.
    return members_.insert(it, Member(std::string(key), std::move(v)))->second;
}

bool Map::Erase(std::string_view key) {
    auto it = lower(key);
    if (it == members_.end() || it->first != key) return false;
    members_.erase(it);
    return true;
}

}  // namespace jdoc
