#pragma once
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

// Writing files below a folder, never through a link, temporary files (the
// updater unpacks with them), swapping two folders at once, whole files, and
// what tells one file from its replacement. File names are UTF-8 on every
// system; files are binary. The calls are independent and may come from any
// thread; a WriteFile is move-only and owns its descriptor, closed when it is
// destroyed; a TempFile's owner removes the file when it no longer needs it.

namespace platform {

struct TempFile;

// A file open for writing; closed when destroyed.
class WriteFile {
public:
    WriteFile() = default;
    WriteFile(WriteFile&& other) noexcept;
    WriteFile& operator=(WriteFile&& other) noexcept;
    ~WriteFile();

    // Writes all of it, or reports why not.
    Error write(const char* data, std::size_t size);
    // Closes it; reports a write failure that shows only now.
    Error close();

private:
    explicit WriteFile(int fd) : fd_(fd) {}
    int fd_ = -1;
    friend Result<WriteFile> createBelow(const std::string&, const std::vector<std::string>&, unsigned);
    friend Result<TempFile> createTemp(const std::string&, const std::string&);
    friend Result<WriteFile> createNew(const std::string&);
    friend Error writeWholeFile(const std::string&, const std::string&);
};

// Creates or truncates root/parts[0]/.../parts[n-1] (mode applies when it is
// created). The folders on the way must exist and are entered without
// following links; a link in the last place is replaced by the file.
Result<WriteFile> createBelow(const std::string& root, const std::vector<std::string>& parts, unsigned mode);

// Creates the folders root/parts[0]/... that are missing, never through a link.
Error makeFoldersBelow(const std::string& root, const std::vector<std::string>& parts, unsigned mode);

// Makes an empty file at path for its owner only when there is none, and
// takes every right of other users away from an existing one; its content is
// left alone. Files made beside it by their opener with its mode (journals)
// follow.
Error makePrivateFile(const std::string& path);

// Swaps two existing paths (files or folders) in one step: afterwards each
// name holds what the other held, and no moment exists where either is missing.
// Windows has no such step: there it is three moves, b waiting under
// b + ".exchange" between them, and an open file inside either refuses it.
Error exchange(const std::string& a, const std::string& b);

// Takes an exclusive lock on a file or folder for the rest of this process's
// life (it ends with the process, however that ends); an error when another
// holder has it.
Error lockForLife(const std::string& path);

// Makes path as a new, empty file, in the same step that finds no file (or
// link) there: of any number of callers racing for one name exactly one
// succeeds. The error names path and why.
Result<WriteFile> createNew(const std::string& path);

// A new file prefix + a unique suffix in dir, for its owner only.
struct TempFile {
    std::string path;
    WriteFile file;
};
Result<TempFile> createTemp(const std::string& dir, const std::string& prefix);

// The whole file; none, and no error, when there is no such file.
Result<std::optional<std::string>> readWholeFile(const std::string& path);
// Creates or truncates path and writes bytes.
Error writeWholeFile(const std::string& path, const std::string& bytes);
// std::fopen with a UTF-8 name; "x" makes only a new file, as createNew.
// The caller closes it.
std::FILE* openFile(const std::string& path, const char* mode);

// What tells a file from another put at its path: its volume and number,
// size and modification time. None when the path cannot be read.
struct FileIdentity {
    unsigned long long volume = 0, index = 0, size = 0;
    long long modifiedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> fileIdentity(const std::string& path);

// Whether errno value err says the disk (or the user's quota) is full.
bool isDiskFull(int err);

}  // namespace platform
