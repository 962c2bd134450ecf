// The JSON reader: RFC 8259, iterative so hostile nesting cannot exhaust the stack.
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <istream>
#include <string>

#include "jdoc/container.h"
#include "jdoc/swar.h"
#include "base/per_thread.h"
#include "base/utf8.h"

namespace jdoc {
namespace {

std::string describe(const char* p, const char* end) {
    if (p >= end) return "unexpected end of JSON input";
    unsigned char c = static_cast<unsigned char>(*p);
    char buf[48];
    if (c >= 0x20 && c < 0x7f)
        std::snprintf(buf, sizeof buf, "invalid character '%c'", c);
    else
        std::snprintf(buf, sizeof buf, "invalid byte 0x%02X", c);
    return buf;
}

// The first byte at or after p that a string cannot take as it stands: a
// quote, a backslash, a control character or a non-ASCII byte. Eight bytes
// at a time.
[[gnu::always_inline]] inline const char* plainRun(const char* p, const char* end) {
    while (end - p >= 8) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        std::uint64_t stop = detail::bytesEqual(x, '"') | detail::bytesEqual(x, '\\') | detail::bytesControlOrHigh(x);
        if (stop) return p + detail::firstPassed(stop);
        p += 8;
    }
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p;
    }
    return p;
}

class Reader {
public:
    Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}
    ~Reader() {
        if (pool_) {
            pool_->built();
            pool_->unref();
        }
    }
    Reader(const Reader&) = delete;

    Result<Value> Document() {
        Value v;
        if (!value(v)) return {{}, error_};
        skipSpace();
        if (p_ != end_) return {{}, fail("after top-level value")};
        return {std::move(v), {}};
    }

private:
    // An open object or array. Its values are made in place on the stacks
    // as they arrive and moved once into the node when it closes; a member's
    // key is made only then, from where it lies.
    struct Frame {
        bool object;
        std::size_t start;       // its first member or element on the stack
        std::size_t decodedAt;   // the end of decoded when it opened
    };

    // A member read but not yet in its object: its key's place, and its value
    // once read (null until then).
    struct Pending {
        Pending(std::size_t at, std::size_t len, bool decoded) : keyAt(at), keyLen(len), keyDecoded(decoded) {}
        std::size_t keyAt, keyLen;  // an offset into the text, or into decoded
        bool keyDecoded;            // the key had escapes
        Value value;
    };

    // A member's key as a number of its first eight bytes, for sorting.
    struct Handle {
        std::uint64_t prefix;
        std::uint32_t at;
    };

    // The key order of the last object whose keys came out of order: the
    // rows of a result, and frames of one kind, repeat it, and are then put
    // in order without a sort. Kept by content, so it serves the next
    // document too.
    struct LastOrder {
        static constexpr std::size_t kMembers = 64;  // larger objects are sorted each time
        std::vector<std::uint64_t> prefixes;        // its keys' prefixes in input order
        std::vector<std::size_t> lengths;
        std::string keys;                           // its keys, one after another
        std::vector<std::uint32_t> take;            // the members to take, in key order
    };

    // The work stacks live on per thread, so documents read without
    // allocating them anew; a large document's are given back.
    struct Stacks {
        static constexpr std::size_t kKeep = 256 * 1024;  // bytes each stack keeps between documents
        struct Store {
            std::vector<Frame> frames;
            std::vector<Value> elements;
            std::vector<Pending> members;
            std::string decoded;  // keys with escapes, innermost last
            std::vector<Handle> order;
            LastOrder last;
        };
        static Store& store() { return base::perThread<Store>(); }
        Store& s = store();
        Stacks() = default;
        Stacks(const Stacks&) = delete;
        ~Stacks() {
            s.frames.clear();
            s.elements.clear();
            s.members.clear();
            s.decoded.clear();
            auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
            if (bytes(s.elements) > kKeep || bytes(s.members) > kKeep || bytes(s.frames) > kKeep ||
                bytes(s.decoded) > kKeep || bytes(s.order) > kKeep || bytes(s.last.keys) > kKeep)
                s = {};
        }
    };

    Error fail(std::string_view context) {
        std::string text = describe(p_, end_);
        if (p_ < end_) {
            text += " ";
            text += context;
            text += " at offset " + std::to_string(p_ - begin_);
        }
        error_ = Error::make(std::move(text));
        return error_;
    }

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(const char* word, std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, word, n) == 0) {
            p_ += n;
            return true;
        }
        // Point at the first wrong byte.
        for (std::size_t i = 0; i < n && p_ < end_ && *p_ == word[i]; ++i) ++p_;
        fail("in literal");
        return false;
    }

    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) {
            p_ = end_;
            fail("");
            return false;
        }
        out = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            char c = *p_;
            out <<= 4;
            if (c >= '0' && c <= '9') out |= c - '0';
            else if (c >= 'a' && c <= 'f') out |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') out |= c - 'A' + 10;
            else {
                fail("in \\u hexadecimal character escape");
                return false;
            }
        }
        return true;
    }

    // At the opening quote. A text without escapes, the usual kind, is left
    // where it stands and given as plain; one with escapes is decoded onto
    // the end of into, and plain stays empty. A run of plain ASCII up to the
    // closing quote is taken here, in line.
    [[gnu::always_inline]] bool string(std::string& into, std::string_view& plain) {
        const char* start = ++p_;
        p_ = plainRun(p_, end_);
        if (p_ < end_ && *p_ == '"') {
            plain = std::string_view(start, static_cast<std::size_t>(p_++ - start));
            return true;
        }
        return stringRest(start, into, plain);
    }

    [[gnu::noinline]] bool stringRest(const char* start, std::string& into, std::string_view& plain) {
        for (;;) {
            p_ = plainRun(p_, end_);
            if (p_ >= end_) return fail(""), false;
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                plain = std::string_view(start, static_cast<std::size_t>(p_++ - start));
                return true;
            }
            if (c < 0x80) break;
            auto n = base::utf8Length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
            if (n == 0) return fail("(invalid UTF-8) in string literal"), false;
            p_ += n;
        }
        into.append(start, p_);
        for (;;) {
            const char* run = p_;
            p_ = plainRun(p_, end_);
            into.append(run, p_);
            if (p_ >= end_) return fail(""), false;
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return fail("in string literal"), false;
            if (c >= 0x80) {
                auto n = base::utf8Length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
                if (n == 0) return fail("(invalid UTF-8) in string literal"), false;
                into.append(p_, n);
                p_ += n;
                continue;
            }
            ++p_;  // backslash
            if (p_ >= end_) return fail(""), false;
            switch (*p_++) {
            case '"': into += '"'; break;
            case '\\': into += '\\'; break;
            case '/': into += '/'; break;
            case 'b': into += '\b'; break;
            case 'f': into += '\f'; break;
            case 'n': into += '\n'; break;
            case 'r': into += '\r'; break;
            case 't': into += '\t'; break;
            case 'u': {
                std::uint32_t cp;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                    const char* save = p_;
                    p_ += 2;
                    std::uint32_t low;
                    if (!hex4(low)) return false;
                    if (low >= 0xDC00 && low < 0xE000)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else
                        p_ = save;  // a lone high half; the next escape stands on its own
                }
                // Lone surrogate halves have no UTF-8 form.
                if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
                base::appendUtf8(into, cp);
                break;
            }
            default: --p_; return fail("in string escape code"), false;
            }
        }
    }

    bool digits() {
        const char* start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ != start;
    }

    bool number(double& d) {
        const char* start = p_;
        if (*p_ == '-') ++p_;
        const char* intAt = p_;
        if (p_ < end_ && *p_ == '0') ++p_;
        else if (!digits()) return fail("in numeric literal"), false;
        const char* intEnd = p_;
        const char* fracEnd = p_;
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return fail("after decimal point in numeric literal"), false;
            fracEnd = p_;
        }
        long long exp = 0;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            bool negative = p_ < end_ && *p_ == '-';
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* expAt = p_;
            if (!digits()) return fail("in exponent of numeric literal"), false;
            for (const char* q = expAt; q < p_ && exp < 1'000'000'000; ++q) exp = exp * 10 + (*q - '0');
            if (negative) exp = -exp;
        }
        if (exact(intAt, intEnd, fracEnd, exp, d)) {
            if (*start == '-') d = -d;
            return true;
        }
        auto [ptr, ec] = std::from_chars(start, p_, d);
        if (ec == std::errc::result_out_of_range) {
            if (magnitude(intAt, intEnd, fracEnd, exp) > 0) {
                error_ = Error::make("number " + std::string(start, p_) + " is out of range of float64");
                return false;
            }
            d = *start == '-' ? -0.0 : 0.0;  // underflow reads as zero
        } else if (ec != std::errc() || ptr != p_) {
            return fail("in numeric literal"), false;
        }
        return true;
    }

    // Most numbers have few digits and a small exponent: their digits as an
    // integer and the power of ten are both exact doubles, so one division
    // or multiplication gives the correctly rounded value.
    static bool exact(const char* intAt, const char* intEnd, const char* fracEnd, long long exp, double& out) {
        static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        std::uint64_t m = 0;
        int digits = 0;
        auto take = [&](const char* b, const char* e) {
            for (; b < e; ++b) {
                if (m == 0 && *b == '0') continue;  // leading zeros count for nothing
                if (++digits > 15) return false;
                m = m * 10 + static_cast<unsigned>(*b - '0');
            }
            return true;
        };
        if (!take(intAt, intEnd)) return false;
        if (fracEnd > intEnd) {
            if (!take(intEnd + 1, fracEnd)) return false;
            exp -= fracEnd - intEnd - 1;
        }
        if (exp < -22 || exp > 22) return m == 0 && (out = 0, true);
        out = exp < 0 ? static_cast<double>(m) / kPow10[-exp] : static_cast<double>(m) * kPow10[exp];
        return true;
    }

    // Decimal exponent of the first significant digit of a number.
    static long long magnitude(const char* intAt, const char* intEnd, const char* fracEnd, long long exp) {
        for (const char* q = intAt; q < intEnd; ++q)
            if (*q != '0') return (intEnd - q - 1) + exp;
        for (const char* q = intEnd + 1; q < fracEnd; ++q)
            if (*q != '0') return -(q - intEnd) + exp;
        return 0;
    }

    // Makes a complete value in its place: the document, the next element of
    // the open array, or the member of the open object under its pending key.
    template <class... A>
    void emit(Value& out, A&&... a) {
        auto& st = stacks_.s;
        if (st.frames.empty()) {
            out = Value(std::forward<A>(a)...);
            return;
        }
        Frame& f = st.frames.back();
        if (!f.object) {
            st.elements.emplace_back(std::forward<A>(a)...);
            return;
        }
        // The pending member's value is still null, which holds nothing to free.
        new (&st.members.back().value) Value(std::forward<A>(a)...);
    }

    // One value; containers are built on explicit stacks.
    bool value(Value& out) {
        auto& frames = stacks_.s.frames;
        std::string scratch;
        for (;;) {
            skipSpace();
            if (p_ >= end_) return fail(""), false;
            switch (*p_) {
            case '{':
            case '[': {
                if (frames.size() >= kMaxDepth) {
                    error_ = Error::make("exceeded max depth of " + std::to_string(kMaxDepth) + " at offset " +
                                         std::to_string(p_ - begin_));
                    return false;
                }
                bool object = *p_++ == '{';
                frames.push_back({object, object ? stacks_.s.members.size() : stacks_.s.elements.size(),
                                  stacks_.s.decoded.size()});
                skipSpace();
                if (p_ < end_ && *p_ == (object ? '}' : ']')) {
                    ++p_;
                    close(out);
                    break;
                }
                if (object && !key()) return false;
                continue;
            }
            case '"': {
                std::string_view plain;
                scratch.clear();
                if (!string(scratch, plain)) return false;
                if (plain.data()) emit(out, plain);
                else emit(out, std::move(scratch));
                break;
            }
            case 't':
                if (!literal("true", 4)) return false;
                emit(out, true);
                break;
            case 'f':
                if (!literal("false", 5)) return false;
                emit(out, false);
                break;
            case 'n':
                if (!literal("null", 4)) return false;
                emit(out);
                break;
            default: {
                if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return fail("looking for beginning of value"), false;
                double d;
                if (!number(d)) return false;
                emit(out, d);
                break;
            }
            }
            // A value is complete: go on to the next of the innermost open container.
            for (;;) {
                if (frames.empty()) return true;
                Frame& f = frames.back();
                skipSpace();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    if (f.object && !key()) return false;
                    break;
                }
                if (p_ < end_ && *p_ == (f.object ? '}' : ']')) {
                    ++p_;
                    close(out);
                    continue;
                }
                return fail(f.object ? "after object key:value pair" : "after array element"), false;
            }
        }
    }

    // A member's key and its colon, pending on the stack for its value.
    bool key() {
        skipSpace();
        if (p_ >= end_ || *p_ != '"') return fail("looking for beginning of object key string"), false;
        auto& decoded = stacks_.s.decoded;
        std::size_t at = decoded.size();
        std::string_view plain;
        if (!string(decoded, plain)) return false;
        if (plain.data()) stacks_.s.members.emplace_back(static_cast<std::size_t>(plain.data() - begin_), plain.size(), false);
        else stacks_.s.members.emplace_back(at, decoded.size() - at, true);
        skipSpace();
        if (p_ >= end_ || *p_ != ':') return fail("after object key"), false;
        ++p_;
        return true;
    }

    // Ends the innermost container: its node takes its members or elements
    // off the stack, and is itself made in its place.
    void close(Value& out) {
        auto& st = stacks_.s;
        Frame f = st.frames.back();
        st.frames.pop_back();
        if (f.object) {
            // A document's nodes take about four times its text.
            if (!pool_) pool_ = detail::Pool::make(4 * static_cast<std::size_t>(end_ - begin_));
            auto node = std::allocate_shared<Map>(detail::NodeAlloc<Map>(pool_), Map::Sorted{}, sortedMembers(f.start));
            st.members.erase(st.members.begin() + static_cast<std::ptrdiff_t>(f.start), st.members.end());
            st.decoded.resize(f.decodedAt);
            emit(out, std::move(node));
        } else {
            auto first = st.elements.begin() + static_cast<std::ptrdiff_t>(f.start);
            auto node = std::make_shared<List>(std::make_move_iterator(first), std::make_move_iterator(st.elements.end()));
            st.elements.erase(first, st.elements.end());
            emit(out, std::move(node));
        }
    }

    std::string_view keyOf(const Pending& p) const {
        return {(p.keyDecoded ? stacks_.s.decoded.data() : begin_) + p.keyAt, p.keyLen};
    }

    // The key's first eight bytes as a big-endian number, zeros past its end.
    Handle handle(const Pending& p, std::uint32_t at) const {
        const std::string_view k = keyOf(p);
        const char* limit = p.keyDecoded ? stacks_.s.decoded.data() + stacks_.s.decoded.size() : end_;
        std::uint64_t prefix = 0;
        if (limit - k.data() >= 8) std::memcpy(&prefix, k.data(), 8);
        else for (std::size_t i = 0; i < k.size(); ++i) reinterpret_cast<char*>(&prefix)[i] = k[i];
        if constexpr (std::endian::native == std::endian::little) prefix = __builtin_bswap64(prefix);
        if (k.size() < 8) prefix &= k.empty() ? 0 : ~std::uint64_t{0} << (64 - 8 * k.size());
        return {prefix, at};
    }

    // The members from start on, in key order, each key once with its last
    // value. Keys that arrived in order, as text this library wrote has them,
    // keep it; keys in the order of the last object that needed sorting take
    // its order; otherwise the order is found on the handles.
    Map::Members sortedMembers(std::size_t start) {
        auto& st = stacks_.s;
        Pending* m = st.members.data() + start;
        const std::size_t n = st.members.size() - start;
        // Stable: among equal keys input order stays, so the last one is the value kept.
        auto less = [&](const Handle& a, const Handle& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            return keyOf(m[a.at]) < keyOf(m[b.at]);
        };
        auto& order = st.order;
        order.clear();
        bool sorted = true;
        for (std::uint32_t i = 0; i < n; ++i) {
            order.push_back(handle(m[i], i));
            if (i && !less(order[i - 1], order[i])) sorted = false;  // out of order, or repeated
        }
        Map::Members members{detail::NodeAlloc<Map::Member>(pool_)};
        members.reserve(n);
        auto take = [&](std::uint32_t i) {
            const std::string_view k = keyOf(m[i]);
            members.emplace_back(std::piecewise_construct, std::forward_as_tuple(k.data(), k.size()),
                                 std::forward_as_tuple(std::move(m[i].value)));
        };
        if (sorted) {
            for (std::uint32_t i = 0; i < n; ++i) take(i);
            return members;
        }
        LastOrder& last = st.last;
        if (!sameKeys(m, n)) {
            if (n <= 16) {
                for (std::size_t i = 1; i < n; ++i)
                    for (std::size_t j = i; j > 0 && less(order[j], order[j - 1]); --j) std::swap(order[j], order[j - 1]);
            } else {
                std::stable_sort(order.begin(), order.end(), less);
            }
            last.take.clear();
            for (std::size_t i = 0; i < n; ++i)
                if (i + 1 == n || keyOf(m[order[i].at]) != keyOf(m[order[i + 1].at])) last.take.push_back(order[i].at);
            remember(m, n);
        }
        for (std::uint32_t i : last.take) take(i);
        return members;
    }

    // Whether the n members at m have the keys of the last order, in its input order.
    bool sameKeys(const Pending* m, std::size_t n) const {
        const LastOrder& last = stacks_.s.last;
        if (last.prefixes.size() != n) return false;
        const auto& order = stacks_.s.order;  // still in input order
        std::size_t at = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (order[i].prefix != last.prefixes[i] || m[i].keyLen != last.lengths[i]) return false;
            if (m[i].keyLen > 8 && keyOf(m[i]).substr(8) != std::string_view(last.keys).substr(at + 8, m[i].keyLen - 8))
                return false;
            at += m[i].keyLen;
        }
        return true;
    }

    // Keeps the order just found for the next object, unless it is large.
    void remember(const Pending* m, std::size_t n) {
        LastOrder& last = stacks_.s.last;
        last.prefixes.clear();
        last.lengths.clear();
        last.keys.clear();
        if (n > LastOrder::kMembers) return;
        for (std::size_t i = 0; i < n; ++i) {
            last.lengths.push_back(m[i].keyLen);
            last.keys += keyOf(m[i]);
        }
        // Prefixes go last: handles were made in input order, before sorting.
        std::vector<std::uint64_t>& p = last.prefixes;
        for (std::size_t i = 0; i < n; ++i) p.push_back(handle(m[i], 0).prefix);
    }

    Stacks stacks_;
    detail::Pool* pool_ = nullptr;  // the objects' storage, made with the first object
    const char* begin_;
    const char* p_;
    const char* end_;
    Error error_;
};

// Finds the end of the first value without building it: brackets are only
// counted, so any nesting costs no memory; the reader checks the text later.
template <class Source>
bool scanValue(Source& in, std::string& out) {
    int c;
    while ((c = in.peek()) == ' ' || c == '\n' || c == '\r' || c == '\t') in.get();
    if (c < 0) return false;
    if (c != '{' && c != '[' && c != '"') {
        // A bare literal or number ends at the first byte that cannot belong to it.
        while ((c = in.peek()) >= 0 && (std::isalnum(c) || c == '-' || c == '+' || c == '.'))
            out += static_cast<char>(in.get());
        return true;
    }
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    while ((c = in.get()) >= 0) {
        out += static_cast<char>(c);
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            else continue;
            if (!inString && depth == 0) return true;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0 || --depth == 0) return true;
        }
    }
    return true;  // cut short; the reader reports it
}

struct StreamSource {
    std::istream& s;
    int peek() { return s.peek() == std::char_traits<char>::eof() ? -1 : static_cast<unsigned char>(s.peek()); }
    int get() {
        int c = s.get();
        return c == std::char_traits<char>::eof() ? -1 : static_cast<unsigned char>(c);
    }
};

struct BufferSource {
    std::string_view& b;
    int peek() { return b.empty() ? -1 : static_cast<unsigned char>(b.front()); }
    int get() {
        int c = peek();
        if (!b.empty()) b.remove_prefix(1);
        return c;
    }
};

template <class Source>
Result<Container> parseFirst(Source in) {
    std::string text;
    if (!scanValue(in, text)) return {{}, Error::make("unexpected end of JSON input")};
    return ParseJSON(text);
}

}  // namespace

Result<Container> ParseJSON(std::string_view json) {
    auto [v, err] = Reader(json).Document();
    if (err) return {{}, err};
    return {Container(std::move(v)), {}};
}

Result<Container> ParseJSONBuffer(std::istream& stream) { return parseFirst(StreamSource{stream}); }

Result<Container> ParseJSONBuffer(std::string_view& buffer) { return parseFirst(BufferSource{buffer}); }

Container MustParseJSON(std::string_view json) {
    auto [c, err] = ParseJSON(json);
    if (err) throw FatalError(err.text());
    return c;
}

}  // namespace jdoc
