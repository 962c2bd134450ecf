// Makes the maker's key pair, signs packages and version documents, and makes
// a release: the portable archive of an installation folder (also the update
// package) with its version document, both signed.
//   package-sign keygen PRIVATE-KEY-FILE      writes the private key, prints the public key
//   package-sign pubkey PRIVATE-KEY-FILE      prints the public key
//   package-sign sign PRIVATE-KEY-FILE FILE   writes FILE.sig
//   package-sign verify PUBLIC-KEY FILE [SIGNATURE-FILE]
//   package-sign release PRIVATE-KEY-FILE FOLDER VERSION BASE-URL OUT-FOLDER [DESCRIPTION]
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zip.h>

#include "base/base64.h"
#include "base/path.h"
#include "jdoc/container.h"
#include "platform/files.h"
#include "platform/process.h"
#include "updater/package_check.h"
#include "updater/settings.h"
#include "updater/version_file.h"

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Returns 1, so callers can report and leave in one statement, as in "return fail(...)"; a bad
// command line ends with 2 instead.
int fail(const std::string& message) {
    std::cerr << "package-sign: " << message << "\n";
    return 1;
}

// Yields an empty key for each failure alike: the file does not open, it holds no readable PEM
// key, or the key is of another type. Callers test the key and print one message for them all.
Key loadKey(const std::string& path) {
    Key key(nullptr, EVP_PKEY_free);
    if (FILE* f = platform::openFile(path, "r")) {
        key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
        std::fclose(f);
    }
    // PEM also carries RSA and other keys. The fixed buffers further on, 32 bytes for a public key
    // and 64 for a signature, fit Ed25519, so other types are dropped here.
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    return key;
}

// Encodes the raw 32 key bytes, without any PEM or DER wrapping. The key must be an Ed25519 one,
// as loadKey and keygen ensure.
std::string publicKey(EVP_PKEY* key) {
    unsigned char raw[32];
    size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &len);
    return base::base64Encode(std::string_view(reinterpret_cast<const char*>(raw), len));
}

// The key is made before the file is opened, so a failed generation leaves no empty file behind.
// The public key is printed only once the private one is written and closed.
int keygen(const std::string& path) {
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
        return fail("cannot make a key");
    Key key(made, EVP_PKEY_free);
    // the private key is readable by its owner only, and never overwritten
    FILE* f = platform::openFile(path, "wx");
    if (!f) return fail(path + ": " + std::strerror(errno));
    std::error_code ec;
    // Access is narrowed while the file is still empty; the key bytes follow only if this
    // succeeded.
    std::filesystem::permissions(base::fsPath(path), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ec);
    // A null cipher writes the key without a passphrase.
    bool ok = !ec && PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose stands first so that it runs even after an earlier failure. It also flushes the
    // buffer, so a full disk may show only here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return fail("cannot write " + path);
    std::cout << publicKey(key.get()) << "\n";
    return 0;
}

// Writes FILE.sig: the Base64 signature of a file's digest.
int signDigest(EVP_PKEY* key, const updater::Digest& digest, const std::string& package) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char sig[64];
    size_t len = sizeof sig;
    // Ed25519 takes no separate hash, hence the null digest type, and signs in one call. The
    // message signed is the digest's bytes, not the file's content.
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, digest.data(), digest.size()) != 1)
        return fail("cannot sign");
    std::ofstream out(base::fsPath(package + ".sig"), std::ios::binary | std::ios::trunc);
    out << base::base64Encode(std::string_view(reinterpret_cast<const char*>(sig), len)) << "\n";
    if (!out.flush()) return fail("cannot write " + package + ".sig");
    std::cout << package << ".sig\n";
    return 0;
}

// The key is loaded first, so a wrong key path is reported before the package is read.
int sign(const std::string& keyPath, const std::string& package) {
    Key key = loadKey(keyPath);
    if (!key) return fail(keyPath + ": no Ed25519 private key");
    auto [digest, err] = updater::packageDigest(package);
    if (err) return fail(err.text());
    return signDigest(key.get(), digest, package);
}

// The signature text goes on as read, including the line end that signDigest writes after the
// Base64. The exit code is 0 for a match and 1 for a mismatch or an unreadable signature file.
int verify(const std::string& key, const std::string& package, const std::string& sigPath) {
    std::ifstream in(base::fsPath(sigPath), std::ios::binary);
    if (!in) return fail("cannot read " + sigPath);
    std::ostringstream text;
    text << in.rdbuf();
    if (Error err = updater::verifyPackage(package, text.str(), key)) return fail(err.text());
    std::cout << "good signature\n";
    return 0;
}

// The archive's entries: every file, link and folder below folder in name
// order, but what an installation makes at run time.
void collect(const std::filesystem::path& folder, const std::filesystem::path& rel,
             std::vector<std::filesystem::path>& out) {
    // A directory iterator gives names in no fixed order, so they are gathered and sorted to give
    // the same sequence on each run. A folder is listed before its content: "bin", then "bin/a".
    std::vector<std::filesystem::path> names;
    for (auto& e : std::filesystem::directory_iterator(folder / rel)) names.push_back(rel / e.path().filename());
    std::sort(names.begin(), names.end());
    for (auto& n : names) {
        // Holds at the top level only, where rel is empty; a deeper "data/logs" is kept. The
        // "version" entry is generated by release.
        if (rel.empty() && (n == "caches" || n == "logs" || n == "version")) continue;
        out.push_back(n);
        // symlink_status does not follow links, so a link to a folder is listed but not descended
        // into, which also rules out endless loops.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(folder / n))) collect(folder, n, out);
    }
}

// Adds a file of the given bytes (kept alive by the archive until it closes).
bool addBytes(zip_t* za, const std::string& name, const std::string& bytes, unsigned mode) {
    // The last argument 0 means that libzip neither copies nor frees the bytes; it reads them when
    // the archive closes.
    zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    zip_int64_t i = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    // On success the archive owns the source; only after a failed add is it still ours to free.
    if (i < 0) {
        zip_source_free(src);
        return false;
    }
    // Zip keeps Unix modes in the upper 16 bits of the attributes: a regular file with 0644 is
    // 0100644 octal, 0x81A4, stored as 0x81A40000.
    return zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                            (S_IFREG | mode) << 16) == 0;
}

// Builds the archive, signs it, then writes and signs version.json. The document comes after the
// archive's signature, so a failure up to there leaves an earlier version.json as it was.
int release(const std::string& keyPath, const std::filesystem::path& folder, const std::string& versionText,
            const std::string& base, const std::filesystem::path& out, const std::string& desc) {
    Key key = loadKey(keyPath);
    if (!key) return fail(keyPath + ": no Ed25519 private key");
    int version = 0;
    auto [end, ec] = std::from_chars(versionText.data(), versionText.data() + versionText.size(), version);
    // from_chars stops at the first character that does not fit, so the end is compared too: "12"
    // passes, while "12a", "-1", an empty text and a number too large for int are refused.
    if (ec != std::errc() || end != versionText.data() + versionText.size() || version < 0)
        return fail("not a version number: " + versionText);
    std::error_code fec;
    std::filesystem::create_directories(out, fec);
    const std::string name = "tessera-" + versionText + ".zip";
    const std::string archive = base::utf8Of(out / name);
    const std::string docUrl = base + "/version.json";

    std::vector<std::filesystem::path> entries;
    collect(folder, {}, entries);
    int zerr = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!za) return fail("cannot create " + archive);
    // A list never moves its elements. A growing vector would move short strings, whose bytes lie
    // inside the object, and libzip's pointers to them would dangle.
    std::list<std::string> held;  // bytes of the generated entries, kept in place until the archive closes
    auto versionDoc = jdoc::New();
    versionDoc.Set(updater::rfc3339Nano(std::chrono::system_clock::now()), {"date"});
    versionDoc.Set(version, {"version"});
    bool ok = addBytes(za, "version", held.emplace_back(versionDoc.Bytes()), 0644);
    for (auto& rel : entries) {
        auto path = folder / rel;
        auto st = std::filesystem::symlink_status(path);
        unsigned mode = static_cast<unsigned>(st.permissions()) & 0777;
        std::string entry = base::utf8Of(rel.generic_u8string());
        if (!ok) break;
        if (std::filesystem::is_directory(st)) {
            // Folders get entries of their own, so that empty ones and their modes survive in the
            // archive.
            zip_int64_t i = zip_dir_add(za, entry.c_str(), ZIP_FL_ENC_UTF_8);
            ok = i >= 0 && zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                                            (S_IFDIR | mode) << 16) == 0;
        } else if (entry == "application") {
            // the portable installation asks this release's update address
            auto [text, rerr] = updater::readFile(base::utf8Of(path));
            auto [doc, perr] = jdoc::ParseJSON(text);
            if (rerr || perr) return fail(base::utf8Of(path) + ": no settings file");
            doc.Set(docUrl, {"update"});
            ok = addBytes(za, entry, held.emplace_back(doc.Bytes()), mode);
        } else if (std::filesystem::is_regular_file(st)) {
            // libzip opens and reads the file at zip_close, not here, so it must stay in place
            // until then. Start 0 and length -1 take it whole.
            zip_source_t* src = zip_source_file(za, base::utf8Of(path).c_str(), 0, -1);
            zip_int64_t i = src ? zip_file_add(za, entry.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
            ok = i >= 0 && zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                                            (S_IFREG | mode) << 16) == 0;
        } else {
            return fail(base::utf8Of(path) + ": neither a file nor a folder");
        }
    }
    // zip_close does the actual writing. When it fails, or is skipped after a failed add, the
    // archive is still open: its message is read first, because zip_discard frees it.
    if (!ok || zip_close(za) != 0) {
        std::string why = zip_strerror(za);
        zip_discard(za);
        return fail("cannot write " + archive + ": " + why);
    }
    // The digest needs the finished file, so this can only follow zip_close.
    auto [digest, derr] = updater::packageDigest(archive);
    if (derr) return fail(derr.text());
    if (int rc = signDigest(key.get(), digest, archive)) return rc;

    auto doc = jdoc::New();
    // The document holds the parsed number, while the file name and address keep the text as
    // given: "012" gives version 12 and tessera-012.zip.
    doc.Set(version, {"version"});
    doc.Set(base + "/" + name, {"url"});
    doc.Set(desc, {"desc"});
    std::string docPath = base::utf8Of(out / "version.json");
    if (Error err = updater::writeWhole(docPath, doc.Bytes())) return fail(err.text());
    return signDigest(key.get(), updater::bytesDigest(doc.Bytes()), docPath);
}

}  // namespace

int main(int count, char** raw) {
    const std::vector<std::string> argv = platform::arguments(count, raw);
    const std::size_t argc = argv.size();
    std::string cmd = argc > 1 ? argv[1] : "";
    // The counts include the program's name: keygen with one file makes 3. A known verb with a
    // wrong count falls through to the usage text.
    if (cmd == "keygen" && argc == 3) return keygen(argv[2]);
    if (cmd == "pubkey" && argc == 3) {
        Key key = loadKey(argv[2]);
        if (!key) return fail(argv[2] + ": no Ed25519 private key");
        std::cout << publicKey(key.get()) << "\n";
        return 0;
    }
    if (cmd == "sign" && argc == 4) return sign(argv[2], argv[3]);
    if (cmd == "verify" && (argc == 4 || argc == 5))
        return verify(argv[2], argv[3], argc == 5 ? argv[4] : argv[3] + ".sig");
    if (cmd == "release" && (argc == 7 || argc == 8))
        return release(argv[2], base::fsPath(argv[3]), argv[4], argv[5], base::fsPath(argv[6]), argc == 8 ? argv[7] : "");
    std::cerr << "usage: package-sign keygen PRIVATE-KEY-FILE\n"
                 "       package-sign pubkey PRIVATE-KEY-FILE\n"
                 "       package-sign sign PRIVATE-KEY-FILE FILE\n"
                 "       package-sign verify PUBLIC-KEY FILE [SIGNATURE-FILE]\n"
                 "       package-sign release PRIVATE-KEY-FILE FOLDER VERSION BASE-URL OUT-FOLDER [DESCRIPTION]\n";
    return 2;
}
