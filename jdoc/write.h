#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "jdoc/value.h"

// The JSON writer behind Bytes, BytesIndent and EncodeJSON: a pure function of
// the value and the options, for jdoc itself; any thread, on its own value.

namespace jdoc::detail {

struct WriteOptions {
    bool escapeHTML = true;
    bool indented = false;
    std::string_view prefix;
    std::string_view indent;
};

// The JSON text of v, or the reason it cannot be written.
Result<std::string> Write(const Value& v, const WriteOptions& opts);

}  // namespace jdoc::detail

namespace jdoc {

// Appends the JSON text of v to out, as Bytes writes it; for writers of a
// document of their own around values, such as rows streamed into a reply.
Error AppendJSON(std::string& out, const Value& v);

// JSON text written piece by piece, each piece as Bytes writes it, for
// writers that make their document from values of their own (rows read from
// a database) and would not build a Value for each. One thread, its own text.
class TextWriter {
public:
    // Writes on at the end of start.
    explicit TextWriter(std::string start = {});
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // As it stands: punctuation, or text this writer made before.
    void raw(std::string_view s);
    // A JSON string.
    void text(std::string_view s);
    // A JSON string of the bytes in Base64.
    void base64(std::string_view bytes);
    // A number; a non-finite one is refused and nothing is written.
    Error number(double d);
    // A whole value; on an error some of it may have been written.
    Error value(const Value& v);
    // Bytes written so far, start included.
    std::size_t size() const;
    // The text so far; valid until the next write.
    std::string_view view() const;
    // Empties the text and keeps its room, for a writer that makes many small texts.
    void clear();
    // The text; the writer is empty after it.
    std::string take();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace jdoc
