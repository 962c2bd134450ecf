#pragma once
// User authentication of database files on the plain system SQLite.
//
// Users live in the table sqlite_user(uname TEXT PRIMARY KEY, isAdmin BOOLEAN,
// pw BLOB) of the file itself. A file without users takes the first user that
// logs in as its administrator; a file with users admits only a matching name
// and password, and every statement of a connection that was refused fails
// with the authorisation error.
//
// Password entries are the TEXT "$pbkdf2-sha256$<iterations>$<salt>$<hash>"
// (Base64 salt and hash). An older entry, a BLOB of an 8-byte salt followed
// by the password XOR-ed with the salt, is accepted and replaced by a new
// entry on its first successful login.
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace core {

// What a record remembers of its last login: the stored entry that was proven
// to match its password, so that the slow hash is paid once per record, and
// the state of the file at that login, so that a file unchanged since needs
// no lookup of the entry at all.
class AuthProof {
public:
    struct FileState {
        unsigned long long device = 0, inode = 0, size = 0;
        long long modified = 0;     // nanoseconds
        unsigned changeCounter = 0;  // of the file header, raised by every commit
        bool operator==(const FileState&) const = default;
    };
    struct Seen {
        std::string entry;
        std::optional<FileState> file;
    };

    Seen get() const;
    void set(Seen seen);

private:
    mutable std::mutex lock;  // guards seen: a record's operations run on several tasks
    Seen seen;
};

// The authorizer's view of one connection.
struct AuthSession {
    // Set while a VACUUM statement runs: it copies every table, sqlite_user too.
    bool vacuum = false;
};

// Whether the statement is a VACUUM.
bool isVacuum(sqlite3_stmt* statement);

// Logs the connection to the file at path in as user. Returns whether the
// user was admitted; the error is a failure of the file itself (not a
// database, read-only, busy). On return the connection's authorizer is
// installed: a refused connection may run nothing, an admitted one may not
// touch sqlite_user (but while session.vacuum) or attach files.
Result<bool> authenticate(sqlite3* db, const std::string& path, const std::string& user, const std::string& password,
                          AuthProof& proof, AuthSession& session);

// A new password entry, salted with fresh random bytes.
std::string hashPassword(const std::string& password);

}  // namespace core
