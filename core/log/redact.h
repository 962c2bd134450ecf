#pragma once
// Forms of outside texts fit for the log. Any thread.
//
//   log.Infof("Write to Channel on {} {}", i, logger::Redacted(code));   // "57 bytes #1f2e3d4c"
//   log.Infof("incoming request {} from {} ", logger::Clipped(target), addr);
#include <cstddef>
#include <string>
#include <string_view>

namespace logger {

// Personal data (a scanned code) as its length and a short digest: enough to
// follow one scan through the log, not to read it.
std::string Redacted(std::string_view text);

// The longest outside text a line carries whole.
inline constexpr std::size_t maxLoggedText = 256;

// text, or its first maxLoggedText bytes followed by how many were left out.
std::string Clipped(std::string_view text);

}  // namespace logger
