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

class Writer {
public:
    explicit Writer(const WriteOptions& o, std::string start = {})
        : o_(o), safe_(o.escapeHTML ? kHTMLSafe : kSafe), out_(std::move(start)) {}

    Result<std::string> Document(const Value& v) {
        if (o_.indented) out_.append(o_.prefix);
        if (!value(v, 0)) return {{}, error_};
        return {out_.take(), {}};
    }

    // The text that the writer began with, v's text added when it could be written.
    std::string Append(const Value& v, std::size_t started, Error& err) {
        bool written = value(v, 0);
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

    // Writes a whole tree without recursion: containers open onto a stack
    // and are closed as their last member is written.
    // An open container: its elements, or its members, and the next to write.
    struct Open {
        const Value* elements;
        const Map::Member* members;
        std::size_t next, size;
    };

    // The part of the stack above where one tree's writing began.
    class Part {
    public:
        explicit Part(std::vector<Open>& s) : s_(s), base_(s.size()) {}
        ~Part() { s_.resize(base_); }
        std::size_t size() const { return s_.size() - base_; }
        bool empty() const { return size() == 0; }
        Open& back() { return s_.back(); }
        void push_back(const Open& o) { s_.push_back(o); }
        void pop_back() { s_.pop_back(); }

    private:
        std::vector<Open>& s_;
        std::size_t base_;
    };

    bool value(const Value& root, std::size_t depth) {
        // One stack per thread, kept between writes; a record whose JSON form is
        // itself written with a Container stacks above this tree's part.
        thread_local std::vector<Open> stack;
        Part open(stack);
        const Value* v = &root;
        for (;;) {
            switch (v->kind()) {
            case Kind::Null: out_ += "null"; break;
            case Kind::Bool: out_ += v->Bool() ? "true" : "false"; break;
            case Kind::Number:
                if (!number(v->Number())) return false;
                break;
            case Kind::Float32:
                if (!number(v->Float32())) return false;
                break;
            case Kind::Int:
            case Kind::Int8:
            case Kind::Int16:
            case Kind::Int32:
            case Kind::Int64: integer(v->Signed()); break;
            case Kind::Uint:
            case Kind::Uint8:
            case Kind::Uint16:
            case Kind::Uint32:
            case Kind::Uint64: integer(v->Unsigned()); break;
            case Kind::String: text(v->Text()); break;
            case Kind::Bytes: base64(v->Text()); break;
            case Kind::Record:
                if (!record(v->Rec(), depth + open.size())) return false;
                break;
            case Kind::Array:
            case Kind::Object: {
                bool object = v->kind() == Kind::Object;
                if (object ? v->Object().empty() : v->Array().empty()) {
                    out_ += object ? "{}" : "[]";
                    break;
                }
                if (!deeper(depth + open.size())) return false;
                out_ += object ? '{' : '[';
                if (object) open.push_back({nullptr, &*v->Object().begin(), 0, v->Object().size()});
                else open.push_back({v->Array().data(), nullptr, 0, v->Array().size()});
                v = member(open.back(), depth + open.size());
                continue;
            }
            }
            // A value is complete: move on to the next member of the innermost open container.
            for (;;) {
                if (open.empty()) return true;
                Open& top = open.back();
                if (top.next < top.size) {
                    out_ += ',';
                    v = member(top, depth + open.size());
                    break;
                }
                bool object = top.members != nullptr;
                open.pop_back();
                if (o_.indented) newline(depth + open.size());
                out_ += object ? '}' : ']';
            }
        }
    }

    // Starts the next member of an open container (its line, its key) and gives its value.
    const Value* member(Open& c, std::size_t level) {
        if (o_.indented) newline(level);
        if (!c.members) return &c.elements[c.next++];
        const auto& [key, v] = c.members[c.next++];
        text(key);
        out_ += o_.indented ? ": " : ":";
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
            char digits[24];
            const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
            if (n <= k) {  // 0.00ddd
                *w++ = '0';
                *w++ = '.';
                for (int i = n; i < k; ++i) *w++ = '0';
                std::memcpy(w, digits, n);
                return w + n;
            }
            std::memcpy(w, digits, n - k);
            w += n - k;
            if (k > 0) {
                *w++ = '.';
                std::memcpy(w, digits + n - k, k);
                w += k;
            }
            return w;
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
    bool deeper(std::size_t depth) { return depth < kMaxDepth || tooDeep(); }
    [[gnu::noinline]] bool tooDeep() {
        return failWith("json: unsupported value: nesting deeper than " + std::to_string(kMaxDepth));
    }

    bool record(const Record& r, std::size_t depth) {
        auto [json, err] = r.JSON();
        if (err) return failWith("json: error calling JSON for type " + r.TypeName() + ": " + err.text());
        // Its text is checked and rewritten under this writer's rules.
        auto [parsed, perr] = ParseJSON(json);
        if (perr) return failWith("json: error calling JSON for type " + r.TypeName() + ": " + perr.text());
        return deeper(depth) && value(parsed.Data(), depth);
    }

    const WriteOptions& o_;
    const std::array<bool, 128>& safe_;
    Out out_;
    Error error_;
};

}  // namespace

Result<std::string> Write(const Value& v, const WriteOptions& opts) { return Writer(opts).Document(v); }

}  // namespace jdoc::detail

namespace jdoc {

Error AppendJSON(std::string& out, const Value& v) {
    const std::size_t started = out.size();
    Error err;
    out = detail::Writer({}, std::move(out)).Append(v, started, err);
    return err;
}

}  // namespace jdoc
