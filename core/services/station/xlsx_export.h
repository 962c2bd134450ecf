#pragma once
// The spreadsheet of one meeting for its organisers: ./export/<nanoseconds>.xlsx
// with a sheet of the signs (name, unit, phone, sign-in, sign-off, the times as
// the station stored them, in local time) and a sheet of the totals and the
// count per unit. The file is written under a temporary name in the export
// folder and renamed when complete, so the final name never holds a partial
// file; file and folder are their user's only. Stateless: any thread may call
// it, the database record serialises its own statements.
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "jdoc/container.h"

namespace core {

struct DB;

// Fixed refusals; the page tells them apart by their text.
extern const Error ErrNoSigns;          // "no signs to export"
extern const Error ErrMeetingRemoved;   // "meeting not found"

// Writes the spreadsheet of meeting under root/export and returns its absolute
// path. readRows gives the meeting's signs as rows of the signs table.
Result<std::string> ExportXlsx(DB& db, std::int64_t meeting, const std::string& root,
                               const std::function<Result<jdoc::Container>()>& readRows);

}  // namespace core
