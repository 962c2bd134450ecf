#include "jdoc/write.h"

#include <array>
#include <charconv>
#include <cmath>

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

class Writer {
public:
    explicit Writer(const WriteOptions& o) : o_(o), safe_(o.escapeHTML ? kHTMLSafe : kSafe) {}

    Result<std::string> Document(const Value& v) {
        if (o_.indented) out_.append(o_.prefix);
        if (!value(v, 0)) return {{}, error_};
        return {std::move(out_), {}};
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
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, f, exponent ? std::chars_format::scientific : std::chars_format::fixed);
        std::size_t n = r.ptr - buf;
        // 1e-07 is written 1e-7.
        if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
            buf[n - 2] = buf[n - 1];
            --n;
        }
        out_.append(buf, n);
        return true;
    }

    template <class I>
    bool integer(I i) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, i);
        out_.append(buf, r.ptr);
        return true;
    }

    void text(std::string_view s) {
        out_ += '"';
        auto p = reinterpret_cast<const unsigned char*>(s.data());
        auto end = p + s.size();
        const unsigned char* run = p;
        while (p < end) {
            unsigned char c = *p;
            if (c < 0x80) {
                if (safe_[c]) {
                    ++p;
                    continue;
                }
                out_.append(reinterpret_cast<const char*>(run), p - run);
                switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    out_ += "\\u00";
                    out_ += kHex[c >> 4];
                    out_ += kHex[c & 0xF];
                }
                run = ++p;
                continue;
            }
            std::size_t n = utf8Length(p, end);
            // U+2028 and U+2029 end lines in script; invalid bytes become U+FFFD.
            bool separator = n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
            if (n != 0 && !separator) {
                p += n;
                continue;
            }
            out_.append(reinterpret_cast<const char*>(run), p - run);
            if (separator) {
                out_ += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
                p += 3;
            } else {
                out_ += "\\ufffd";
                ++p;
            }
            run = p;
        }
        out_.append(reinterpret_cast<const char*>(run), p - run);
        out_ += '"';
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

    bool deeper(std::size_t depth) {
        // Also ends a tree that the program made to contain itself.
        return depth < kMaxDepth || failWith("json: unsupported value: nesting deeper than " + std::to_string(kMaxDepth));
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
    std::string out_;
    Error error_;
};

}  // namespace

Result<std::string> Write(const Value& v, const WriteOptions& opts) { return Writer(opts).Document(v); }

}  // namespace jdoc::detail
