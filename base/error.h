#pragma once
// Errors as values, shared by every library of the project: an operation
// returns its result together with an Error (empty when none). An Error is an
// immutable, shared text, so copies are cheap and any thread may read them.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

// An error value; empty when there is none. Fixed errors are made once and
// compared by identity, so two errors with the same text are still different.
class Error {
public:
    Error() = default;
    static Error make(std::string text) { return Error(std::make_shared<const std::string>(std::move(text))); }

    explicit operator bool() const { return text_ != nullptr; }
    const std::string& text() const {
        static const std::string none;
        return text_ ? *text_ : none;
    }
    bool operator==(const Error& other) const { return text_ == other.text_; }

private:
    explicit Error(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
    std::shared_ptr<const std::string> text_;
};

// A result together with its error: auto [value, err] = op();
template <class T>
struct Result {
    T value{};
    Error err;
};

// Raised by the Must forms; connection handlers catch it.
struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
