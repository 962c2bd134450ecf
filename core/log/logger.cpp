/*
 * Builds log lines and passes them to the current output. The level forms in the header check the
 * level and call Output, which formats the line on the calling thread and takes lock_ only to
 * write it. Init chooses the console or a LoggerWriter over several streams; until an output is
 * set, lines are dropped.
 */
#include "core/log/logger.h"

#include "platform/local_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace logger {

// The local static is made at the first call, so static initialisers in other source files can
// call this whatever order they run in.
Logger& sharedLogger() {
    static Logger* shared = new Logger();
    return *shared;
}

std::string_view String(LogLevel level) {
    switch (level) {
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Fatal: return "FATAL";
    }
    return "NONE";
}

namespace {

class ConsoleWriter : public Writer {
public:
    Result<std::size_t> Write(std::string_view bytes) override {
        std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        // Flushed at each write because a FATAL line is followed by std::_Exit, which may leave
        // stdio buffers unwritten.
        if (n != bytes.size() || std::fflush(stdout) != 0) return {n, Error::make("write /dev/stdout: failed")};
        return {n, {}};
    }
};

}  // namespace

// The shared_ptr itself is on the heap and never freed, so the console writer outlives static
// destruction.
std::shared_ptr<Writer> Console() {
    static const auto* console = new std::shared_ptr<Writer>(std::make_shared<ConsoleWriter>());
    return *console;
}

Result<std::size_t> LoggerWriter::Write(std::string_view bytes) {
    for (auto& w : Writers) {
        auto r = w->Write(bytes);
        if (r.err) return r;
    }
    return {bytes.size(), {}};
}

std::shared_ptr<LoggerWriter> NewWriter(std::vector<std::shared_ptr<Writer>> writers) {
    return std::make_shared<LoggerWriter>(std::move(writers));
}

void Logger::SetOutput(std::shared_ptr<Writer> out) {
    std::lock_guard g(lock_);
    out_ = std::move(out);
}

// Time and text are made before the lock is taken, so two threads' lines may land in a different
// order than their times.
void Logger::Output(LogLevel level, const std::source_location& where, std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm tm = platform::localTime(now);
    std::string file = std::filesystem::path(where.file_name()).filename().string();
    std::string line = fmt::format("[{}] {:04}/{:02}/{:02} {:02}:{:02}:{:02} {}:{}: {}", String(level),
                                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                   file, where.line(), message);
    // Println messages already end in a newline, Printf ones usually do not; either way the line
    // ends in one.
    if (line.empty() || line.back() != '\n') line += '\n';
    {
        // lock_ is not recursive, so a Writer must not log through this same logger from its
        // Write.
        std::lock_guard g(lock_);
        if (out_) out_->Write(line);
    }
    // No destructors or exit handlers run. Fatal is the highest level, so no named level set
    // through SetLevel filters it out.
    if (level == LogLevel::Fatal) std::_Exit(1);
}

// printf-style verbs over texts: every %<flags><verb> takes the next
// argument's text, %% is a percent sign; a missing argument reads
// %!v(MISSING) and spare ones are appended, so no format can misbehave.
std::string Logger::runtimeFormat(std::string_view format, const std::vector<std::string>& args) const {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A percent sign that ends the text is copied as it stands.
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Flags, width and precision are skipped, not applied: "%05d" with the argument text "42"
        // gives "42".
        std::size_t j = i + 1;
        while (j < format.size() && std::string_view("+-# 0123456789.").find(format[j]) != std::string_view::npos) ++j;
        // The text ended before a verb came, so the rest is copied unchanged and uses no argument.
        if (j == format.size()) {
            out += format.substr(i);
            break;
        }
        if (next < args.size()) {
            out += args[next++];
        } else {
            out += fmt::format("%!{}(MISSING)", format[j]);
        }
        i = j;
    }
    if (next < args.size()) {
        // "a %s" with the texts b and c gives "a b%!(EXTRA c)".
        out += "%!(EXTRA";
        for (; next < args.size(); ++next) out += ' ' + args[next];
        out += ')';
    }
    return out;
}

void Init(LogLevel level, std::vector<std::shared_ptr<Writer>> writers) {
    log.SetLevel(level);
    if (writers.empty()) {
        log.SetOutput(Console());
    } else {
        log.SetOutput(NewWriter(std::move(writers)));
    }
}

}  // namespace logger
