#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"

// The core's one levelled log. Lines read
//   [LEVEL] 2018/06/04 10:20:30 file.cpp:57: message
// with the caller's source file base name and line. Messages are {fmt} format
// strings: log.Infof("incoming request {} from {} ", uri, addr).
// Any thread may log: the level is atomic, and lock_ guards out_, so each line
// reaches the output whole. The shared logger owns its output stream.

// An error prints its text (the %s and %v of the system's log texts).
template <>
struct fmt::formatter<Error> : fmt::formatter<std::string_view> {
    auto format(const Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text(), ctx);
    }
};

namespace logger {

enum class LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

// "TRACE" ... "FATAL"; "NONE" for any other value.
std::string_view String(LogLevel level);

// An output stream of finished lines.
class Writer {
public:
    virtual ~Writer() = default;
    // The bytes written and the error of the stream, if any.
    virtual Result<std::size_t> Write(std::string_view bytes) = 0;
};

// Standard output.
std::shared_ptr<Writer> Console();

// Writes the same bytes to each stream in order; the first stream that fails
// ends the call with its count and error.
class LoggerWriter : public Writer {
public:
    explicit LoggerWriter(std::vector<std::shared_ptr<Writer>> writers) : Writers(std::move(writers)) {}
    Result<std::size_t> Write(std::string_view bytes) override;
    std::vector<std::shared_ptr<Writer>> Writers;
};
std::shared_ptr<LoggerWriter> NewWriter(std::vector<std::shared_ptr<Writer>> writers);

// A format string together with the position of the code that wrote it.
template <class... Args>
struct At {
    template <class S>
    consteval At(const S& text, std::source_location where = std::source_location::current())
        : format(text), loc(where) {}
    fmt::format_string<Args...> format;
    std::source_location loc;
};

// The first argument of a Println form together with the caller's position.
struct First {
    template <class T>
    First(const T& value, std::source_location where = std::source_location::current())
        : text(fmt::format("{}", value)), loc(where) {}
    std::string text;
    std::source_location loc;
};

class Logger {
public:
    Logger() = default;
    Logger(LogLevel level, std::shared_ptr<Writer> out) : level_(static_cast<int>(level)), out_(std::move(out)) {}
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    int CurrentLevel() const { return level_.load(std::memory_order_relaxed); }
    void SetLevel(LogLevel level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }
    bool Enabled(LogLevel level) const { return static_cast<int>(level) >= CurrentLevel(); }
    // Replaces the output; lines in flight finish on the old one.
    void SetOutput(std::shared_ptr<Writer> out);

    // One finished message at a level from a source position; FATAL then
    // ends the process with status 1.
    void Output(LogLevel level, const std::source_location& where, std::string_view message);

    template <class... Args>
    void Printf(LogLevel level, At<std::type_identity_t<Args>...> f, Args&&... args) {
        if (Enabled(level)) Output(level, f.loc, fmt::format(f.format, std::forward<Args>(args)...));
    }
    // A runtime format text of the printf kind (%s, %d, ...), as the shell
    // hands over through coreLog; a text that does not fit its arguments is
    // written as it stands, followed by the arguments.
    template <class... Args>
    void PrintfRuntime(LogLevel level, const std::source_location& where, std::string_view format,
                       const Args&... args);
    // The arguments in their default text form, one blank between each two.
    template <class... Args>
    void Println(LogLevel level, First first, const Args&... rest) {
        if (!Enabled(level)) return;
        std::string line = std::move(first.text);
        ((line += ' ', line += fmt::format("{}", rest)), ...);
        line += '\n';
        Output(level, first.loc, line);
    }

#define LOGGER_LEVEL_FORMS(Name, Level)                                                  \
    template <class... Args>                                                             \
    void Name##f(At<std::type_identity_t<Args>...> f, Args&&... args) {                  \
        Printf<Args...>(LogLevel::Level, f, std::forward<Args>(args)...);                \
    }                                                                                    \
    template <class... Args>                                                             \
    void Name##ln(First first, const Args&... rest) {                                    \
        Println(LogLevel::Level, std::move(first), rest...);                             \
    }
    LOGGER_LEVEL_FORMS(Trace, Trace)
    LOGGER_LEVEL_FORMS(Debug, Debug)
    LOGGER_LEVEL_FORMS(Info, Info)
    LOGGER_LEVEL_FORMS(Warn, Warn)
    LOGGER_LEVEL_FORMS(Error, Error)
    LOGGER_LEVEL_FORMS(Fatal, Fatal)
#undef LOGGER_LEVEL_FORMS

private:
    std::string runtimeFormat(std::string_view format, const std::vector<std::string>& args) const;

    std::atomic<int> level_{0};
    std::mutex lock_;  // one whole line per write
    std::shared_ptr<Writer> out_;
};

template <class... Args>
void Logger::PrintfRuntime(LogLevel level, const std::source_location& where, std::string_view format,
                           const Args&... args) {
    if (Enabled(level)) Output(level, where, runtimeFormat(format, {fmt::format("{}", args)...}));
}

// The shared instance of every core module. It is never destroyed: the
// core's tasks may still log while the process exits.
Logger& sharedLogger();
inline Logger& log = sharedLogger();

// Sets the shared logger up: level, and its output: the console when no
// stream is given, else the streams in the order given.
void Init(LogLevel level, std::vector<std::shared_ptr<Writer>> writers = {});

}  // namespace logger

namespace core {

// The shared logger, as the core's modules name it.
inline logger::Logger& log = logger::log;

}  // namespace core
