/*
 * Turns the sign rows of one meeting into a workbook that gets its final name only once complete.
 * ExportXlsx looks the meeting up, gets the rows from the caller's callback, has writeBook fill a
 * temporary file, looks the meeting up again and renames. writeBook makes both sheets in one pass
 * over the rows, counting as it writes. Once the temporary file exists, each failure goes through
 * one lambda that removes it.
 */
#include "core/services/station/xlsx_export.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "base/path.h"
#include "core/server/ws_conn.h"
#include "core/services/database/db.h"
#include "platform/files.h"

namespace core {

const Error ErrNoSigns = Error::make("no signs to export");
const Error ErrMeetingRemoved = Error::make("meeting not found");

namespace {

// Columns of the sign sheet, as the station page shows them.
const char* const signHeaders[] = {"姓名", "单位", "手机", "签入", "签出"};
// Runs parallel to signHeaders; writeBook tries the entries from index 3 on as times, so a change
// of order must reach all three places.
const char* const signColumns[] = {"name", "tenant", "phone", "sign_in", "sign_off"};

// in counts the signs without a sign-off, so in + off equals total: five signs of which two are
// signed off give 5, 3 and 2.
struct Counts {
    int total = 0, in = 0, off = 0;
    std::map<std::string, int> perUnit;
};

// A stored time (local wall clock written as RFC 3339) as a spreadsheet date.
bool wallClock(const std::string& text, lxw_datetime& t) {
    int y, mo, d, h, mi, s;
    // Reading stops after the seconds, so a fraction or zone offset is ignored and the clock time
    // is kept unconverted: 2024-03-05T09:07:30+08:00 gives 09:07:30.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return false;
    t = {y, mo, d, h, mi, static_cast<double>(s)};
    return true;
}

std::string text(const jdoc::Container& row, const char* key) {
    auto v = row.Search({key}).Data();
    if (v.kind() == jdoc::Kind::Null) return {};
    return v.kind() == jdoc::Kind::String ? v.Text() : row.Search({key}).Bytes();
}

Error writeError(const std::string& path, lxw_error err, int sysErr) {
    if (platform::isDiskFull(sysErr))
        return Error::make("disk full: " + path + ": " + std::strerror(sysErr));
    std::string why = lxw_strerror(err);
    if (sysErr) why += std::string(" (") + std::strerror(sysErr) + ")";
    return Error::make("write " + path + ": " + why);
}

// Writes the workbook to path; strings are always string cells, so a value
// that looks like a formula stays text.
Error writeBook(const std::string& path, const std::string& meetingName, const std::vector<jdoc::Container>& rows) {
    lxw_workbook_options options{};
    // In this mode a row is closed once a later one is begun, so both sheets must be filled from
    // the top down.
    options.constant_memory = LXW_TRUE;  // rows go to disk as they are written,
    // Needs a name of its own: options.tmpdir is a bare pointer, and workbook_new_opt reads it
    // after this statement has ended.
    std::string tmpdir = base::utf8Of(base::fsPath(path).parent_path());
    options.tmpdir = tmpdir.data();      // beside the file, so a full disk shows when the book is packed
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    if (!book) return Error::make("write " + path + ": " + std::strerror(errno));
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* when = workbook_add_format(book);
    format_set_num_format(when, "yyyy-mm-dd hh:mm:ss");

    // Only the first failure is kept, and writing goes on after it, because the book must reach
    // workbook_close to be freed.
    lxw_error err = LXW_NO_ERROR;
    auto keep = [&](lxw_error e) {
        if (!err) err = e;
    };
    lxw_worksheet* signs = workbook_add_worksheet(book, "签到名单");
    worksheet_set_column(signs, 0, 2, 18, nullptr);
    worksheet_set_column(signs, 3, 4, 20, nullptr);
    for (lxw_col_t c = 0; c < 5; ++c) keep(worksheet_write_string(signs, 0, c, signHeaders[c], bold));
    Counts counts;
    lxw_row_t r = 1;
    for (auto& row : rows) {
        for (lxw_col_t c = 0; c < 5; ++c) {
            auto value = text(row, signColumns[c]);
            lxw_datetime t;
            if (c >= 3 && wallClock(value, t))
                keep(worksheet_write_datetime(signs, r, c, &t, when));
            else if (!value.empty())
                keep(worksheet_write_string(signs, r, c, value.c_str(), nullptr));
        }
        ++counts.total;
        ++(row.Search({"sign_off"}).Data().kind() == jdoc::Kind::Null ? counts.in : counts.off);
        ++counts.perUnit[text(row, "tenant")];
        ++r;
    }

    lxw_worksheet* totals = workbook_add_worksheet(book, "统计");
    worksheet_set_column(totals, 0, 0, 24, nullptr);
    keep(worksheet_write_string(totals, 0, 0, "会议", bold));
    keep(worksheet_write_string(totals, 0, 1, meetingName.c_str(), nullptr));
    const std::pair<const char*, int> figures[] = {{"合计", counts.total}, {"签入", counts.in}, {"签出", counts.off}};
    r = 1;
    for (auto& [label, n] : figures) {
        keep(worksheet_write_string(totals, r, 0, label, bold));
        keep(worksheet_write_number(totals, r++, 1, n, nullptr));
    }
    std::vector<std::pair<std::string, int>> units(counts.perUnit.begin(), counts.perUnit.end());
    // The map hands the units over in name order, and the stable sort keeps that order among equal
    // counts: A 2, B 5, C 2 becomes B, A, C.
    std::stable_sort(units.begin(), units.end(), [](auto& a, auto& b) { return a.second > b.second; });
    // The figures fill rows 1 to 3 and leave r at 4; this step keeps row 4 blank, so the heading
    // lands in row 5 and the units start at row 6, counted from zero.
    ++r;
    keep(worksheet_write_string(totals, r, 0, "单位", bold));
    keep(worksheet_write_string(totals, r++, 1, "人数", bold));
    for (auto& [unit, n] : units) {
        if (!unit.empty()) keep(worksheet_write_string(totals, r, 0, unit.c_str(), nullptr));
        keep(worksheet_write_number(totals, r++, 1, n, nullptr));
    }

    // Cleared so that an older errno isn't blamed on the close, and copied right after it, before
    // the string work below can change it.
    errno = 0;
    lxw_error closed = workbook_close(book);  // frees the book whatever happens
    int sysErr = errno;
    if (err) return Error::make("write " + path + ": " + lxw_strerror(err));
    if (closed) return writeError(path, closed, sysErr);
    return {};
}

Result<std::string> meetingName(DB& db, std::int64_t meeting) {
    auto [rows, err] = db.QueryParam("SELECT name FROM meetings WHERE id = ?", {meeting});
    if (err) return {{}, err};
    auto name = rows.Index(0).GetString({"name"});
    // No row for the id makes the read of the name fail, which becomes this refusal; a failed
    // query keeps its own error.
    if (name.err) return {{}, ErrMeetingRemoved};
    return {name.value, {}};
}

}  // namespace

Result<std::string> ExportXlsx(DB& db, std::int64_t meeting, const std::string& root,
                               const std::function<Result<jdoc::Container>()>& readRows) {
    auto [name, nerr] = meetingName(db, meeting);
    if (nerr) return {{}, nerr};
    auto [rows, rerr] = readRows();
    if (rerr) return {{}, rerr};
    auto [list, lerr] = rows.Children();
    if (lerr) return {{}, lerr};
    if (list.empty()) return {{}, ErrNoSigns};

    if (auto err = platform::makeFoldersBelow(root, {"export"}, 0700)) return {{}, err};
    const std::string folder = root + "/export";
    auto [temp, terr] = platform::createTemp(folder, ".xlsx-");
    if (terr) return {{}, terr};
    temp.file.close();  // the writer reopens it by name, keeping its mode
    // The error_code overload keeps a failed removal from throwing, and the error that led here is
    // returned either way.
    auto fail = [&](Error e) -> Result<std::string> {
        std::error_code ec;
        std::filesystem::remove(base::fsPath(temp.path), ec);
        return {{}, e};
    };
    if (auto err = writeBook(temp.path, name, list)) return fail(err);
    // a meeting removed while its file was written gets no file
    if (auto [again, aerr] = meetingName(db, meeting); aerr) return fail(aerr);
    const std::string path = folder + "/" + service::NewFrameId() + ".xlsx";
    std::error_code ec;
    std::filesystem::rename(base::fsPath(temp.path), base::fsPath(path), ec);
    if (ec) return fail(Error::make("write " + path + ": " + ec.message()));
    return {path, {}};
}

}  // namespace core
