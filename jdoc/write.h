#pragma once
#include <string>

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

}  // namespace jdoc
