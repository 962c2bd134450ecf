#pragma once
// An update as a transaction on the installation folder. The new files are
// unpacked into a staging folder beside the installation (<parent>/.<name>.new);
// after the shell has stopped, the files the installation keeps are linked in
// and the two folders are exchanged in one step, so that the installation's
// name always holds one complete installation. The old one is then at the
// staging name and is removed. A journal beside them (<parent>/.<name>.update)
// marks the staging folder as the updater's and names its state, so that the
// next start finishes or undoes an update that was cut off.
// One updater works on an installation at a time (it holds a lock on the
// folder for its life); the calls are not thread-safe among themselves.
#include <string>

#include "base/error.h"

namespace updater {

// Never taken from a package while the installation has them: its
// settings, its data and its logs.
inline constexpr const char* kKeptNames[] = {"application", "caches", "logs"};

class Transaction {
public:
    explicit Transaction(const std::string& root);

    const std::string& staging() const { return staging_; }

    // Finishes or undoes an interrupted update; nothing when there was none.
    Error recover();
    // Whether this user may make the staging folder (a system package's
    // folder is not theirs: its updates come from the package manager).
    Error possible() const;
    // Records the journal and makes the empty staging folder.
    Error begin();
    // Links into the staging folder every file of the installation the
    // package does not replace, and the kept names always. The running
    // program's own file (self, a top-level name) is copied instead: a
    // program's file cannot be removed on Windows while it runs under any
    // of its names, so a link would keep the old folder for ever.
    Error carryOver(const std::string& self);
    // Exchanges the staging folder with the installation, then removes the old one.
    Error commit();
    // Removes the staging folder and the journal (before commit).
    void abandon();

private:
    Error writeJournal(const std::string& state);
    void finish();
    std::string root_, staging_, journal_;
};

}  // namespace updater
