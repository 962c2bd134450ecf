#include "core/services/database/db_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/hex.h"
#include "platform/files.h"

namespace core {
namespace {

// About a quarter of a second here; paid once per file and password in a process.
constexpr int iterations = 600000;
constexpr std::string_view scheme = "$pbkdf2-sha256$";
constexpr std::size_t saltSize = 16, hashSize = 32, legacySaltSize = 8;
// Proofs kept at most: one per file and user that logged in; a page that makes
// names without end only pushes older ones out.
constexpr std::size_t maxProofs = 1024;

struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

// What tells a file apart from itself at another time.
struct FileState {
    platform::FileIdentity file;
    unsigned changeCounter = 0;  // of the file header, raised by every commit
    bool operator==(const FileState&) const = default;
};

struct Entry {
    bool text;  // a TEXT entry is ours; a BLOB one is legacy
    std::string bytes;
};

Error sqlError(sqlite3* db) { return Error::make(sqlite3_errmsg(db)); }

std::string pbkdf2(const std::string& password, std::string_view salt, int rounds) {
    unsigned char out[hashSize];
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                          int(salt.size()), rounds, EVP_sha256(), int(hashSize), out) != 1)
        throw FatalError("password hash failed");
    return std::string(reinterpret_cast<char*>(out), hashSize);
}

bool sameBytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool matches(const Entry& e, const std::string& password) {
    if (!e.text) {
        std::string_view s = e.bytes;
        if (s.size() != legacySaltSize + password.size()) return false;
        std::string x(password);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] ^= s[i & 7];
        return sameBytes(s.substr(legacySaltSize), x);
    }
    std::string_view s = e.bytes;
    if (!s.starts_with(scheme)) return false;
    s.remove_prefix(scheme.size());
    auto d1 = s.find('$'), d2 = s.rfind('$');
    if (d1 == s.npos || d1 == d2) return false;
    int rounds = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + d1, rounds);
    auto salt = base::hexDecode(s.substr(d1 + 1, d2 - d1 - 1));
    auto hash = base::hexDecode(s.substr(d2 + 1));
    if (ec != std::errc() || end != s.data() + d1 || rounds < 1 || !salt || !hash) return false;
    return sameBytes(pbkdf2(password, *salt, rounds), *hash);
}

// The user's entry; nullopt with users false when the file has no users at all.
struct Lookup {
    std::optional<Entry> entry;
    bool users = true;
};

Result<Lookup> lookup(sqlite3* db, const std::string& user) {
    Stmt st;
    if (sqlite3_prepare_v2(db, "SELECT pw FROM sqlite_user WHERE uname=?1", -1, &st.s, nullptr) != SQLITE_OK) {
        // A missing table is told apart from a file that is no database or cannot be read.
        Error first = sqlError(db);
        Stmt schema;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_schema WHERE type='table' AND name='sqlite_user'", -1,
                               &schema.s, nullptr) != SQLITE_OK)
            return {{}, sqlError(db)};
        int rc = sqlite3_step(schema.s);
        if (rc == SQLITE_DONE) return {Lookup{std::nullopt, false}, {}};
        return {{}, rc == SQLITE_ROW ? first : sqlError(db)};
    }
    sqlite3_bind_text(st.s, 1, user.data(), int(user.size()), SQLITE_STATIC);
    int rc = sqlite3_step(st.s);
    if (rc == SQLITE_ROW) {
        auto p = static_cast<const char*>(sqlite3_column_blob(st.s, 0));
        Entry e{sqlite3_column_type(st.s, 0) == SQLITE_TEXT, std::string(p ? p : "", sqlite3_column_bytes(st.s, 0))};
        return {Lookup{std::move(e), true}, {}};
    }
    if (rc != SQLITE_DONE) return {{}, sqlError(db)};
    Stmt any;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_user LIMIT 1", -1, &any.s, nullptr) != SQLITE_OK)
        return {{}, sqlError(db)};
    rc = sqlite3_step(any.s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return {{}, sqlError(db)};
    return {Lookup{std::nullopt, rc == SQLITE_ROW}, {}};
}

Error run(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? Error() : sqlError(db);
}

// Makes user the administrator of a file without users. Another connection
// may win the race; the caller reads the entry again either way.
Error addAdmin(sqlite3* db, const std::string& user, const std::string& entry) {
    if (auto err = run(db, "BEGIN IMMEDIATE")) return err;
    // Names beginning with "sqlite_" are reserved unless the schema is writable.
    sqlite3_db_config(db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 1, nullptr);
    Error err = run(db, "CREATE TABLE IF NOT EXISTS sqlite_user(uname TEXT PRIMARY KEY, isAdmin BOOLEAN, pw BLOB) WITHOUT ROWID");
    sqlite3_db_config(db, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0, nullptr);
    if (!err) {
        Stmt st;
        if (sqlite3_prepare_v2(db, "INSERT INTO sqlite_user SELECT ?1, 1, ?2 WHERE NOT EXISTS(SELECT 1 FROM sqlite_user)",
                               -1, &st.s, nullptr) != SQLITE_OK) {
            err = sqlError(db);
        } else {
            sqlite3_bind_text(st.s, 1, user.data(), int(user.size()), SQLITE_STATIC);
            sqlite3_bind_text(st.s, 2, entry.data(), int(entry.size()), SQLITE_STATIC);
            if (sqlite3_step(st.s) != SQLITE_DONE) err = sqlError(db);
        }
    }
    if (!err) err = run(db, "COMMIT");
    if (err) run(db, "ROLLBACK");
    return err;
}

// Replaces a legacy entry; a lost race with another login changes nothing.
Error rehash(sqlite3* db, const std::string& user, const Entry& old, const std::string& entry) {
    Stmt st;
    if (sqlite3_prepare_v2(db, "UPDATE sqlite_user SET pw=?3 WHERE uname=?1 AND pw=?2", -1, &st.s, nullptr) != SQLITE_OK)
        return sqlError(db);
    sqlite3_bind_text(st.s, 1, user.data(), int(user.size()), SQLITE_STATIC);
    sqlite3_bind_blob(st.s, 2, old.bytes.data(), int(old.bytes.size()), SQLITE_STATIC);
    sqlite3_bind_text(st.s, 3, entry.data(), int(entry.size()), SQLITE_STATIC);
    return sqlite3_step(st.s) == SQLITE_DONE ? Error() : sqlError(db);
}

int denyAll(void*, int, const char*, const char*, const char*, const char*) { return SQLITE_DENY; }

// Pragmas whose effect reaches past the connection's one database: the
// process's temporary and data folders and heap limits, and the schema's
// own protection.
bool beyondOneDatabase(const char* pragma) {
    static const char* const names[] = {"data_store_directory", "hard_heap_limit", "soft_heap_limit",
                                        "temp_store_directory", "writable_schema"};
    for (const char* n : names)
        if (sqlite3_stricmp(pragma, n) == 0) return true;
    return false;
}

// fts3_tokenizer hands out and takes tokenizers by their address in memory.
bool beyondSQL(const char* function) {
    return function && (sqlite3_stricmp(function, "fts3_tokenizer") == 0 || sqlite3_stricmp(function, "load_extension") == 0);
}

bool isUserTable(const char* name) { return name && sqlite3_stricmp(name, "sqlite_user") == 0; }

// Statements of an admitted connection may not reach the password entries,
// nor other files, whose own users would be bypassed. A temporary or
// in-memory database (VACUUM attaches one) reaches no file.
int guard(void* data, int action, const char* a, const char* b, const char*, const char*) {
    auto& session = *static_cast<AuthSession*>(data);
    if (action == SQLITE_ATTACH) return a && (!*a || std::strcmp(a, ":memory:") == 0) ? SQLITE_OK : SQLITE_DENY;
    if (action == SQLITE_TRANSACTION && session.ownTransaction) {
        session.refusal = "a text of several statements, or a list, runs in one transaction of its own: "
                          "it may not begin, commit or roll back one";
        return SQLITE_DENY;
    }
    // VACUUM rebuilds every table and index, sqlite_user included, in a temporary database.
    if (session.vacuum) return SQLITE_OK;
    switch (action) {
    case SQLITE_READ:
    case SQLITE_UPDATE:
    case SQLITE_INSERT:
    case SQLITE_DELETE:
    case SQLITE_DROP_TABLE:
        return isUserTable(a) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_ALTER_TABLE:
        return isUserTable(b) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
        if (!a || !beyondOneDatabase(a)) return SQLITE_OK;
        session.refusal = "this pragma reaches beyond the one database and is not allowed";
        return SQLITE_DENY;
    case SQLITE_FUNCTION:
        return beyondSQL(b) ? SQLITE_DENY : SQLITE_OK;  // SQLite names the function
    default:
        return SQLITE_OK;
    }
}

// The file as the connection will find it, or nullopt when that cannot be
// told cheaply: a missing or empty file, or one in WAL mode, whose commits
// leave the header's change counter alone.
std::optional<FileState> fileState(sqlite3* db, const std::string& path) {
    auto identity = platform::fileIdentity(path);
    if (!identity) return std::nullopt;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return std::nullopt;
    unsigned char h[100];
    if (file->pMethods->xRead(file, h, sizeof h, 0) != SQLITE_OK) return std::nullopt;
    if (std::memcmp(h, "SQLite format 3", 16) != 0 || h[18] != 1 || h[19] != 1) return std::nullopt;
    unsigned counter = unsigned(h[24]) << 24 | unsigned(h[25]) << 16 | unsigned(h[26]) << 8 | h[27];
    return FileState{*identity, counter};
}

Result<bool> admit(sqlite3* db, bool admitted, AuthSession& session) {
    sqlite3_set_authorizer(db, admitted ? guard : denyAll, &session);
    return {admitted, {}};
}

// A successful login: the password's digest, the entry it matched, and the
// file as it was then (none when that cannot be told cheaply).
struct Proof {
    std::string digest;
    std::string entry;
    std::optional<FileState> file;
};

std::mutex& proofLock = *new std::mutex;
// By path, then user. Never destroyed: connection tasks may log in while the process exits.
auto& proofs = *new std::map<std::string, std::map<std::string, Proof>>;
std::size_t proofCount = 0;

// A digest of the password under a key of this process only, so that what is
// kept in memory neither is the password nor can be checked against guesses
// outside the process.
std::string digestOf(const std::string& path, const std::string& user, const std::string& password) {
    static const auto key = [] {
        std::string k(32, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), int(k.size())) != 1)
            throw FatalError("no random bytes for the login key");
        return k;
    }();
    std::string text = path;
    text += '\0';
    text += user;
    text += '\0';
    text += password;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
              out, &n))
        throw FatalError("login digest failed");
    OPENSSL_cleanse(text.data(), text.size());
    return std::string(reinterpret_cast<char*>(out), n);
}

std::optional<Proof> proofOf(const std::string& path, const std::string& user) {
    std::lock_guard g(proofLock);
    auto file = proofs.find(path);
    if (file == proofs.end()) return std::nullopt;
    auto it = file->second.find(user);
    if (it == file->second.end()) return std::nullopt;
    return it->second;
}

void remember(const std::string& path, const std::string& user, Proof proof) {
    std::lock_guard g(proofLock);
    auto& users = proofs[path];
    auto [it, added] = users.insert_or_assign(user, std::move(proof));
    if (!added) return;
    if (++proofCount <= maxProofs) return;
    // Full: forget some other file's proofs.
    auto victim = proofs.begin();
    if (victim->first == path) ++victim;
    proofCount -= victim->second.size();
    proofs.erase(victim);
}

}  // namespace

std::string hashPassword(const std::string& password) {
    unsigned char salt[saltSize];
    if (RAND_bytes(salt, int(saltSize)) != 1) throw FatalError("no random bytes for a password salt");
    std::string s(reinterpret_cast<char*>(salt), saltSize);
    auto hash = pbkdf2(password, s, iterations);
    return std::string(scheme) + std::to_string(iterations) + "$" + base::hexEncode(s) + "$" +
           base::hexEncode(hash);
}

bool isVacuum(sqlite3_stmt* statement) {
    std::string_view sql = sqlite3_sql(statement);
    auto start = sql.find_first_not_of(" \t\r\n;");
    if (start == sql.npos || sql.size() - start < 6 || sqlite3_strnicmp(sql.data() + start, "VACUUM", 6) != 0) return false;
    return sql.size() - start == 6 || !(std::isalnum(static_cast<unsigned char>(sql[start + 6])) || sql[start + 6] == '_');
}

Result<bool> authenticate(sqlite3* db, const std::string& path, const std::string& user, const std::string& password,
                          AuthSession& session) {
    // Read before the lookup: a change in between makes the next login look again.
    auto state = fileState(db, path);
    const std::string digest = digestOf(path, user, password);
    auto known = proofOf(path, user);
    if (known && !sameBytes(known->digest, digest)) known.reset();
    if (known && state && known->file == state) return admit(db, true, session);

    auto [found, err] = lookup(db, user);
    if (err) return {false, err};
    if (!found.entry && !found.users) {
        auto entry = hashPassword(password);
        if (auto e = addAdmin(db, user, entry)) return {false, e};
        known = Proof{digest, entry, std::nullopt};
        auto again = lookup(db, user);
        if (again.err) return {false, again.err};
        found = std::move(again.value);
    }
    if (!found.entry) return admit(db, false, session);
    const Entry& e = *found.entry;
    if (known && e.text && sameBytes(e.bytes, known->entry)) {
        remember(path, user, {digest, e.bytes, state});
        return admit(db, true, session);
    }
    if (!matches(e, password)) return admit(db, false, session);
    if (e.text) {
        remember(path, user, {digest, e.bytes, state});
    } else {
        // The password matched: a file that cannot be written keeps its old entry.
        auto entry = hashPassword(password);
        if (!rehash(db, user, e, entry)) remember(path, user, {digest, entry, std::nullopt});
    }
    return admit(db, true, session);
}

void forgetLogins(const std::string& path) {
    std::lock_guard g(proofLock);
    auto it = proofs.find(path);
    if (it == proofs.end()) return;
    proofCount -= it->second.size();
    proofs.erase(it);
}

}  // namespace core
