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
#include <string>

#include "jdoc/error.h"

struct sqlite3;

namespace core {

// The stored entry last proven to match a record's password: a later login
// that finds the same entry needs no slow hash.
class AuthProof {
public:
    std::string get() const;
    void set(std::string entry);

private:
    mutable std::mutex lock;
    std::string entry;
};

// Logs the connection in as user. Returns whether the user was admitted; the
// error is a failure of the file itself (not a database, read-only, busy).
// On return the connection's authorizer is installed: a refused connection
// may run nothing, an admitted one may not touch sqlite_user or attach files.
Result<bool> authenticate(sqlite3* db, const std::string& user, const std::string& password, AuthProof& proof);

// A new password entry, salted with fresh random bytes.
std::string hashPassword(const std::string& password);

}  // namespace core
