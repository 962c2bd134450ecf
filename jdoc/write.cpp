#include "jdoc/write.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "jdoc/container.h"
#include "jdoc/utf8.h"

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
    Out() : buf_(256, '\0'), w_(buf_.data()), end_(buf_.data() + buf_.size()) {}
    void operator+=(char c) {
        if (w_ == end_) grow(1);
        *w_++ = c;
    }
    void operator+=(std::string_view s) { append(s.data(), s.size()); }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void append(const char* b, const char* e) { append(b, static_cast<std::size_t>(e - b)); }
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
        buf_.resize(std::max(buf_.size() * 2, used + k));
        w_ = buf_.data() + used;
        end_ = buf_.data() + buf_.size();
    }
    std::string buf_;
    char* w_;
    char* end_;
};

class Writer {
public:
    explicit Writer(const WriteOptions& o) : o_(o), safe_(o.escapeHTML ? kHTMLSafe : kSafe) {}

    Result<std::string> Document(const Value& v) {
        if (o_.indented) out_.append(o_.prefix);
        if (!value(v, 0)) return {{}, error_};
        return {out_.take(), {}};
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

    bool value(const Value& v, std::size_t depth) {
        switch (v.kind()) {
        case Kind::Null: out_ += "null"; return true;
        case Kind::Bool: out_ += v.Bool() ? "true" : "false"; return true;
        case Kind::Number: return number(v.Number());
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
        case Kind::String: text(v.Text()); return true;
        case Kind::Bytes: base64(v.Text()); return true;
        case Kind::Array: return array(v.Array(), depth);
        case Kind::Object: return object(v.Object(), depth);
        case Kind::Record: return record(v.Rec(), depth);
        }
        return failWith("json: unsupported value");
    }

    template <class F>
    bool number(F f) {
        if (!std::isfinite(f)) return failWith("json: unsupported value: " + std::string(std::isnan(f) ? "NaN" : f > 0 ? "+Inf" : "-Inf"));
        F a = std::fabs(f);
        bool exponent = a != 0 && (a < F(1e-6) || a >= F(1e21));
        char* buf = out_.claim(64);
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
                std::size_t n = utf8Length(p, end);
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
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        out_ += '"';
        auto p = reinterpret_cast<const unsigned char*>(raw.data());
        std::size_t n = raw.size(), i = 0;
        for (; i + 3 <= n; i += 3) {
            std::uint32_t w = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
            for (int s = 18; s >= 0; s -= 6) out_ += kAlphabet[(w >> s) & 63];
        }
        if (n - i == 1) {
            std::uint32_t w = p[i] << 16;
            out_ += kAlphabet[(w >> 18) & 63];
            out_ += kAlphabet[(w >> 12) & 63];
            out_ += "==";
        } else if (n - i == 2) {
            std::uint32_t w = p[i] << 16 | p[i + 1] << 8;
            out_ += kAlphabet[(w >> 18) & 63];
            out_ += kAlphabet[(w >> 12) & 63];
            out_ += kAlphabet[(w >> 6) & 63];
            out_ += '=';
        }
        out_ += '"';
    }

    // Also ends a tree that the program made to contain itself.
    bool deeper(std::size_t depth) { return depth < kMaxDepth || tooDeep(); }
    [[gnu::noinline]] bool tooDeep() {
        return failWith("json: unsupported value: nesting deeper than " + std::to_string(kMaxDepth));
    }

    bool array(const List& list, std::size_t depth) {
        if (list.empty()) {
            out_ += "[]";
            return true;
        }
        if (!deeper(depth)) return false;
        out_ += '[';
        bool first = true;
        for (const Value& e : list) {
            if (!first) out_ += ',';
            first = false;
            if (o_.indented) newline(depth + 1);
            if (!value(e, depth + 1)) return false;
        }
        if (o_.indented) newline(depth);
        out_ += ']';
        return true;
    }

    bool object(const Map& map, std::size_t depth) {
        if (map.empty()) {
            out_ += "{}";
            return true;
        }
        if (!deeper(depth)) return false;
        out_ += '{';
        bool first = true;
        for (const auto& [key, v] : map) {
            if (!first) out_ += ',';
            first = false;
            if (o_.indented) newline(depth + 1);
            text(key);
            out_ += o_.indented ? ": " : ":";
            if (!value(v, depth + 1)) return false;
        }
        if (o_.indented) newline(depth);
        out_ += '}';
        return true;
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
