#include "core/services/database/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "base/base64.h"
#include "base/text.h"
#include "base/utf8.h"
#include "jdoc/write.h"
#include "platform/files.h"

namespace core {
namespace {

using jdoc::List;
using jdoc::Map;
using jdoc::Value;

// Long enough for another writer's transaction, short enough for a page.
constexpr int busyTimeoutMs = 5000;
// Virtual machine steps between two looks at an interrupt: microseconds.
constexpr int progressSteps = 1000;

// Statements of a connection kept prepared, by their text, the most recent
// first: a page sends the same few texts again and again. Only a text that is
// one statement (no VACUUM) run outside a transaction of the layer's own is
// kept, so that what the authorizer decided when it was prepared holds for
// every later run. Used by the operation that holds the connection.
class StatementCache {
public:
    static constexpr std::size_t maxStatements = 16;
    // Longer texts (values written into them) are prepared each time.
    static constexpr std::size_t maxTextBytes = 4096;

    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache() { clear(); }

    sqlite3_stmt* find(std::string_view sql) {
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (kept[i].first != sql) continue;
            std::rotate(kept.begin(), kept.begin() + i, kept.begin() + i + 1);
            return kept.front().second;
        }
        return nullptr;
    }
    // False when the text is too long to keep; the caller then finalizes it.
    bool add(std::string_view sql, sqlite3_stmt* s) {
        if (sql.size() > maxTextBytes) return false;
        if (kept.size() == maxStatements) {
            sqlite3_finalize(kept.back().second);
            kept.pop_back();
        }
        kept.emplace(kept.begin(), std::string(sql), s);
        return true;
    }
    void clear() {
        for (auto& [sql, s] : kept) sqlite3_finalize(s);
        kept.clear();
    }

private:
    std::vector<std::pair<std::string, sqlite3_stmt*>> kept;
};

struct Stmt {
    sqlite3_stmt* s = nullptr;
    bool kept = false;  // the cache's: made ready for its next run, not finalized
    ~Stmt() { release(); }
    void reset(sqlite3_stmt* n = nullptr) {
        release();
        s = n;
        kept = false;
    }

private:
    void release() {
        if (!kept) {
            sqlite3_finalize(s);
            return;
        }
        // Also ends the read it may hold and drops the caller's bound values.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

// SQLite's memory statistics take one process-wide lock on every allocation,
// which serialises the connections of all clients; nothing here reads them.
void configureSQLite() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_initialize();
    });
}

Error sqlError(sqlite3* db) {
    if (!db) return Error::make("out of memory");
    if (sqlite3_errcode(db) == SQLITE_INTERRUPT) return ErrInterrupted();
    return Error::make(sqlite3_errmsg(db));
}

Error run(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? Error() : sqlError(db);
}

const Error& errResultTooLarge() {
    static const Error& e = *new Error(Error::make(
        "result larger than " + std::to_string(maxResultBytes >> 20) + " MiB: ask for fewer rows or smaller values"));
    return e;
}

// What one operation's result would take as JSON text, counted as it grows.
struct ResultSize {
    std::size_t bytes = 0;
    Error add(const std::string& key, const Value& v) {
        bytes += key.size() + 4 + (v.kind() == jdoc::Kind::String ? v.Text().size() : 24);
        return bytes > maxResultBytes ? errResultTooLarge() : Error();
    }
};

// Whether the rest of a text holds more than blanks, semicolons and comments.
bool holdsStatement(const char* p, const char* end) {
    while (p < end) {
        if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') {
            ++p;
        } else if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
            p = std::find(p, end, '\n');
        } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
            const char close[] = "*/";
            p = std::search(p + 2, end, close, close + 2);
            if (p == end) return false;
            p += 2;
        } else {
            return true;
        }
    }
    return false;
}

// Walks the statements of one SQL text, binding each its share of the arguments.
class Statements {
public:
    // cache, when given, keeps the statement of a text of one.
    Statements(sqlite3* db, AuthSession& session, StatementCache* cache, const std::string& sql,
               const std::vector<DBArg>& args)
        : db(db), session(session), cache(session.ownTransaction ? nullptr : cache), sql(sql), tail(sql.data()),
          end(sql.data() + sql.size()), args(args) {}

    // The next statement into st; st stays empty when the text is used up.
    // The session then holds what the last statement handed out may do.
    Error next(Stmt& st) {
        st.reset();
        session.vacuum = false;  // never while another statement compiles
        const bool first = tail == sql.data();
        if (first && cache) {
            if (sqlite3_stmt* kept = cache->find(sql)) {
                st.s = kept;
                st.kept = true;
                tail = end;
                return bindAll(st.s);
            }
        }
        while (!st.s && tail < end) {
            const char* from = tail;
            session.refusal = nullptr;
            if (sqlite3_prepare_v2(db, tail, int(end - tail), &st.s, &tail) != SQLITE_OK)
                return sqlite3_errcode(db) == SQLITE_AUTH && session.refusal ? Error::make(session.refusal) : sqlError(db);
            // SQLite reads no further than a NUL byte and would hand back the same place forever.
            if (!st.s && tail == from) return Error::make("SQL text holds a NUL byte");
        }
        if (!st.s) {
            session.vacuum = lastVacuum;
            return used == args.size() ? Error() : Error::make("more arguments than placeholders");
        }
        session.vacuum = lastVacuum = isVacuum(st.s);
        if (first && cache && !lastVacuum && !more()) st.kept = cache->add(sql, st.s);
        return bindAll(st.s);
    }

    // Whether another statement follows the one handed out last.
    bool more() const { return holdsStatement(tail, end); }

private:
    Error bindAll(sqlite3_stmt* s) {
        int n = sqlite3_bind_parameter_count(s);
        for (int i = 1; i <= n; ++i) {
            if (used == args.size()) return Error::make("not enough arguments for the placeholders");
            if (bind(s, i, args[used++]) != SQLITE_OK) return sqlError(db);
        }
        return {};
    }

    static int bind(sqlite3_stmt* s, int i, const DBArg& a) {
        struct {
            sqlite3_stmt* s;
            int i;
            int operator()(std::nullptr_t) const { return sqlite3_bind_null(s, i); }
            int operator()(std::int64_t v) const { return sqlite3_bind_int64(s, i, v); }
            int operator()(double v) const { return sqlite3_bind_double(s, i, v); }
            int operator()(const std::string& v) const {
                return sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
            }
            int operator()(const Blob& v) const { return sqlite3_bind_blob64(s, i, v.bytes.data(), v.bytes.size(), SQLITE_STATIC); }
        } visitor{s, i};
        return std::visit(visitor, a);
    }

    sqlite3* db;
    AuthSession& session;
    StatementCache* const cache;
    const std::string& sql;
    bool lastVacuum = false;
    const char* tail;
    const char* end;
    const std::vector<DBArg>& args;
    std::size_t used = 0;
};

// ---- date-time texts ----

namespace ch = std::chrono;

struct DateTime {
    std::int64_t year = 1;
    unsigned month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    int nanos = 0;
    int offsetMin = 0;  // east of UTC
};

DateTime fromEpoch(ch::sys_seconds t, int nanos) {
    // std::chrono's years end at 32767; the calendar repeats every 400 years.
    constexpr std::int64_t cycleDays = 146097;
    auto days = ch::floor<ch::days>(t);
    std::int64_t n = days.time_since_epoch().count();
    std::int64_t cycles = (n >= 0 ? n : n - cycleDays + 1) / cycleDays;
    ch::year_month_day ymd{days - ch::days{cycles * cycleDays}};
    ch::hh_mm_ss hms{t - days};
    DateTime d;
    d.year = int(ymd.year()) + cycles * 400;
    d.month = unsigned(ymd.month());
    d.day = unsigned(ymd.day());
    d.hour = int(hms.hours().count());
    d.minute = int(hms.minutes().count());
    d.second = int(hms.seconds().count());
    d.nanos = nanos;
    return d;
}

// Seconds since 1970, or milliseconds when the magnitude exceeds 10^12.
DateTime fromInteger(std::int64_t v) {
    constexpr std::int64_t msLimit = 1'000'000'000'000;
    if (v > msLimit || v < -msLimit) {
        auto s = ch::floor<ch::seconds>(ch::milliseconds{v});
        return fromEpoch(ch::sys_seconds{s}, int((v % 1000 + 1000) % 1000) * 1'000'000);
    }
    return fromEpoch(ch::sys_seconds{ch::seconds{v}}, 0);
}

// Two decimal digits of v (below 100) at p.
void twoDigits(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// Written by hand for years of four digits: a list of dates would spend
// most of its time in the formatter. Writes at most dateRoom bytes at w and
// gives their end.
constexpr std::size_t dateRoom = 64;
char* writeDate(char* w, const DateTime& t) {
    if (t.year >= 0 && t.year <= 9999) {
        std::memcpy(w, "0000-00-00T00:00:00", 19);
        twoDigits(w, unsigned(t.year / 100));
        twoDigits(w + 2, unsigned(t.year % 100));
        twoDigits(w + 5, t.month);
        twoDigits(w + 8, t.day);
        twoDigits(w + 11, unsigned(t.hour));
        twoDigits(w + 14, unsigned(t.minute));
        twoDigits(w + 17, unsigned(t.second));
        w += 19;
    } else {
        w += std::snprintf(w, 40, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(t.year), t.month, t.day,
                           t.hour, t.minute, t.second);
    }
    if (t.nanos) {
        int n = std::snprintf(w, 12, ".%09d", t.nanos);
        while (w[n - 1] == '0') --n;
        w += n;
    }
    if (t.offsetMin == 0) {
        *w++ = 'Z';
    } else {
        int off = t.offsetMin < 0 ? -t.offsetMin : t.offsetMin;
        w += std::snprintf(w, 12, "%c%02d:%02d", t.offsetMin < 0 ? '-' : '+', off / 60, off % 60);
    }
    return w;
}

std::string dateText(const DateTime& t) {
    char buf[dateRoom];
    return std::string(buf, writeDate(buf, t));
}

template <class T>
bool digits(std::string_view s, std::size_t at, std::size_t count, T& v) {
    if (at + count > s.size()) return false;
    v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

// The forms, tried in order: date and time with fraction and offset; date and
// time with fraction; date and HH:MM:SS; date and HH:MM; the date alone. The
// time follows a blank or a "T"; the fraction may be left out. A text that
// fits none is the zero date-time.
DateTime parseDate(std::string_view s) {
    if (s.ends_with('Z')) s.remove_suffix(1);
    DateTime t, zero;
    int y = 0;
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || s[7] != '-' || !digits(s, 5, 2, t.month) ||
        !digits(s, 8, 2, t.day))
        return zero;
    t.year = y;
    if (!ch::year_month_day{ch::year{y}, ch::month{t.month}, ch::day{t.day}}.ok()) return zero;
    if (s.size() == 10) return t;
    if ((s[10] != ' ' && s[10] != 'T') || s.size() < 16 || s[13] != ':' || !digits(s, 11, 2, t.hour) ||
        !digits(s, 14, 2, t.minute) || t.hour > 23 || t.minute > 59)
        return zero;
    if (s.size() == 16) return t;
    if (s[16] != ':' || !digits(s, 17, 2, t.second) || t.second > 59) return zero;
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        std::size_t start = ++i;
        int scale = 100'000'000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            t.nanos += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return zero;
    }
    if (i == s.size()) return t;
    int oh = 0, om = 0;
    if ((s[i] != '+' && s[i] != '-') || s.size() != i + 6 || s[i + 3] != ':' || !digits(s, i + 1, 2, oh) ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59)
        return zero;
    t.offsetMin = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
    return t;
}

// ---- row mapping ----

enum class Kind { plain, boolean, date, text };

Kind kindOf(const char* declared, std::string_view name) {
    std::string t = base::asciiUpper(declared ? declared : "");
    if (t == "BOOLEAN") return Kind::boolean;
    if (t == "DATE" || t == "DATETIME" || t == "TIMESTAMP") return Kind::date;
    if (t == "TEXT" || (t.empty() && (name == "name" || name == "type" || name == "isRetroactive"))) return Kind::text;
    return Kind::plain;
}

struct Column {
    int index;
    Kind kind;
    std::string key;
};

// The columns of a statement's row objects: each name once (a later column of
// a name wins), in ascending order of names, as an object keeps its keys.
std::vector<Column> columnsOf(sqlite3_stmt* s) {
    std::map<std::string, Column> byKey;
    for (int i = 0, n = sqlite3_column_count(s); i < n; ++i) {
        const char* named = sqlite3_column_name(s, i);  // null only when out of memory
        std::string name = named ? named : "";
        std::string key = base::validUtf8(name);
        byKey.insert_or_assign(key, Column{i, kindOf(sqlite3_column_decltype(s, i), name), key});
    }
    std::vector<Column> cols;
    cols.reserve(byKey.size());
    for (auto& [key, c] : byKey) cols.push_back(std::move(c));
    return cols;
}

// A quick operation's state: it stops once it would wait for a lock or go
// past its budget (quickSteps, quickBytes).
struct QuickRun {
    int steps = 0;
    std::size_t bytes = 0;
    bool wouldWait = false;

    // Every progressSteps steps.
    bool stepped() {
        steps += progressSteps;
        return wouldWait = wouldWait || steps > quickSteps;
    }
    // Before a text or blob of n bytes is written.
    bool take(std::size_t n) {
        bytes += n;
        return wouldWait = wouldWait || bytes > quickBytes;
    }
};

// Column i of the current row as its page gets it, handed to put (see
// TextPut); ErrWouldWait when a quick run's budget has no room for it.
template <class Put>
Error convert(sqlite3_stmt* s, int i, Kind kind, Put& put, QuickRun* quick) {
    // Read through the column's value: each sqlite3_column_* call takes the
    // connection's mutex and checks for a failed allocation again, a third of
    // the time of a large read. A connection runs on one thread at a time.
    sqlite3_value* value = sqlite3_column_value(s, i);
    switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: {
        auto v = sqlite3_value_int64(value);
        if (kind == Kind::boolean) return put.boolean(v > 0);
        if (kind == Kind::date) return put.date(fromInteger(v));
        return put.number(static_cast<double>(v));
    }
    case SQLITE_FLOAT:
        return put.number(sqlite3_value_double(value));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        if (!text) return Error::make(sqlite3_errstr(SQLITE_NOMEM));
        std::string_view v(text, sqlite3_value_bytes(value));
        if (quick && quick->take(v.size())) return ErrWouldWait();
        if (kind == Kind::text) return put.text(v);
        if (kind == Kind::date) return put.date(parseDate(v));
        return put.base64(v);
    }
    case SQLITE_BLOB: {
        const auto* blob = static_cast<const char*>(sqlite3_value_blob(value));
        const int n = sqlite3_value_bytes(value);
        if (!blob && n) return Error::make(sqlite3_errstr(SQLITE_NOMEM));
        std::string_view v(blob, n);
        if (quick && quick->take(v.size())) return ErrWouldWait();
        return kind == Kind::text ? put.text(v) : put.base64(v);
    }
    default:
        return put.null();
    }
}

// A value written as JSON text where it is read. Texts that are no valid
// UTF-8 get U+FFFD for each bad byte, as the reader of every JSON text would
// refuse them.
struct TextPut {
    jdoc::TextWriter& w;
    Error null() {
        w.raw("null");
        return {};
    }
    Error boolean(bool b) {
        w.raw(b ? "true" : "false");
        return {};
    }
    Error number(double d) { return w.number(d); }
    Error text(std::string_view s) {
        if (base::isValidUtf8(s)) w.text(s);
        else w.text(base::validUtf8(s));
        return {};
    }
    Error base64(std::string_view bytes) {
        w.base64(bytes);
        return {};
    }
    // A date's text needs no escape: written in place, in its quotes.
    Error date(const DateTime& t) {
        char buf[dateRoom + 2];
        buf[0] = '"';
        char* end = writeDate(buf + 1, t);
        *end++ = '"';
        w.raw(std::string_view(buf, end - buf));
        return {};
    }
};

// A value made a jdoc Value, refused where the JSON writer would refuse it.
struct ValuePut {
    Value v;
    Error null() {
        v = Value();
        return {};
    }
    Error boolean(bool b) {
        v = Value(b);
        return {};
    }
    Error number(double d) {
        if (!std::isfinite(d))
            return Error::make(std::string("json: unsupported value: ") + (std::isnan(d) ? "NaN" : d < 0 ? "-Inf" : "+Inf"));
        v = Value(d);
        return {};
    }
    Error text(std::string_view s) {
        v = Value(base::validUtf8(s));
        return {};
    }
    Error base64(std::string_view bytes) {
        v = Value(base::base64Encode(bytes));
        return {};
    }
    Error date(const DateTime& t) {
        v = Value(dateText(t));
        return {};
    }
};

// Where an operation's result goes, in the order it is made: lists open and
// close around rows or counts; a statement's columns come before its rows.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void open() = 0;
    virtual void close() = 0;
    // Before the first row; valid until the statement's last.
    virtual void columns(const std::vector<Column>& cols) = 0;
    // The current row of s, within a quick run's budget if there is one.
    virtual Error row(sqlite3_stmt* s, QuickRun* quick) = 0;
    virtual void counts(std::int64_t lastInsertId, std::int64_t rowsAffected) = 0;
};

// Rows as objects: one per statement, its values written over for each row.
class ValueRows : public Sink {
public:
    void columns(const std::vector<Column>& c) override {
        cols = &c;
        current = Value::NewObject();
        for (const auto& col : c) current.Object().Put(col.key, Value());
        slots.clear();
        for (const auto& col : c) slots.push_back(current.Object().Find(col.key));
    }
    Error row(sqlite3_stmt* s, QuickRun* quick) override {
        for (std::size_t k = 0; k < cols->size(); ++k) {
            const Column& col = (*cols)[k];
            ValuePut put;
            if (auto err = convert(s, col.index, col.kind, put, quick)) return err;
            if (auto full = size.add(col.key, put.v)) return full;
            *slots[k] = std::move(put.v);
        }
        return take(current);
    }
    void counts(std::int64_t, std::int64_t) override {}

protected:
    // The row, valid only during the call.
    virtual Error take(const Row& row) = 0;

private:
    const std::vector<Column>* cols = nullptr;
    Row current;
    std::vector<Value*> slots;
    ResultSize size;
};

// The result as a document.
class ValueSink final : public ValueRows {
public:
    void open() override { lists.emplace_back(); }
    void close() override {
        Value done(std::move(lists.back()));
        lists.pop_back();
        put(std::move(done));
    }
    void counts(std::int64_t id, std::int64_t rows) override {
        put(Value(Map({{"LastInsertId", Value(static_cast<double>(id))}, {"RowsAffected", Value(static_cast<double>(rows))}})));
    }
    Value result;

private:
    Error take(const Row& r) override {
        put(Value(Map(r.Object())));  // the row's node is written over by the next
        return {};
    }
    void put(Value v) {
        if (lists.empty()) result = std::move(v);
        else lists.back().push_back(std::move(v));
    }
    std::vector<List> lists;
};

// The result as JSON text, written as the rows are read, straight from the
// statement: no value is made for it.
class TextSink final : public Sink {
public:
    void open() override {
        comma();
        w.raw("[");
        first.push_back(true);
    }
    void close() override {
        w.raw("]");
        first.pop_back();
    }
    void columns(const std::vector<Column>& c) override {
        cols = &c;
        keys.clear();
        for (std::size_t k = 0; k < c.size(); ++k) {
            jdoc::TextWriter key(k ? "," : "{");
            key.text(c[k].key);
            key.raw(":");
            keys.push_back(key.take());
        }
    }
    Error row(sqlite3_stmt* s, QuickRun* quick) override {
        comma();
        if (cols->empty()) w.raw("{");
        TextPut put{w};
        for (std::size_t k = 0; k < cols->size(); ++k) {
            w.raw(keys[k]);
            if (auto err = convert(s, (*cols)[k].index, (*cols)[k].kind, put, quick)) return err;
            if (given + w.size() > maxResultBytes) return errResultTooLarge();
        }
        w.raw("}");
        if (!piece || w.size() < DB::pieceBytes) return {};
        given += w.size();
        auto err = piece(w.view());
        w.clear();
        return err;
    }
    void counts(std::int64_t id, std::int64_t rows) override {
        comma();
        w.raw("{\"LastInsertId\":" + std::to_string(id) + ",\"RowsAffected\":" + std::to_string(rows) + "}");
    }
    explicit TextSink(std::string start, PieceFunc piece = nullptr)
        : w(std::move(start)), piece(std::move(piece)) {}
    jdoc::TextWriter w;

private:
    void comma() {
        if (first.empty()) return;
        if (!first.back()) w.raw(",");
        first.back() = false;
    }
    std::vector<bool> first;
    const std::vector<Column>* cols = nullptr;
    std::vector<std::string> keys;  // "{" or "," then the key and ":"
    PieceFunc piece;
    std::size_t given = 0;  // bytes handed to piece
};

// Each row to a function of the caller's as its values' JSON texts, written
// into one buffer that every row reuses.
class TextRowSink final : public Sink {
public:
    explicit TextRowSink(const TextRowFunc& f) : f(f) {}
    void open() override {}
    void close() override {}
    void columns(const std::vector<Column>& c) override {
        cols = &c;
        keys.clear();
        for (const auto& col : c) keys.push_back(col.key);
    }
    Error row(sqlite3_stmt* s, QuickRun* quick) override {
        w.clear();
        ends.clear();
        TextPut put{w};
        for (const auto& col : *cols) {
            if (auto err = convert(s, col.index, col.kind, put, quick)) return err;
            ends.push_back(w.size());
            bytes += col.key.size() + 4;
        }
        if ((bytes += w.size()) > maxResultBytes) return errResultTooLarge();
        values.clear();
        const std::string_view text = w.view();
        for (std::size_t k = 0, from = 0; k < ends.size(); from = ends[k++]) values.push_back(text.substr(from, ends[k] - from));
        return f(TextRow{keys, values});
    }
    void counts(std::int64_t, std::int64_t) override {}

private:
    const TextRowFunc& f;
    const std::vector<Column>* cols = nullptr;
    std::vector<std::string> keys;
    jdoc::TextWriter w;
    std::vector<std::size_t> ends;  // where each value's text ends in w
    std::vector<std::string_view> values;
    std::size_t bytes = 0;  // of the result so far as JSON text
};

// The rows of a prepared statement, each an object with its keys in
// ascending order (a later column of a name wins), to the sink.
Error mapResult(sqlite3* db, sqlite3_stmt* s, Sink& out, QuickRun* quick) {
    std::vector<Column> cols;
    out.open();
    for (bool first = true;; first = false) {
        int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return sqlError(db);
        // Only now: a step prepares the statement again when the schema has changed since.
        if (first) out.columns(cols = columnsOf(s));
        if (auto err = out.row(s, quick)) return err;
    }
    out.close();
    return {};
}

// Lists may write, so they take the write lock up front: a writer that had to
// upgrade a read lock could fail at once where it meets another writer. A file
// that cannot be written still runs its reading work.
Error begin(sqlite3* db) {
    if (auto err = run(db, "BEGIN IMMEDIATE")) {
        if (sqlite3_errcode(db) != SQLITE_READONLY) return err;
        if (auto again = run(db, "BEGIN")) return again;
    }
    return {};
}

Error commit(sqlite3* db) {
    auto err = run(db, "COMMIT");
    if (err) run(db, "ROLLBACK");
    return err;
}

enum class Output { counts, rows };

// Runs every statement of one text in order; out gets the last one's counts
// or rows. Several statements outside a list get a transaction of their own.
// A quick run takes only a text of one statement that reads and yields rows
// outside a transaction: one that may be stopped at any step and run again.
Error runStatements(sqlite3* db, AuthSession& session, StatementCache* cache, const std::string& sql,
                    const std::vector<DBArg>& args, Output output, Sink& out, QuickRun* quick) {
    Statements list(db, session, cache, sql, args);
    bool own = false, mapped = false;
    std::int64_t rows = 0;
    Error err;
    for (;;) {
        Stmt st;
        if ((err = list.next(st)) || !st.s) break;
        bool last = !list.more();
        // BEGIN, ATTACH and the like read nothing but yield no rows either.
        if (quick && (!last || !sqlite3_stmt_readonly(st.s) || sqlite3_column_count(st.s) == 0 ||
                      !sqlite3_get_autocommit(db)))
            return ErrWouldWait();
        if (!last && !own && sqlite3_get_autocommit(db)) {
            if ((err = begin(db))) break;
            own = session.ownTransaction = true;
        }
        if (last && output == Output::rows) {
            if ((err = mapResult(db, st.s, out, quick))) break;
            mapped = true;
            continue;
        }
        auto before = sqlite3_total_changes64(db);
        int rc;
        while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            err = sqlError(db);
            break;
        }
        // changes() keeps the count of an earlier statement across one that changes nothing.
        rows = sqlite3_total_changes64(db) == before ? 0 : sqlite3_changes64(db);
    }
    if (own) {
        session.ownTransaction = false;
        if (err) run(db, "ROLLBACK");
        else err = commit(db);
    }
    if (err) return err;
    if (output == Output::counts) {
        out.counts(sqlite3_last_insert_rowid(db), rows);
    } else if (!mapped) {  // a text without statements yields no rows
        out.open();
        out.close();
    }
    return {};
}

}  // namespace

const Error& ErrNotAuthorized() {
    static const Error& e = *new Error(Error::make("not authorized"));
    return e;
}

const Error& ErrInterrupted() {
    static const Error& e = *new Error(Error::make("interrupted"));
    return e;
}

const Error& ErrWouldWait() {
    static const Error& e = *new Error(Error::make("would wait"));
    return e;
}

void Interrupt::stop() {
    std::lock_guard g(lock);
    stopped = true;
    if (running) sqlite3_interrupt(static_cast<sqlite3*>(running));
}

// One operation's connection, logged in as the record's user, and known to
// the record's interrupt while it is open.
class DBConnection {
public:
    sqlite3* db = nullptr;
    AuthSession session;
    StatementCache statements;
    std::optional<QuickRun> quick;  // while a quick operation runs
    ~DBConnection() {
        statements.clear();
        if (interrupt) {
            std::lock_guard g(interrupt->lock);
            if (interrupt->running == db) interrupt->running = nullptr;
        }
        sqlite3_close_v2(db);
    }

    // This connection runs the owner's next operation: an interrupt stops it.
    // False when the owner was stopped already.
    bool claim() {
        if (!interrupt) return true;
        std::lock_guard g(interrupt->lock);
        interrupt->running = db;
        return !interrupt->stopped;
    }

    Error open(DB& d) {
        configureSQLite();
        // SQLite itself reports a file it cannot open.
        platform::makePrivateFile(d.Path);
        if (sqlite3_open_v2(d.Path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            return sqlError(db);
        sqlite3_busy_timeout(db, busyTimeoutMs);
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, maxValueBytes);
        sqlite3_progress_handler(db, progressSteps, progress, this);
        if (d.interrupt) {
            std::lock_guard g(d.interrupt->lock);
            if (d.interrupt->stopped) return ErrInterrupted();
            interrupt = d.interrupt;
            interrupt->running = db;
        }
        auto [admitted, err] = authenticate(db, d.Path, d.Name, d.pwd, session);
        if (err) return err;
        if (interrupt && interrupt->stopped) return ErrInterrupted();
        if (!admitted) return ErrNotAuthorized();
        // Full sync in WAL mode: one sync of the log at each commit.
        if (d.writeAhead) return run(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL");
        return {};
    }

    // For one quick operation: no lock is waited for, and its budget holds.
    void beginQuick() {
        quick.emplace();
        sqlite3_busy_handler(db, [](void* q, int) { return static_cast<QuickRun*>(q)->wouldWait = true, 0; }, &*quick);
    }
    void endQuick() {
        quick.reset();
        sqlite3_busy_timeout(db, busyTimeoutMs);
    }

private:
    // An interrupt between two statements, where SQLite forgets it, still stops the next.
    static int progress(void* p) {
        auto* c = static_cast<DBConnection*>(p);
        if (c->interrupt && c->interrupt->stopped) return 1;
        return c->quick && c->quick->stepped();
    }

    std::shared_ptr<Interrupt> interrupt;
};

std::string dbRoot;

// One operation's connection: the DB's kept one, under its lock, or one of
// its own.
class DBOperation {
public:
    DBOperation() = default;
    DBOperation(const DBOperation&) = delete;
    DBOperation& operator=(const DBOperation&) = delete;
    ~DBOperation() {
        if (c && c->quick) c->endQuick();
    }

    // A quick one takes only the kept connection, free and on the same file.
    Error open(DB& d, Mode mode) {
        const bool quick = mode == Mode::quick;
        if (!d.keep) {
            if (quick) return ErrWouldWait();
            own = std::make_unique<DBConnection>();
            c = own.get();
            return c->open(d);
        }
        held = quick ? std::unique_lock(d.keptLock, std::try_to_lock) : std::unique_lock(d.keptLock);
        if (!held) return ErrWouldWait();
        // Read before opening: a file replaced in between is opened again next time.
        auto file = fileIdentity(d.Path);
        if (d.kept && file == d.keptFile) {
            c = d.kept.get();
            if (quick) c->beginQuick();
            return c->claim() ? Error() : ErrInterrupted();
        }
        if (quick) return ErrWouldWait();
        d.kept.reset();
        platform::makePrivateFile(d.Path);
        file = fileIdentity(d.Path);
        auto fresh = std::make_unique<DBConnection>();
        if (auto err = fresh->open(d)) return err;
        d.kept = std::move(fresh);
        d.keptFile = file.value_or(FileId{});
        c = d.kept.get();
        return {};
    }
    DBConnection* operator->() const { return c; }

private:
    std::unique_lock<std::mutex> held;
    std::unique_ptr<DBConnection> own;
    DBConnection* c = nullptr;
};

std::optional<FileId> fileIdentity(const std::string& path) {
    auto id = platform::fileIdentity(path);
    if (!id) return std::nullopt;
    return FileId{id->volume, id->index};
}

DB::DB() = default;
DB::~DB() = default;

void DB::Release() {
    std::lock_guard l(keptLock);
    kept.reset();
}

std::string dbPath(const std::string& name) {
    // dbRoot may come with or without its trailing separator.
    return dbRoot + (dbRoot.empty() || dbRoot.back() == '/' ? "" : "/") + name + ".cache";
}

Error DB::Open(const std::string& name, const std::string& password) {
    Name = name;
    pwd = password;
    Path = dbPath(name);
    return {};
}

namespace {

Error single(DB& d, Mode mode, Output output, const std::string& sql, const std::vector<DBArg>& args, Sink& out) {
    DBOperation c;
    if (auto err = c.open(d, mode)) return err;
    QuickRun* quick = c->quick ? &*c->quick : nullptr;
    auto err = runStatements(c->db, c->session, &c->statements, sql, args, output, out, quick);
    return err && quick && quick->wouldWait ? ErrWouldWait() : err;
}

Error list(DB& d, Output output, const std::vector<std::string>& sqls, Sink& out) {
    DBOperation c;
    if (auto err = c.open(d, Mode::full)) return err;
    if (auto err = begin(c->db)) return err;
    c->session.ownTransaction = true;
    static const std::vector<DBArg>& none = *new std::vector<DBArg>;
    out.open();
    for (const std::string& sql : sqls) {
        if (auto err = runStatements(c->db, c->session, nullptr, sql, none, output, out, nullptr)) {
            c->session.ownTransaction = false;
            run(c->db, "ROLLBACK");
            return err;
        }
    }
    out.close();
    c->session.ownTransaction = false;
    return commit(c->db);
}

template <class Run>
Result<jdoc::Container> document(Run run) {
    ValueSink out;
    if (auto err = run(out)) return {{}, err};
    return {jdoc::Container(std::move(out.result)), {}};
}

// Room up to this is made for a result's text at once, from the size of the
// last one (with some for a reply around it), so that it is not copied as it
// grows: a list of tens of MB spent a sixth of its time on that. Room that is
// not written to takes no memory.
constexpr std::size_t maxTextRoom = maxResultBytes;

template <class Run>
Result<std::string> text(DB& d, Run run) {
    std::string start;
    start.reserve(std::bit_ceil(std::min(d.textBytes.load(std::memory_order_relaxed), maxTextRoom) + 512));
    TextSink out(std::move(start));
    if (auto err = run(out)) return {{}, err};
    std::string text = out.w.take();
    d.textBytes.store(text.size(), std::memory_order_relaxed);
    return {std::move(text), {}};
}

const std::vector<DBArg> noArgs;

}  // namespace

Result<jdoc::Container> DB::Exec(const std::string& sql) { return ExecParam(sql, noArgs); }

Result<jdoc::Container> DB::ExecParam(const std::string& sql, const std::vector<DBArg>& args) {
    return document([&](Sink& out) { return single(*this, Mode::full, Output::counts, sql, args, out); });
}

Result<jdoc::Container> DB::Query(const std::string& sql) { return QueryParam(sql, noArgs); }

Result<jdoc::Container> DB::QueryParam(const std::string& sql, const std::vector<DBArg>& args) {
    return document([&](Sink& out) { return single(*this, Mode::full, Output::rows, sql, args, out); });
}

Result<jdoc::Container> DB::Querys(const std::vector<std::string>& sqls) {
    return document([&](Sink& out) { return list(*this, Output::rows, sqls, out); });
}

Result<jdoc::Container> DB::Execs(const std::vector<std::string>& sqls) {
    return document([&](Sink& out) { return list(*this, Output::counts, sqls, out); });
}

Result<std::string> DB::QueryJSON(const std::string& sql, const std::vector<DBArg>& args, Mode mode) {
    return text(*this, [&](Sink& out) { return single(*this, mode, Output::rows, sql, args, out); });
}

Error DB::QueryJSONPieces(const std::string& sql, const std::vector<DBArg>& args,
                         const PieceFunc& piece) {
    TextSink out(std::string(), piece);
    if (auto err = single(*this, Mode::full, Output::rows, sql, args, out)) return err;
    return piece(out.w.view());
}

Result<std::string> DB::QuerysJSON(const std::vector<std::string>& sqls) {
    return text(*this, [&](Sink& out) { return list(*this, Output::rows, sqls, out); });
}

Result<std::string> DB::ExecsJSON(const std::vector<std::string>& sqls) {
    return text(*this, [&](Sink& out) { return list(*this, Output::counts, sqls, out); });
}

Error DB::EachRow(const std::string& sql, const std::vector<DBArg>& args, const TextRowFunc& row) {
    TextRowSink out(row);
    return single(*this, Mode::full, Output::rows, sql, args, out);
}

}  // namespace core
