/*
 * Keeps a log file that is rotated by size. NewRotateWriter makes the path absolute, has Rotate
 * open the file and starts a detached thread that calls Rotate again at intervals, while log lines
 * arrive through Write. Both take lock_, so no line is written between closing the file and
 * opening the next. The thread shares the writer, and a CheckTask carries the cancel flag to it.
 */
#include "core/log/rotate_writer.h"

#include "base/path.h"
#include "platform/files.h"
#include "platform/local_time.h"

#include <condition_variable>
#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <vector>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace logger {

namespace {

Error errorOf(const std::string& op, const std::string& path, const std::error_code& ec) {
    return Error::make(op + " " + path + ": " + ec.message());
}

// Reads errno, so it must follow the failed call directly.
Error errnoError(const std::string& op, const std::string& path) {
    return errorOf(op, path, std::error_code(errno, std::generic_category()));
}

// Removes the oldest files that rotation moved aside from path, beyond the
// newest maxRotatedFiles. Their names sort by the time they were moved.
void prune(const fs::path& path) {
    const std::string prefix = base::utf8Of(path.filename()) + ".";
    std::vector<fs::path> aside;
    std::error_code ec;
    // If the folder cannot be opened, the iterator starts at its end and nothing is removed.
    for (const auto& entry : fs::directory_iterator(path.parent_path(), ec)) {
        std::string name = base::utf8Of(entry.path().filename());
        // A digit must follow the prefix: for "core.log", "core.log.2018-06-04T10_20_30Z" counts
        // and "core.log.bak" is left alone.
        if (name.size() > prefix.size() && name.starts_with(prefix) && std::isdigit(static_cast<unsigned char>(name[prefix.size()])))
            aside.push_back(entry.path());
    }
    if (aside.size() <= maxRotatedFiles) return;
    std::sort(aside.begin(), aside.end());
    // With 12 files, i + 10 < 12 holds for 0 and 1, so the two oldest go. A file that cannot be
    // removed is passed over.
    for (std::size_t i = 0; i + maxRotatedFiles < aside.size(); ++i) fs::remove(aside[i], ec);
}

}  // namespace

RotateWriter::~RotateWriter() {
    if (fp_) std::fclose(fp_);
}

Result<std::size_t> RotateWriter::Write(std::string_view bytes) {
    std::lock_guard g(lock_);
    // fp_ is null before the first Rotate and after one that failed.
    if (!fp_) return {0, Error::make("write " + filename_ + ": file already closed")};
    std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), fp_);
    if (n != bytes.size() || std::fflush(fp_) != 0) return {n, errnoError("write", filename_)};
    return {n, {}};
}

std::string rotatedName(const std::string& path, std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm = platform::localTime(t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H_%M_%S", &tm);
    long offset = platform::utcOffset(t);
    std::string zone = "Z";
    // An offset of 19800 seconds gives "+05_30". The sign is taken off before the division, so
    // -12600 gives "-03_30". Underscores stand in for colons, which Windows does not allow in file
    // names.
    if (offset != 0) {
        char sign = offset < 0 ? '-' : '+';
        if (offset < 0) offset = -offset;
        zone = fmt::format("{}{:02}_{:02}", sign, offset / 3600, offset / 60 % 60);
    }
    return path + "." + stamp + zone;
}

Error RotateWriter::Rotate() {
    std::lock_guard g(lock_);
    // Closed before the rename, since Windows generally refuses to rename a file that is open this
    // way. fp_ is cleared first because a FILE is gone even when fclose fails, and the destructor
    // would close it a second time.
    if (fp_) {
        std::FILE* fp = fp_;
        fp_ = nullptr;
        if (std::fclose(fp) != 0) return errnoError("close", filename_);
    }
    std::error_code ec;
    auto st = fs::status(base::fsPath(filename_), ec);
    bool create = false;
    // A missing file is no failure: it is simply created below.
    if (ec && ec != std::errc::no_such_file_or_directory) return errorOf("stat", filename_, ec);
    if (!fs::exists(st)) {
        create = true;
    } else {
        auto length = fs::file_size(base::fsPath(filename_), ec);
        if (ec) return errorOf("stat", filename_, ec);
        if (size_ == 0 || length >= size_) {
            std::string aside = rotatedName(filename_, std::chrono::system_clock::now());
            fs::rename(base::fsPath(filename_), base::fsPath(aside), ec);
            if (ec) return errorOf("rename", filename_, ec);
            prune(base::fsPath(filename_));
            create = true;
        }
    }
    // "ab" keeps what an earlier run or check left in a file still below the size.
    fp_ = platform::openFile(filename_, create ? "wb" : "ab");
    if (!fp_) return errnoError("open", filename_);
    return {};
}

namespace {

// Owned jointly by the thread and the cancel function, so cancel still works after the thread has
// ended.
struct CheckTask {
    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false;
};

}  // namespace

RotateHandle NewRotateWriter(const std::string& path, std::uint64_t size, std::chrono::milliseconds interval) {
    std::error_code ec;
    fs::path absolute = fs::absolute(base::fsPath(path), ec);
    if (ec) {
        log.Fatalf("{}", errorOf("abs", path, ec));
        return {};
    }
    auto writer = std::make_shared<RotateWriter>(base::utf8Of(absolute), size);
    // Rotating here opens the file before the caller's first Write and lets a failure be reported
    // through the handle.
    if (Error err = writer->Rotate()) {
        log.Errorf("could not rotate file {}", err);
        // Both members are empty then; callers must test writer, and calling the empty cancel
        // would throw.
        return {};
    }
    auto task = std::make_shared<CheckTask>();
    std::thread([writer, task, interval] {
        std::unique_lock lk(task->m);
        while (!task->cancelled) {
            // The mutex is free during Rotate, so cancel never waits for file work. A cancel that
            // comes meanwhile is seen by wait_for before it sleeps.
            lk.unlock();
            if (writer->Rotate()) return;
            lk.lock();
            task->cv.wait_for(lk, interval, [&] { return task->cancelled; });
        }
    }).detach();
    // Only asks the thread to stop; a Rotate already running may still finish after this returns.
    CancelFunc cancel = [task] {
        std::lock_guard g(task->m);
        task->cancelled = true;
        task->cv.notify_all();
    };
    return {writer, cancel};
}

}  // namespace logger
