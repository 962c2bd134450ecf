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
// (hex salt and hash). An older entry, a BLOB of an 8-byte salt followed
// by the password XOR-ed with the salt, is accepted and replaced by a new
// entry on its first successful login.
#include <string>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace core {

// The authorizer's view of one connection. Used by the one thread that runs
// the connection's statements.
struct AuthSession {
    // Set while a VACUUM statement runs: it copies every table, sqlite_user too.
    bool vacuum = false;
    // Set while the statements run inside a transaction of the DB layer's own,
    // which they may not end or begin.
    bool ownTransaction = false;
    // Why the authorizer last refused a statement, when SQLite's own
    // "not authorized" would not tell; empty otherwise.
    const char* refusal = nullptr;
};

// Whether the statement is a VACUUM.
bool isVacuum(sqlite3_stmt* statement);

// Logs the connection to the file at path in as user. Returns whether the
// user was admitted; the error is a failure of the file itself (not a
// database, read-only, busy). On return the connection's authorizer is
// installed: a refused connection may run nothing, an admitted one may not
// touch sqlite_user (but while session.vacuum), attach files, or set what
// reaches beyond its one database (the process's temporary folders, heap
// limits, tokenizers by address).
//
// The first admission of a user to a file pays the slow hash. The process
// then keeps a proof of it (a digest of the password under a key made at
// random for this process, never the password, with the entry it matched
// and the file's state), so that the same password is not hashed again
// while the file's entry is unchanged, and needs no lookup at all while the
// whole file is. Thread-safe; the proofs are guarded by a lock of their own.
Result<bool> authenticate(sqlite3* db, const std::string& path, const std::string& user, const std::string& password,
                          AuthSession& session);

// Drops the proofs of the file at path (it was deleted).
void forgetLogins(const std::string& path);

// A new password entry, salted with fresh random bytes.
std::string hashPassword(const std::string& password);

}  // namespace core
