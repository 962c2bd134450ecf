/*
 * Walks a zip archive entry by entry and writes each one below a target folder, stopping at the
 * first error it returns. Each name is first reduced to plain components, which decide whether the
 * entry is skipped, refused, made as a folder or written as a file. Content then streams from
 * libzip through a reused buffer into the output file.
 */
#include "updater/unzip.h"

#include <zip.h>

#include <memory>
#include <vector>

#include "base/per_thread.h"
#include "platform/files.h"
#include "updater/diag.h"

namespace updater {
namespace {

// The entry name as components below the target; false when it climbs out.
bool resolve(std::string name, std::vector<std::string>& parts) {
    // Backslashes count as separators too, so both spellings of a path meet the same checks.
    for (char& c : name)
        if (c == '\\') c = '/';
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(pos, end - pos);
        pos = end + 1;
        // Empty parts vanish, so a leading slash does not make the path absolute: "/a//b/" gives
        // a, b.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Depth is checked at every step, not just at the end: "a/../b" gives b, but "../a"
            // fails at once. On failure parts may be half filled and must not be used.
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    return true;
}

std::string joined(const std::string& target, const std::vector<std::string>& parts) {
    std::string path = target;
    for (const auto& p : parts) path += "/" + p;
    return path;
}

// The permission bits of an entry; set-id and sticky bits never come through.
unsigned entryMode(zip_t* za, zip_uint64_t i, bool dir) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
        unsigned mode = (attr >> 16) & 0777;
        // A zero mode would leave a file nobody may open, so it falls through to the defaults.
        // Attributes with a high half of 0100755 give 0755.
        if (mode) return mode;
    }
    return dir ? 0755 : 0644;
}

Error extractFile(zip_file_t* zf, const std::string& target, const std::vector<std::string>& parts, unsigned mode) {
    // folders are entered without following links, so that a link in the
    // installation folder cannot carry a write elsewhere
    auto [out, err] = platform::createBelow(target, parts, mode);
    if (err) return err;
    struct Buffer {
        std::vector<char> bytes = std::vector<char>(1 << 18);
    };
    // The 256 KiB buffer is kept per thread, so entries unpacked one after another reuse it.
    std::vector<char>& buf = base::perThread<Buffer>().bytes;
    for (;;) {
        // Reading must go on until 0 comes back, since libzip reports a CRC mismatch as a read
        // error at the end of the data.
        zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
        if (n < 0) return Error::make(std::string("read entry: ") + zip_error_strerror(zip_file_get_error(zf)));
        if (n == 0) break;
        if (Error werr = out.write(buf.data(), static_cast<std::size_t>(n)))
            return Error::make(parts.back() + ": " + werr.text());
    }
    // Closing can still report a failed write, so its result counts as well.
    if (Error cerr = out.close()) return Error::make(parts.back() + ": " + cerr.text());
    return {};
}

}  // namespace

Error unZip(const std::string& archive, const std::string& target, const std::string& selfName) {
    int zerr = 0;
    // The archive is only read, so it is discarded rather than closed with changes.
    std::unique_ptr<zip_t, decltype(&zip_discard)> za(zip_open(archive.c_str(), ZIP_RDONLY, &zerr), zip_discard);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, zerr);
        Error err = Error::make("open archive: " + std::string(zip_error_strerror(&e)));
        zip_error_fini(&e);
        return err;
    }
    zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw) return Error::make("entry name: " + std::string(zip_strerror(za.get())));
        std::string name = raw;
        bool dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
        std::vector<std::string> parts;
        bool inside = resolve(name, parts);
        // the running updater is never replaced
        if (name.find("updater.exe") != std::string::npos || (!dir && inside && !parts.empty() && parts.back() == selfName))
            continue;

        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> zf(zip_fopen_index(za.get(), index, 0), zip_fclose);
        if (!zf) return Error::make("open entry " + name + ": " + zip_strerror(za.get()));
        // Tested after the skip above, so a skipped entry never fails the unpacking, whatever its
        // path.
        if (!inside) return Error::make("entry outside the folder: " + name);

        unsigned mode = entryMode(za.get(), index, dir);
        if (dir) {
            diag("Directory Created: {}", joined(target, parts));
            platform::makeFoldersBelow(target, parts, mode);  // a failure shows at the files
            continue;
        }
        // A name such as "a/.." resolves to the target itself and leaves no file name; extractFile
        // relies on parts having a last element.
        if (parts.empty()) return Error::make("entry is no file: " + name);
        diag("File extracted: {}", name);
        if (Error err = extractFile(zf.get(), target, parts, mode)) return err;
    }
    return {};
}

}  // namespace updater
