// The JSON reader: RFC 8259, iterative so hostile nesting cannot exhaust the stack.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <istream>
#include <string>

#include "jdoc/container.h"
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

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

class Reader {
public:
    Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Result<Value> Document() {
        Value v;
        if (!value(v)) return {{}, error_};
        skipSpace();
        if (p_ != end_) return {{}, fail("after top-level value")};
        return {std::move(v), {}};
    }

private:
    struct Frame {
        bool object;
        std::size_t values;  // where its values start on the value stack
        std::size_t keys;    // where its keys start on the key stack
    };

    // The work stacks live on per thread, so small frames read without
    // allocating them anew; a large document's are given back.
    struct Stacks {
        std::vector<Frame>& frames = store().frames;
        std::vector<Value>& values = store().values;
        std::vector<std::string>& keys = store().keys;
        Stacks() = default;
        Stacks(const Stacks&) = delete;
        ~Stacks() {
            frames.clear();
            values.clear();
            keys.clear();
            if (values.capacity() > 4096 || keys.capacity() > 4096 || frames.capacity() > 4096) store() = {};
        }
        struct Store {
            std::vector<Frame> frames;
            std::vector<Value> values;
            std::vector<std::string> keys;
        };
        static Store& store() {
            thread_local Store s;
            return s;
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

    // At the opening quote.
    bool string(std::string& out) {
        ++p_;
        out.clear();
        for (;;) {
            const char* run = p_;
            while (p_ < end_) {
                unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            out.append(run, p_);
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
                out.append(p_, n);
                p_ += n;
                continue;
            }
            ++p_;  // backslash
            if (p_ >= end_) return fail(""), false;
            switch (*p_++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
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
                appendUtf8(out, cp);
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

    bool number(std::vector<Value>& out) {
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
        double d;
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
        out.emplace_back(d);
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

    // One value; containers are built on explicit stacks.
    bool value(Value& out) {
        Stacks stacks;
        auto& [frames, values, keys] = stacks;
        for (;;) {
            skipSpace();
            if (p_ >= end_) return fail(""), false;
            bool closed = false;
            switch (*p_) {
            case '{':
            case '[': {
                if (frames.size() >= kMaxDepth) {
                    error_ = Error::make("exceeded max depth of " + std::to_string(kMaxDepth) + " at offset " +
                                         std::to_string(p_ - begin_));
                    return false;
                }
                bool object = *p_++ == '{';
                frames.push_back({object, values.size(), keys.size()});
                skipSpace();
                if (p_ < end_ && *p_ == (object ? '}' : ']')) {
                    ++p_;
                    closed = true;
                    break;
                }
                if (object && !key(keys)) return false;
                continue;
            }
            case '"': {
                std::string s;
                if (!string(s)) return false;
                values.emplace_back(std::move(s));
                break;
            }
            case 't':
                if (!literal("true", 4)) return false;
                values.emplace_back(true);
                break;
            case 'f':
                if (!literal("false", 5)) return false;
                values.emplace_back(false);
                break;
            case 'n':
                if (!literal("null", 4)) return false;
                values.emplace_back();
                break;
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                    if (!number(values)) return false;
                    break;
                }
                return fail("looking for beginning of value"), false;
            }
            // A complete value (scalar, or a container just closed): hand it up.
            for (;;) {
                if (closed) {
                    close(frames.back(), values, keys);
                    frames.pop_back();
                    closed = false;
                }
                if (frames.empty()) {
                    out = std::move(values.back());
                    return true;
                }
                Frame& f = frames.back();
                skipSpace();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    if (f.object && !key(keys)) return false;
                    break;
                }
                if (p_ < end_ && *p_ == (f.object ? '}' : ']')) {
                    ++p_;
                    closed = true;
                    continue;
                }
                return fail(f.object ? "after object key:value pair" : "after array element"), false;
            }
        }
    }

    // A member's key and its colon.
    bool key(std::vector<std::string>& keys) {
        skipSpace();
        if (p_ >= end_ || *p_ != '"') return fail("looking for beginning of object key string"), false;
        keys.emplace_back();
        if (!string(keys.back())) return false;
        skipSpace();
        if (p_ >= end_ || *p_ != ':') return fail("after object key"), false;
        ++p_;
        return true;
    }

    // Replaces a container's values on the stack with the container itself.
    static void close(const Frame& f, std::vector<Value>& values, std::vector<std::string>& keys) {
        auto first = values.begin() + static_cast<std::ptrdiff_t>(f.values);
        Value made;
        if (f.object) {
            std::vector<Map::Member> members;
            members.reserve(values.size() - f.values);
            for (std::size_t i = f.values, k = f.keys; i < values.size(); ++i, ++k)
                members.emplace_back(std::move(keys[k]), std::move(values[i]));
            keys.resize(f.keys);
            made = Value(std::make_shared<Map>(std::move(members)));
        } else {
            made = Value(std::make_shared<List>(std::make_move_iterator(first), std::make_move_iterator(values.end())));
        }
        values.erase(first, values.end());
        values.push_back(std::move(made));
    }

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
