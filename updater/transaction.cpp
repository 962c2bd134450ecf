#include "updater/transaction.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "base/path.h"
#include "jdoc/container.h"
#include "platform/files.h"
#include "updater/diag.h"
#include "updater/settings.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

// Journal states: the staging folder holds the unfinished new installation,
// or (after the exchange) the old one.
constexpr const char* kStaged = "staged";
constexpr const char* kSwapped = "swapped";
// The file possible() makes beside the journal to learn whether it may.
constexpr const char* probeSuffix = ".probe";

Error fsError(const std::string& what, const std::error_code& ec) { return Error::make(what + ": " + ec.message()); }

bool kept(const std::string& name) {
    return std::find(std::begin(kKeptNames), std::end(kKeptNames), name) != std::end(kKeptNames);
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Links what from holds and to lacks; a package's file is never replaced,
// except by a kept name of the installation (top level only).
Error carry(const fs::path& from, const fs::path& to, const std::string& self, bool top) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& src = it->path();
        fs::path dst = to / src.filename();
        if (top && kept(base::utf8Of(src.filename())) && present(dst)) fs::remove_all(dst, ec);
        if (ec) return fsError("remove " + base::utf8Of(dst), ec);
        fs::file_status st = fs::symlink_status(src, ec);
        if (ec) return fsError(base::utf8Of(src), ec);
        if (fs::is_directory(st)) {
            if (!present(dst)) fs::create_directory(dst, src, ec);
            if (ec) return fsError("create " + base::utf8Of(dst), ec);
            if (!fs::is_directory(fs::symlink_status(dst, ec))) continue;  // the package put a file there
            if (Error err = carry(src, dst, self, false)) return err;
        } else if (!present(dst)) {
            if (fs::is_symlink(st)) fs::copy_symlink(src, dst, ec);
            else if (top && base::utf8Of(src.filename()) == self) fs::copy_file(src, dst, ec);
            else fs::create_hard_link(src, dst, ec);
            if (ec) return fsError("link " + base::utf8Of(dst), ec);
        }
    }
    if (ec) return fsError("read " + base::utf8Of(from), ec);
    return {};
}

}  // namespace

Transaction::Transaction(const std::string& root) : root_(root) {
    fs::path r = fs::absolute(base::fsPath(root)).lexically_normal();
    if (!r.has_filename()) r = r.parent_path();
    const std::string name = base::utf8Of(r.filename());
    staging_ = base::utf8Of(r.parent_path() / base::fsPath("." + name + ".new"));
    journal_ = base::utf8Of(r.parent_path() / base::fsPath("." + name + ".update"));
}

Error Transaction::writeJournal(const std::string& state) {
    auto doc = jdoc::New();
    doc.Set(state, {"state"});
    doc.Set(staging_, {"staging"});
    return writeWhole(journal_, doc.Bytes());
}

void Transaction::finish() {
    std::error_code ec;
    fs::remove_all(base::fsPath(staging_), ec);
    if (ec) diag("remove {} error {}", staging_, ec.message());
    else fs::remove(base::fsPath(journal_), ec);
}

Error Transaction::recover() {
    // what a cut-off writeJournal or possible() leaves beside the journal
    std::error_code ec;
    for (const char* leftover : {kWholeTemp, probeSuffix}) fs::remove(base::fsPath(journal_ + leftover), ec);
    if (!present(base::fsPath(journal_))) return {};
    auto [text, err] = readFile(journal_);
    if (err) return err;
    auto [doc, perr] = jdoc::ParseJSON(text);
    auto [state, serr] = doc.GetString({"state"});
    // a journal cut off while it was written is the one before it: nothing swapped yet
    if (perr || serr) state = kStaged;
    if (state == kSwapped)
        diag("finishing an interrupted update: removing the old files in {}", staging_);
    else
        diag("undoing an interrupted update: removing the new files in {}", staging_);
    finish();
    return {};
}

Error Transaction::possible() const {
    std::string probe = journal_ + probeSuffix;
    auto [file, err] = platform::createNew(probe);
    if (err) return Error::make("cannot write beside the installation: " + err.text());
    file.close();
    std::error_code ec;
    fs::remove(base::fsPath(probe), ec);
    return {};
}

Error Transaction::begin() {
    if (Error err = recover()) return err;
    // a folder of that name that no journal claims is not ours to remove
    if (present(base::fsPath(staging_))) return Error::make("in the way of the update: " + staging_);
    if (Error err = writeJournal(kStaged)) return err;
    std::error_code ec;
    fs::create_directory(base::fsPath(staging_), base::fsPath(root_), ec);
    if (ec) {
        fs::remove(base::fsPath(journal_), ec);
        return fsError("create " + staging_, ec);
    }
    return {};
}

Error Transaction::carryOver(const std::string& self) {
    return carry(base::fsPath(root_), base::fsPath(staging_), self, true);
}

Error Transaction::commit() {
    if (Error err = platform::exchange(staging_, root_)) return err;
    // a failure from here on leaves only the old files behind, which the next start removes
    if (Error err = writeJournal(kSwapped)) diag("journal error {}", err.text());
    finish();
    return {};
}

void Transaction::abandon() { finish(); }

}  // namespace updater
