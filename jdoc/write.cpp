#include "jdoc/write.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/base64.h"
#include "base/per_thread.h"
#include "base/utf8.h"
#include "jdoc/container.h"
#include "jdoc/swar.h"

namespace jdoc::detail {
namespace {

// Bytes that a text may carry unescaped, none of them at 0x80 or above (UTF-8
// is checked apart); the HTML table also excludes < > &.
constexpr std::array<bool, 256> safeTable(bool html) {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && !(html && (c == '<' || c == '>' || c == '&'));
    return t;
}
constexpr auto kSafe = safeTable(false);
constexpr auto kHTMLSafe = safeTable(true);
constexpr char kHex[] = "0123456789abcdef";

// Texts are escaped in pieces of this many bytes, each with room claimed for
// its worst case.
constexpr std::size_t kPiece = 4096;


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
    std::size_t size() const { return static_cast<std::size_t>(w_ - buf_.data()); }
    std::string_view view() const { return {buf_.data(), size()}; }
    void clear() {
        start_ = 0;
        w_ = buf_.data();
    }
    std::string take() {
        buf_.resize(static_cast<std::size_t>(w_ - buf_.data()));
        return std::move(buf_);
    }

private:
    [[gnu::noinline]] void grow(std::size_t k) {
        std::size_t used = static_cast<std::size_t>(w_ - buf_.data());
        // Doubles what this writer wrote, not the text it began with; room
        // made beforehand is used up before the text is copied to more.
        std::size_t size = used + std::max(used - start_, k);
        if (used + k <= buf_.capacity()) size = std::min(size, buf_.capacity());
        buf_.resize(size);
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
        : o_(o), html_(o.escapeHTML), safe_(html_ ? kHTMLSafe : kSafe), out_(std::move(start)) {}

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

    // The pieces of TextWriter.
    Out& out() { return out_; }
    // A text that is no string's: nothing is read past its end.
    void Text(std::string_view s) {
        if (s.size() < 8) text(std::string(s));  // held in place, as a string's own buffer
        else escapedText(s.data(), s.size(), s.data() + s.size() - 8, false);
    }
    void Base64(std::string_view raw) { base64(raw); }
    Error Number(double d) { return number(d) ? Error() : error_; }
    Error Piece(const Value& v) { return value(v) ? Error() : error_; }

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
    // and are closed as their last member is written. The members of the
    // innermost container are taken in one loop that keeps its place in
    // registers and leaves it only for a container that opens.
    bool value(const Value& root) {
        Stack& st = base::perThread<Stack>();
        struct Restore {
            Stack& st;
            std::size_t base;
            ~Restore() { st.top = base; }
        } restore{st, st.top};
        if (!opens(root)) return scalar(root);
        const std::size_t base = st.top;
        const Value* v = &root;
        for (;;) {
            if (!deeper()) return false;
            if (st.top == st.s.size()) st.s.resize(st.s.size() * 2);
            Open& o = st.s[st.top++];
            ++open_;
            if (v->kind() == Kind::Object) {
                out_ += '{';
                o = {nullptr, &*v->Object().begin(), 0, v->Object().size()};
            } else {
                out_ += '[';
                o = {v->Array().data(), nullptr, 0, v->Array().size()};
            }
            for (;;) {
                // A record among the members stacks its own tree above this
                // one's, so the frame is looked up again after each run.
                const Open& c = st.s[st.top - 1];
                const Value* child = nullptr;
                const std::size_t next =
                    c.members ? run(c.members, c.next, c.size, child) : run(c.elements, c.next, c.size, child);
                if (error_) return false;
                if (child) {
                    st.s[st.top - 1].next = next;
                    v = child;
                    break;
                }
                const bool object = st.s[--st.top].members;
                --open_;
                if constexpr (Indented) newline(open_);
                out_ += object ? '}' : ']';
                if (st.top == base) return true;
            }
        }
    }

    // Writes the members (or elements) of an open container from i on, up to
    // the first that opens a container of its own, which it gives as child;
    // the place to go on from. A failure ends it with error_ set.
    template <class Item>
    std::size_t run(const Item* items, std::size_t i, std::size_t n, const Value*& child) {
        for (; i < n; ++i) {
            if (i) out_ += ',';
            if constexpr (Indented) newline(open_);
            const Value* v;
            if constexpr (std::is_same_v<Item, Map::Member>) {
                text(items[i].first, true);
                v = &items[i].second;
            } else {
                v = &items[i];
            }
            const Kind k = v->kind();
            if (k == Kind::String) {
                text(v->Text());
            } else if (k == Kind::Number) {
                if (!number(v->Number())) break;
            } else if (opens(*v)) {
                child = v;
                return i + 1;
            } else if (!scalar(*v)) {
                break;
            }
        }
        return i;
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

    template <class F>
    bool number(F f) {
        if (!std::isfinite(f)) return failWith("json: unsupported value: " + std::string(std::isnan(f) ? "NaN" : f > 0 ? "+Inf" : "-Inf"));
        char* buf = out_.claim(64);
        if constexpr (std::is_same_v<F, double>) {
            if (char* end = shortDecimal(buf, f)) {
                out_.commit(end);
                return true;
            }
        }
        F a = std::fabs(f);
        bool exponent = a != 0 && (a < F(1e-6) || a >= F(1e21));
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

    // Most numbers in documents are whole or have a few decimals, and are
    // printed here without the general digit search; null for the others.
    // A whole d below 2^53 is its own shortest form. Otherwise, when d * 10^6
    // is an integer m below 2^50 that divides back to d, the doubles around d
    // lie closer than 10^-6, so m / 10^6 is the one decimal of six places
    // that reads back to d, and without m's trailing zeros the shortest.
    static char* shortDecimal(char* w, double d) {
        const double a = std::fabs(d);
        if (!(a < 0x1p53)) return nullptr;
        auto m = static_cast<std::uint64_t>(a);
        int k = 0;
        if (static_cast<double>(m) != a) {
            if (!(a >= 1e-6 && a < 0x1p50 / 1e6)) return nullptr;
            const double scaled = a * 1e6;
            m = static_cast<std::uint64_t>(scaled);
            if (static_cast<double>(m) != scaled || static_cast<double>(m) / 1e6 != a) return nullptr;
            // Drop the trailing zeros (at most five: d is not whole).
            k = 6;
            if (m % 1000 == 0) m /= 1000, k -= 3;
            if (m % 100 == 0) m /= 100, k -= 2;
            if (m % 10 == 0) m /= 10, k -= 1;
        }
        if (std::signbit(d)) *w++ = '-';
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

    template <class I>
    bool integer(I i) {
        char* buf = out_.claim(24);
        out_.commit(std::to_chars(buf, buf + 24, i).ptr);
        return true;
    }

    // A text in quotes, then a member's colon when it is a key. Runs that
    // need no escape are copied eight bytes at a time, up to the first byte
    // that does; a run may reach a few bytes into the next piece. A string's
    // buffer holds capacity() + 1 bytes, so the last short run is read whole
    // too, and the terminating NUL, a control byte, stops it at the end.
    [[gnu::always_inline]] void text(const std::string& s, bool key = false) {
        // Most keys and many texts are a few plain bytes: written here, in line.
        if (const std::size_t n = s.size(); n < 8) {
            char* w = out_.claim(n + 4);
            const auto p = reinterpret_cast<const unsigned char*>(s.data());
            std::size_t i = 0;
            while (i < n && safe_[p[i]]) {
                w[i + 1] = static_cast<char>(p[i]);
                ++i;
            }
            if (i == n) {
                w[0] = '"';
                w += n + 1;
                *w++ = '"';
                if (key) {
                    *w++ = ':';
                    if constexpr (Indented) *w++ = ' ';
                }
                out_.commit(w);
                return;
            }
        }
        escapedText(s.data(), s.size(), s.data() + s.capacity() + 1 - 8, key);
    }

    // readable: the last place a word can be read.
    [[gnu::noinline]] void escapedText(const char* p, std::size_t n, const char* const readable, bool key) {
        const char* const end = p + n;
        char* w = out_.claim(room(n));
        *w++ = '"';
        for (;;) {
            const char* const pieceEnd = p + std::min<std::size_t>(end - p, kPiece);
            while (p < pieceEnd) {
                if (p <= readable) {
                    std::uint64_t x;
                    std::memcpy(&x, p, 8);
                    std::uint64_t stop = bytesEqual(x, '"') | bytesEqual(x, '\\') | bytesControlOrHigh(x);
                    if (html_) stop |= bytesEqual(x, '<') | bytesEqual(x, '>') | bytesEqual(x, '&');
                    std::memcpy(w, &x, 8);
                    if (!stop) {
                        p += 8;
                        w += 8;
                        continue;
                    }
                    const unsigned k = firstPassed(stop);
                    p += k;
                    w += k;
                    if (p >= pieceEnd) break;  // the end, or a stop in the next piece
                } else if (safe_[static_cast<unsigned char>(*p)]) {
                    *w++ = *p;
                    ++p;
                    continue;
                }
                w = escape(p, pieceEnd, end, w);
            }
            if (p >= end) break;
            out_.commit(w);
            w = out_.claim(room(end - p));
        }
        *w++ = '"';
        if (key) {
            *w++ = ':';
            if constexpr (Indented) *w++ = ' ';
        }
        out_.commit(w);
    }

    // Room for the worst case of a piece of n bytes: every byte a six-byte
    // escape, a run reaching seven bytes past it, a whole word stored at its
    // end, the quotes and a colon.
    static std::size_t room(std::size_t n) { return std::min(n, kPiece) * 6 + 20; }

    // Writes the byte at p that cannot stand as it is, or the run of valid
    // UTF-8 sequences it starts (those that start before limit), and steps
    // past it. Texts of other scripts are mostly such runs: checked whole,
    // then copied at once.
    static char* escape(const char*& at, const char* limit, const char* end, char* w) {
        auto p = reinterpret_cast<const unsigned char*>(at);
        const unsigned char c = *p;
        if (c < 0x80) {
            ++at;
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
            return w;
        }
        const auto e = reinterpret_cast<const unsigned char*>(end);
        const auto lim = reinterpret_cast<const unsigned char*>(limit);
        auto q = p;
        std::size_t n = 0;
        while (q < lim && *q >= 0x80) {
            n = base::utf8Length(q, e);
            if (n == 0 || lineEnd(q, n)) break;
            q += n;
        }
        if (q != p) {
            std::memcpy(w, p, q - p);
            at = reinterpret_cast<const char*>(q);
            return w + (q - p);
        }
        // U+2028 and U+2029 end lines in script; invalid bytes become U+FFFD.
        if (n == 0) {
            w = copy(w, "\\ufffd");
            ++at;
        } else {
            w = copy(w, p[2] == 0xA8 ? "\\u2028" : "\\u2029");
            at += 3;
        }
        return w;
    }

    // Whether the valid sequence of n bytes at p is U+2028 or U+2029.
    static bool lineEnd(const unsigned char* p, std::size_t n) {
        return n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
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
    const bool html_;
    const std::array<bool, 256>& safe_;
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

struct TextWriter::Impl {
    explicit Impl(std::string start) : w(options, std::move(start)) {}
    const detail::WriteOptions options;
    detail::Writer<false> w;
};

TextWriter::TextWriter(std::string start) : impl_(std::make_unique<Impl>(std::move(start))) {}
TextWriter::~TextWriter() = default;
void TextWriter::raw(std::string_view s) { impl_->w.out().append(s); }
void TextWriter::text(std::string_view s) { impl_->w.Text(s); }
void TextWriter::base64(std::string_view bytes) { impl_->w.Base64(bytes); }
Error TextWriter::number(double d) { return impl_->w.Number(d); }
Error TextWriter::value(const Value& v) { return impl_->w.Piece(v); }
std::size_t TextWriter::size() const { return impl_->w.out().size(); }
std::string_view TextWriter::view() const { return impl_->w.out().view(); }
void TextWriter::clear() { impl_->w.out().clear(); }
std::string TextWriter::take() {
    std::string text = impl_->w.out().take();
    impl_ = std::make_unique<Impl>(std::string());
    return text;
}

}  // namespace jdoc
