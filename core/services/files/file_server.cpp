#include "core/services/files/file_server.h"

#include "base/path.h"
#include "base/text.h"
#include "core/log/logger.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>


namespace http = boost::beast::http;
namespace ch = std::chrono;

const Error ErrNotExist = Error::make("file does not exist");
const Error ErrPermission = Error::make("permission denied");
const Error ErrNotDirectory = Error::make("not a directory");

namespace {

constexpr std::array<const char*, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> dayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool isZeroTime(FileTime t) { return t.time_since_epoch().count() == 0; }

FileTime toSeconds(FileTime t) { return ch::floor<ch::seconds>(t); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string contentTypeByExtension(std::string_view name) {
    struct Type {
        const char* ext;
        const char* type;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},   {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},     {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
        {".map", "application/json"},            {".txt", "text/plain; charset=utf-8"},
        {".xml", "text/xml; charset=utf-8"},     {".svg", "image/svg+xml"},
        {".png", "image/png"},                   {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},                 {".gif", "image/gif"},
        {".webp", "image/webp"},                 {".bmp", "image/bmp"},
        {".ico", "image/x-icon"},                {".woff", "font/woff"},
        {".woff2", "font/woff2"},                {".ttf", "font/ttf"},
        {".otf", "font/otf"},                    {".eot", "application/vnd.ms-fontobject"},
        {".wasm", "application/wasm"},           {".pdf", "application/pdf"},
        {".zip", "application/zip"},             {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},                   {".ogg", "audio/ogg"},
        {".mp4", "video/mp4"},                   {".webm", "video/webm"},
    };
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string ext = base::asciiLower(name.substr(dot));
    for (const Type& t : types)
        if (ext == t.ext) return t.type;
    return {};
}

// For a name without a known extension: a few signatures, else text or binary.
std::string sniffContentType(std::string_view head) {
    auto startsWith = [&](std::string_view sig) { return head.substr(0, sig.size()) == sig; };
    if (startsWith("\x89PNG\r\n\x1a\n")) return "image/png";
    if (startsWith("GIF87a") || startsWith("GIF89a")) return "image/gif";
    if (startsWith("\xff\xd8\xff")) return "image/jpeg";
    if (startsWith("%PDF-")) return "application/pdf";
    if (startsWith("PK\x03\x04")) return "application/zip";
    if (startsWith("\x1f\x8b\x08")) return "application/x-gzip";
    std::string_view text = head;
    while (!text.empty() && std::strchr(" \t\r\n\f", text.front())) text.remove_prefix(1);
    std::string start = base::asciiLower(text.substr(0, 14));
    for (const char* tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<!--"})
        if (start.starts_with(tag)) return "text/html; charset=utf-8";
    if (start.starts_with("<?xml")) return "text/xml; charset=utf-8";
    for (unsigned char c : head)
        if (c < 0x20 && !std::strchr("\t\n\r\f\x1b", c)) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

// What a folder listing and a redirect leave unescaped.
std::string encodePath(std::string_view path) { return base::percentEncode(path, "/-._~!$&'()*+,;=@"); }

std::string escapeHtml(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

http::status statusOf(const Error& err) {
    if (err == ErrNotExist) return http::status::not_found;
    if (err == ErrPermission) return http::status::forbidden;
    return http::status::internal_server_error;
}

class Reply {
public:
    explicit Reply(const HttpRequest& req) : req_(req) {
        res_.version(req.version());
        res_.keep_alive(req.keep_alive());
    }

    HttpResponse error(http::status status) {
        res_.result(status);
        res_.erase(http::field::last_modified);
        res_.erase(http::field::content_range);
        res_.set(http::field::content_type, "text/plain; charset=utf-8");
        res_.set("X-Content-Type-Options", "nosniff");
        std::string text = std::to_string(res_.result_int()) + " ";
        text += status == http::status::not_found ? "page not found" : std::string(http::obsolete_reason(status));
        return body(text + "\n");
    }

    // A file system's error: 404, 403, or a 500 that is logged.
    HttpResponse fail(const Error& err) {
        http::status status = statusOf(err);
        if (status == http::status::internal_server_error)
            logger::log.Errorf("serve {} error: {}", std::string_view(req_.target().data(), req_.target().size()), err);
        return error(status);
    }

    HttpResponse redirect(const std::string& path) {
        res_.result(http::status::moved_permanently);
        std::string location = encodePath(path);
        std::string_view target(req_.target().data(), req_.target().size());
        if (auto q = target.find('?'); q != std::string_view::npos) location += target.substr(q);
        res_.set(http::field::location, location);
        return body({});
    }

    HttpResponse status(http::status status) {
        res_.result(status);
        return body({});
    }

    HttpResponse notModified() {
        res_.result(http::status::not_modified);
        res_.erase(http::field::content_type);
        res_.erase(http::field::content_length);
        return std::move(res_);
    }

    // The body for GET; for HEAD only its length.
    HttpResponse body(std::string content, std::int64_t length = -1) {
        res_.content_length(length < 0 ? content.size() : static_cast<std::uint64_t>(length));
        if (req_.method() != http::verb::head) res_.body() = std::move(content);
        return std::move(res_);
    }

    HttpResponse& res() { return res_; }

private:
    const HttpRequest& req_;
    HttpResponse res_;
};

enum class Cond { none, yes, no };

std::optional<std::string_view> header(const HttpRequest& req, http::field f) {
    auto it = req.find(f);
    if (it == req.end()) return std::nullopt;
    return trim(std::string_view(it->value().data(), it->value().size()));
}

bool isGetOrHead(const HttpRequest& req) {
    return req.method() == http::verb::get || req.method() == http::verb::head;
}

// No entity tags here, so a list of tags never matches; "*" matches any file.
Cond checkIfMatch(const HttpRequest& req) {
    auto v = header(req, http::field::if_match);
    if (!v) return Cond::none;
    return *v == "*" ? Cond::yes : Cond::no;
}

Cond checkIfUnmodifiedSince(const HttpRequest& req, FileTime modTime) {
    auto v = header(req, http::field::if_unmodified_since);
    FileTime t;
    if (!v || isZeroTime(modTime) || !parseHttpDate(*v, t)) return Cond::none;
    return toSeconds(modTime) <= t ? Cond::yes : Cond::no;
}

Cond checkIfNoneMatch(const HttpRequest& req) {
    auto v = header(req, http::field::if_none_match);
    if (!v) return Cond::none;
    return *v == "*" ? Cond::no : Cond::yes;
}

Cond checkIfModifiedSince(const HttpRequest& req, FileTime modTime) {
    if (!isGetOrHead(req)) return Cond::none;
    auto v = header(req, http::field::if_modified_since);
    FileTime t;
    if (!v || isZeroTime(modTime) || !parseHttpDate(*v, t)) return Cond::none;
    return toSeconds(modTime) <= t ? Cond::no : Cond::yes;
}

// A date in If-Range must equal the file's time exactly; an entity tag never matches.
Cond checkIfRange(const HttpRequest& req, FileTime modTime) {
    auto v = header(req, http::field::if_range);
    if (!v) return Cond::none;
    FileTime t;
    if (v->starts_with('"') || v->starts_with("W/") || isZeroTime(modTime) || !parseHttpDate(*v, t)) return Cond::no;
    return toSeconds(modTime) == t ? Cond::yes : Cond::no;
}

struct ByteRange {
    std::int64_t start;
    std::int64_t length;
    std::string contentRange(std::int64_t size) const {
        return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
               std::to_string(size);
    }
};

enum class RangeResult { whole, ranges, invalid, noOverlap };

bool parseCount(std::string_view s, std::int64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && out >= 0 && std::isdigit(static_cast<unsigned char>(s[0]));
}

RangeResult parseRange(std::string_view header, std::int64_t size, std::vector<ByteRange>& out) {
    auto eq = header.find('=');
    if (eq == std::string_view::npos) return RangeResult::invalid;
    // an unknown unit is ignored
    if (!boost::beast::iequals(trim(header.substr(0, eq)), "bytes")) return RangeResult::whole;
    bool noOverlap = false;
    for (std::string_view spec : base::split(header.substr(eq + 1), ',')) {
        spec = trim(spec);
        if (spec.empty()) continue;
        auto dash = spec.find('-');
        if (dash == std::string_view::npos) return RangeResult::invalid;
        std::string_view first = trim(spec.substr(0, dash)), last = trim(spec.substr(dash + 1));
        ByteRange r{};
        if (first.empty()) {
            std::int64_t suffix;
            if (!parseCount(last, suffix)) return RangeResult::invalid;
            if (suffix == 0 || size == 0) {
                noOverlap = true;
                continue;
            }
            r.start = size - std::min(suffix, size);
            r.length = size - r.start;
        } else {
            if (!parseCount(first, r.start)) return RangeResult::invalid;
            std::int64_t end = size - 1;
            if (!last.empty()) {
                if (!parseCount(last, end) || end < r.start) return RangeResult::invalid;
                end = std::min(end, size - 1);
            }
            if (r.start >= size) {
                noOverlap = true;
                continue;
            }
            r.length = end - r.start + 1;
        }
        out.push_back(r);
    }
    if (out.empty()) return noOverlap ? RangeResult::noOverlap : RangeResult::invalid;
    return RangeResult::ranges;
}

Result<std::string> readRange(File& f, std::int64_t start, std::int64_t length) {
    if (Error err = f.seek(start)) return {{}, err};
    auto [data, err] = f.read(static_cast<std::size_t>(length));
    if (err) return {{}, err};
    // the file shrank since it was examined
    if (static_cast<std::int64_t>(data.size()) != length) return {{}, Error::make("short read")};
    return {std::move(data), {}};
}

HttpResponse serveContent(Reply& reply, const HttpRequest& req, File& f, const FileInfo& info) {
    HttpResponse& res = reply.res();
    if (!isZeroTime(info.modTime)) res.set(http::field::last_modified, httpDate(info.modTime));

    Cond c = checkIfMatch(req);
    if (c == Cond::none) c = checkIfUnmodifiedSince(req, info.modTime);
    if (c == Cond::no) return reply.status(http::status::precondition_failed);
    switch (checkIfNoneMatch(req)) {
        case Cond::no:
            if (isGetOrHead(req)) return reply.notModified();
            return reply.status(http::status::precondition_failed);
        case Cond::none:
            if (checkIfModifiedSince(req, info.modTime) == Cond::no) return reply.notModified();
            break;
        case Cond::yes: break;
    }
    std::string_view rangeHeader;
    if (auto v = header(req, http::field::range); v && checkIfRange(req, info.modTime) != Cond::no) rangeHeader = *v;

    const std::int64_t size = info.size;
    std::string type = contentTypeByExtension(info.name);
    if (type.empty()) {
        auto [head, err] = readRange(f, 0, std::min<std::int64_t>(size, 512));
        if (err) return reply.fail(err);
        type = sniffContentType(head);
    }
    res.set(http::field::content_type, type);
    res.set(http::field::accept_ranges, "bytes");

    std::vector<ByteRange> ranges;
    RangeResult rr = rangeHeader.empty() ? RangeResult::whole : parseRange(rangeHeader, size, ranges);
    if (rr == RangeResult::noOverlap && size == 0) rr = RangeResult::whole;  // a Range on an empty file
    if (rr == RangeResult::noOverlap || rr == RangeResult::invalid) {
        HttpResponse out = reply.error(http::status::range_not_satisfiable);
        out.set(http::field::content_range, "bytes */" + std::to_string(size));
        return out;
    }
    std::int64_t sum = 0;
    for (const ByteRange& r : ranges) sum += r.length;
    if (sum > size) ranges.clear();  // overlapping ranges larger than the file: send it whole

    const bool head = req.method() == http::verb::head;
    if (ranges.size() == 1) {
        const ByteRange& r = ranges.front();
        res.result(http::status::partial_content);
        res.set(http::field::content_range, r.contentRange(size));
        if (head) return reply.body({}, r.length);
        auto [data, err] = readRange(f, r.start, r.length);
        if (err) return reply.fail(err);
        return reply.body(std::move(data));
    }
    if (ranges.size() > 1) {
        std::mt19937_64 rng(std::random_device{}());
        char boundary[33];
        std::snprintf(boundary, sizeof boundary, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                      static_cast<unsigned long long>(rng()));
        std::string body;
        for (const ByteRange& r : ranges) {
            body += (body.empty() ? "--" : "\r\n--") + std::string(boundary) + "\r\nContent-Range: " +
                    r.contentRange(size) + "\r\nContent-Type: " + type + "\r\n\r\n";
            if (head) continue;
            auto [data, err] = readRange(f, r.start, r.length);
            if (err) return reply.fail(err);
            body += data;
        }
        body += "\r\n--" + std::string(boundary) + "--\r\n";
        res.result(http::status::partial_content);
        res.set(http::field::content_type, "multipart/byteranges; boundary=" + std::string(boundary));
        if (head) {
            std::int64_t total = static_cast<std::int64_t>(body.size()) + sum;
            return reply.body({}, total);
        }
        return reply.body(std::move(body));
    }
    res.result(http::status::ok);
    if (head) return reply.body({}, size);
    auto [data, err] = readRange(f, 0, size);
    if (err) return reply.fail(err);
    return reply.body(std::move(data));
}

HttpResponse listDirectory(Reply& reply, File& dir) {
    auto [entries, err] = dir.readdir(-1);
    if (err) return reply.fail(err);
    std::sort(entries.begin(), entries.end(), [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
    std::string html = "<!doctype html>\n<meta charset=\"utf-8\">\n<pre>\n";
    for (const FileInfo& e : entries) {
        std::string name = e.name + (e.dir ? "/" : "");
        // "./" keeps a name with a colon from reading as a scheme
        std::string href = encodePath(name);
        if (href.find(':') != std::string::npos) href = "./" + href;
        html += "<a href=\"" + escapeHtml(href) + "\">" + escapeHtml(name) + "</a>\n";
    }
    html += "</pre>\n";
    reply.res().result(http::status::ok);
    reply.res().set(http::field::content_type, "text/html; charset=utf-8");
    return reply.body(std::move(html));
}

}  // namespace

std::pair<std::size_t, std::size_t> readdirWindow(std::size_t total, std::size_t& read, int count) {
    if (count <= 0) return {0, total};
    std::size_t first = std::min(read, total);
    read = std::min(total, first + static_cast<std::size_t>(count));
    return {first, read};
}

std::string httpDate(FileTime t) {
    auto day = ch::floor<ch::days>(t);
    ch::year_month_day ymd{day};
    ch::hh_mm_ss hms{ch::floor<ch::seconds>(t - day)};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", dayNames[ch::weekday{day}.c_encoding()],
                  static_cast<unsigned>(ymd.day()), monthNames[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return buf;
}

bool parseHttpDate(std::string_view text, FileTime& out) {
    std::string s(trim(text));
    char wday[16] = {}, mon[4] = {};
    int d = 0, y = 0, h = 0, mi = 0, sec = 0, n = 0;
    bool ok = (std::sscanf(s.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", wday, &d, mon, &y, &h, &mi,
                           &sec, &n) == 7 && n == static_cast<int>(s.size()));
    if (!ok) {
        n = 0;
        ok = std::sscanf(s.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", wday, &d, mon, &y, &h, &mi,
                         &sec, &n) == 7 &&
             n == static_cast<int>(s.size());
        if (ok) y += y < 69 ? 2000 : 1900;
    }
    if (!ok) {
        n = 0;
        ok = std::sscanf(s.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", wday, mon, &d, &h, &mi, &sec, &y,
                         &n) == 7 &&
             n == static_cast<int>(s.size());
    }
    if (!ok || h > 23 || mi > 59 || sec > 60) return false;
    auto m = std::find_if(monthNames.begin(), monthNames.end(), [&](const char* name) { return boost::beast::iequals(name, mon); });
    if (m == monthNames.end() || d < 1) return false;
    ch::year_month_day ymd{ch::year{y}, ch::month{static_cast<unsigned>(m - monthNames.begin() + 1)},
                           ch::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return false;
    out = ch::sys_days{ymd} + ch::hours{h} + ch::minutes{mi} + ch::seconds{sec};
    return true;
}

HttpResponse serveFile(FileSystem& fs, const HttpRequest& req) {
    Reply reply(req);
    if (!isGetOrHead(req)) {
        reply.res().set(http::field::allow, "GET, HEAD");
        return reply.error(http::status::method_not_allowed);
    }
    std::string_view target(req.target().data(), req.target().size());
    target = target.substr(0, target.find('?'));
    auto decoded = base::percentDecode(target);
    if (!decoded || decoded->find('\0') != std::string::npos) return reply.error(http::status::bad_request);
    std::string url = std::move(*decoded);
    if (!url.starts_with('/')) url.insert(url.begin(), '/');
    const std::string name = base::cleanPath(url, base::TrailingSlash::drop);

    // a folder's index is served as the folder itself
    if (url.ends_with("/index.html")) return reply.redirect(name.substr(0, name.size() - std::strlen("index.html")));

    auto [f, err] = fs.open(name);
    if (err) return reply.fail(err);
    auto [info, statErr] = f->stat();
    if (statErr) return reply.fail(statErr);

    if (info.dir && !url.ends_with('/')) return reply.redirect(name == "/" ? "/" : name + "/");
    if (!info.dir && url.ends_with('/')) return reply.redirect(name);

    if (info.dir) {
        auto [index, indexErr] = fs.open(name == "/" ? "/index.html" : name + "/index.html");
        if (!indexErr) {
            auto [indexInfo, e] = index->stat();
            if (!e && !indexInfo.dir) return serveContent(reply, req, *index, indexInfo);
        }
        if (checkIfModifiedSince(req, info.modTime) == Cond::no) return reply.notModified();
        if (!isZeroTime(info.modTime)) reply.res().set(http::field::last_modified, httpDate(info.modTime));
        return listDirectory(reply, *f);
    }
    return serveContent(reply, req, *f, info);
}
