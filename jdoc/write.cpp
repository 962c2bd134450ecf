#include "jdoc/write.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/base64.h"
#include "base/utf8.h"
#include "jdoc/container.h"

namespace jdoc::detail {
namespace {

// Bytes below 0x80 that a text may carry unescaped; the HTML table also
// excludes < > &.
constexpr std::array<bool, 128> safeTable(bool html) {
    std::array<bool, 128> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && !(html && (c == '<' || c == '>' || c == '&'));
    return t;
}
constexpr auto kSafe = safeTable(false);
constexpr auto kHTMLSafe = safeTable(true);
constexpr char kHex[] = "0123456789abcdef";

// An output buffer whose appends stay inline; the writer's hot path.
class Out {
public:
    // Writes on at the end of start.
    explicit Out(std::string start = {}) : buf_(std::move(start)), start_(buf_.size()) {
        buf_.resize(start_ + 256);
        w_ = buf_.data() + start_;
        end_ = buf_.data() + buf_.size();
    }
    void operator+=(char c) {
        if (w_ == end_) grow(1);
        *w_++ = c;
    }
    void operator+=(std::string_view s) { append(s.data(), s.size()); }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void append(const char* p, std::size_t k) {
        if (static_cast<std::size_t>(end_ - w_) < k) grow(k);
        std::memcpy(w_, p, k);
        w_ += k;
    }
    // Room for k more bytes: write them through the pointer, then commit.
    char* claim(std::size_t k) {
        if (static_cast<std::size_t>(end_ - w_) < k) grow(k);
        return w_;
    }
    void commit(char* w) { w_ = w; }
    std::string take() {
        buf_.resize(static_cast<std::size_t>(w_ - buf_.data()));
        return std::move(buf_);
    }

private:
    [[gnu::noinline]] void grow(std::size_t k) {
        std::size_t used = static_cast<std::size_t>(w_ - buf_.data());
        // Doubles what this writer wrote, not the text it began with.
        buf_.resize(used + std::max(used - start_, k));
        w_ = buf_.data() + used;
        end_ = buf_.data() + buf_.size();
    }
    std::string buf_;
    std::size_t start_;
    char* w_;
    char* end_;
};

// Indented is fixed per writer, so the compact writer carries no layout tests.
template <bool Indented>
class Writer {
public:
    explicit Writer(const WriteOptions& o, std::string start = {})
        : o_(o), safe_(o.escapeHTML ? kHTMLSafe : kSafe), out_(std::move(start)) {}

    Result<std::string> Document(const Value& v) {
        if constexpr (Indented) out_.append(o_.prefix);
        if (!value(v)) return {{}, error_};
        return {out_.take(), {}};
    }

    // The text that the writer began with, v's text added when it could be written.
    std::string Append(const Value& v, std::size_t started, Error& err) {
        bool written = value(v);
        std::string text = out_.take();
        if (!written) {
            text.resize(started);
            err = error_;
        }
        return text;
    }

private:
    bool failWith(std::string text) {
        error_ = Error::make(std::move(text));
        return false;
    }

    void newline(std::size_t depth) {
        out_ += '\n';
        out_.append(o_.prefix);
        for (std::size_t i = 0; i < depth; ++i) out_.append(o_.indent);
    }

    // An open container: its elements, or its members, and the next to write.
    struct Open {
        const Value* elements;
        const Map::Member* members;
        std::size_t next, size;
    };

    // The open containers of every writer on a thread: a record's JSON form,
    // itself written by a Container, stacks above the tree that holds it.
    // Kept as deep as the nesting limit, so opening a container is a store.
    struct Stack {
        std::vector<Open> s = std::vector<Open>(kMaxDepth);
        std::size_t top = 0;
    };

    // Writes a whole tree without recursion: containers open onto the stack
    // and are closed as their last member is written. Members are taken in
    // one loop; only a container that opens leaves it, so a scalar costs a
    // few predictable tests rather than a dispatch of its own.
    bool value(const Value& root) {
        thread_local Stack st;
        struct Restore {
            Stack& st;
            std::size_t base;
            ~Restore() { st.top = base; }
        } restore{st, st.top};
        if (!opens(root)) return scalar(root);
        // The top and the stack's place stay in registers; st.top is only
        // brought up to date for a record, whose writer stacks above.
        const std::size_t base = st.top;
        std::size_t top = base;
        Open* s = st.s.data();
        const Value* v = &root;
        for (;;) {
            if (!deeper()) return false;
            if (top == st.s.size()) {
                st.s.resize(st.s.size() * 2);
                s = st.s.data();
            }
            Open& o = s[top++];
            ++open_;
            if (v->kind() == Kind::Object) {
                out_ += '{';
                o = {nullptr, &*v->Object().begin(), 0, v->Object().size()};
            } else {
                out_ += '[';
                o = {v->Array().data(), nullptr, 0, v->Array().size()};
            }
            for (;;) {
                Open& c = s[top - 1];
                if (c.next == c.size) {
                    --top;
                    --open_;
                    if constexpr (Indented) newline(open_);
                    out_ += c.members ? '}' : ']';
                    if (top == base) return true;
                    continue;
                }
                if (c.next) out_ += ',';
                v = member(c);
                if (opens(*v)) break;
                st.top = top;
                if (!scalar(*v)) return false;
                s = st.s.data();
            }
        }
    }

    // A container with members, written over the stack.
    static bool opens(const Value& v) {
        return (v.kind() == Kind::Object && !v.Object().empty()) || (v.kind() == Kind::Array && !v.Array().empty());
    }

    // Any value but a container with members; the usual kinds first.
    bool scalar(const Value& v) {
        const Kind k = v.kind();
        if (k == Kind::String) {
            text(v.Text());
            return true;
        }
        if (k == Kind::Number) return number(v.Number());
        switch (k) {
        case Kind::Null: out_ += "null"; return true;
        case Kind::Bool: out_ += v.Bool() ? "true" : "false"; return true;
        case Kind::Float32: return number(v.Float32());
        case Kind::Int:
        case Kind::Int8:
        case Kind::Int16:
        case Kind::Int32:
        case Kind::Int64: return integer(v.Signed());
        case Kind::Uint:
        case Kind::Uint8:
        case Kind::Uint16:
        case Kind::Uint32:
        case Kind::Uint64: return integer(v.Unsigned());
        case Kind::Bytes: base64(v.Text()); return true;
        case Kind::Record: return record(v.Rec());
        case Kind::Object: out_ += "{}"; return true;
        case Kind::Array: out_ += "[]"; return true;
        default: return true;  // the kinds tested above
        }
    }

    // Starts the next member of an open container (its line, its key) and gives its value.
    const Value* member(Open& c) {
        if constexpr (Indented) newline(open_);
        if (!c.members) return &c.elements[c.next++];
        const auto& [key, v] = c.members[c.next++];
        text(key);
        out_ += Indented ? ": " : ":";
        return &v;
    }

    template <class F>
    bool number(F f) {
        if (!std::isfinite(f)) return failWith("json: unsupported value: " + std::string(std::isnan(f) ? "NaN" : f > 0 ? "+Inf" : "-Inf"));
        F a = std::fabs(f);
        bool exponent = a != 0 && (a < F(1e-6) || a >= F(1e21));
        char* buf = out_.claim(64);
        if constexpr (std::is_same_v<F, double>) {
            if (char* end = shortDecimal(buf, f)) {
                out_.commit(end);
                return true;
            }
        }
        auto r = std::to_chars(buf, buf + 64, f, exponent ? std::chars_format::scientific : std::chars_format::fixed);
        std::size_t n = r.ptr - buf;
        // 1e-07 is written 1e-7.
        if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
            buf[n - 2] = buf[n - 1];
            --n;
        }
        out_.commit(buf + n);
        return true;
    }

    // Most numbers in documents are whole or have a few decimals. Such a
    // number d is m / 10^k for the unique integer m near d * 10^k (unique as
    // d * 10^k < 2^50); with no trailing zero in m it is also the shortest
    // form, so it is printed without the general digit search. Null otherwise.
    static char* shortDecimal(char* w, double d) {
        static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
        const double a = std::fabs(d);
        if (!(a >= 1e-6 && a < 1e15)) return nullptr;
        for (int k = 0; k <= 6; ++k) {
            const double scaled = a * kPow10[k];
            if (scaled >= 0x1p50) return nullptr;
            if (scaled != std::trunc(scaled)) continue;
            const auto m = static_cast<std::uint64_t>(scaled);
            if ((k > 0 && m % 10 == 0) || static_cast<double>(m) / kPow10[k] != a) return nullptr;
            if (d < 0) *w++ = '-';
            // The digits go where they belong, then the last k move up for the point.
            char* end = std::to_chars(w, w + 24, m).ptr;
            const int n = static_cast<int>(end - w);
            if (k == 0) return end;
            const int lead = n <= k ? 2 + k - n : 1;  // "0." and zeros before them, or the point
            for (int i = n - 1; i >= std::max(0, n - k); --i) w[i + lead] = w[i];
            if (n <= k) {  // 0.00ddd
                w[0] = '0';
                w[1] = '.';
                for (int i = 2; i < lead; ++i) w[i] = '0';
            } else {
                w[n - k] = '.';
            }
            return end + lead;
        }
        return nullptr;
    }

    template <class I>
    bool integer(I i) {
        char* buf = out_.claim(24);
        out_.commit(std::to_chars(buf, buf + 24, i).ptr);
        return true;
    }

    void text(std::string_view s) {
        auto p = reinterpret_cast<const unsigned char*>(s.data());
        auto end = p + s.size();
        out_ += '"';
        while (p < end) {
            // Room for the worst case of a chunk: every byte as a six-byte escape.
            const std::size_t chunk = std::min<std::size_t>(end - p, 4096);
            const auto chunkEnd = p + chunk;
            char* w = out_.claim((chunk + 4) * 6);
            while (p < chunkEnd) {
                unsigned char c = *p;
                if (c < 0x80) {
                    ++p;
                    if (safe_[c]) {
                        *w++ = static_cast<char>(c);
                        continue;
                    }
                    *w++ = '\\';
                    switch (c) {
                    case '"': *w++ = '"'; break;
                    case '\\': *w++ = '\\'; break;
                    case '\n': *w++ = 'n'; break;
                    case '\r': *w++ = 'r'; break;
                    case '\t': *w++ = 't'; break;
                    default:
                        w = copy(w, "u00");
                        *w++ = kHex[c >> 4];
                        *w++ = kHex[c & 0xF];
                    }
                    continue;
                }
                std::size_t n = base::utf8Length(p, end);
                // U+2028 and U+2029 end lines in script; invalid bytes become U+FFFD.
                if (n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
                    w = copy(w, p[2] == 0xA8 ? "\\u2028" : "\\u2029");
                    p += 3;
                } else if (n == 0) {
                    w = copy(w, "\\ufffd");
                    ++p;
                } else {
                    for (std::size_t i = 0; i < n; ++i) *w++ = static_cast<char>(*p++);
                }
            }
            out_.commit(w);
        }
        out_ += '"';
    }

    template <std::size_t N>
    static char* copy(char* w, const char (&s)[N]) {
        std::memcpy(w, s, N - 1);
        return w + N - 1;
    }

    void base64(std::string_view raw) {
        out_ += '"';
        out_.append(base::base64Encode(raw));
        out_ += '"';
    }

    // Also ends a tree that the program made to contain itself.
    bool deeper() { return open_ < kMaxDepth || tooDeep(); }
    [[gnu::noinline]] bool tooDeep() {
        return failWith("json: unsupported value: nesting deeper than " + std::to_string(kMaxDepth));
    }

    bool record(const Record& r) {
        auto [json, err] = r.JSON();
        if (err) return failWith("json: error calling JSON for type " + r.TypeName() + ": " + err.text());
        // Its text is checked and rewritten under this writer's rules.
        auto [parsed, perr] = ParseJSON(json);
        if (perr) return failWith("json: error calling JSON for type " + r.TypeName() + ": " + perr.text());
        return deeper() && value(parsed.Data());
    }

    const WriteOptions& o_;
    std::size_t open_ = 0;  // containers this writer has open: its depth
    const std::array<bool, 128>& safe_;
    Out out_;
    Error error_;
};

}  // namespace

Result<std::string> Write(const Value& v, const WriteOptions& opts) {
    return opts.indented ? Writer<true>(opts).Document(v) : Writer<false>(opts).Document(v);
}

}  // namespace jdoc::detail

namespace jdoc {

Error AppendJSON(std::string& out, const Value& v) {
    const std::size_t started = out.size();
    Error err;
    out = detail::Writer<false>({}, std::move(out)).Append(v, started, err);
    return err;
}

}  // namespace jdoc
