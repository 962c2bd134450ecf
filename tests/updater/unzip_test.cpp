/*
 * Unpacks archives built by makeZip with updater::unZip and checks what reaches the installation
 * folder. unpack writes the entries to package.zip beside that folder and passes "updater" as the
 * name to skip; outside() then lists anything else that turned up beside it, which would be an
 * entry that escaped. The tests for broken archives and a full disk prepare the archive themselves
 * and call unZip directly. Its result reads as an error, so EXPECT_TRUE expects a failure.
 */
#include "updater/unzip.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "support.h"

using namespace test;

namespace {

struct Unpack : ::testing::Test {
    TempDir tmp;
    fs::path root = tmp.path / "install";
    fs::path zip = tmp.path / "package.zip";
    void SetUp() override { fs::create_directory(root); }
    // The archive is replaced on each call but the folder is not cleared, so a test can unpack
    // again onto what the last call left.
    Error unpack(const std::vector<Entry>& entries) {
        makeZip(zip, entries);
        return updater::unZip(zip.string(), root.string(), "updater");
    }
    // files beside the installation folder: only the package may be there
    std::vector<std::string> outside() {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(tmp.path))
            if (e.path() != root && e.path() != zip) out.push_back(e.path().filename().string());
        return out;
    }
};

TEST_F(Unpack, WritesFilesAndFoldersAndSkipsTheUpdater) {
    // Longer than the new content, so a file that was overwritten but not cut to length would show
    // its old tail.
    writeFile(root / "old.txt", "a much longer previous content");
    // Entries named after the updater are passed over in subfolders and with an ending too.
    // "bin/updater.exe" has no entry for "bin/", which would fail for an ordinary file, so the
    // skip has to come before its folder is needed.
    ASSERT_FALSE(unpack({{"old.txt", "new"},
                         {"sub/", "", 0755},
                         {"sub/tool", "#!/bin/sh\n", 0755},
                         {"/abs.txt", "joined below the folder"},
                         {"updater.exe", "x"},
                         {"bin/updater.exe", "x"},
                         {"updater.exe.bak", "x"},
                         {"updater", "x"},
                         {"sub/updater", "x"},
                         {"suid", "x", 04755}}));
    EXPECT_EQ(listFiles(root), (std::vector<std::string>{"abs.txt", "old.txt", "sub/tool", "suid"}));
    EXPECT_EQ(readFile(root / "old.txt"), "new");
    EXPECT_TRUE(outside().empty());
#ifndef _WIN32  // Windows files have no mode bits
    EXPECT_EQ(fs::status(root / "sub/tool").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    struct stat st{};
    ASSERT_EQ(stat((root / "suid").c_str(), &st), 0);
    // 07000 covers the setuid, setgid and sticky bits; the entry asked for 04755 and must lose the
    // 04000.
    EXPECT_EQ(st.st_mode & 07000, 0u);
#endif
}

// Missing parent folders are not made up: the same archive fails without "nodir" and succeeds once
// the folder is there.
TEST_F(Unpack, FileInAFolderWithoutEntryNeedsTheFolder) {
    EXPECT_TRUE(unpack({{"nodir/f.txt", "x"}}));
    fs::create_directory(root / "nodir");
    EXPECT_FALSE(unpack({{"nodir/f.txt", "x"}}));
    EXPECT_EQ(readFile(root / "nodir/f.txt"), "x");
}

TEST_F(Unpack, EntriesOutsideTheFolderFailAndWriteNothingThere) {
    // The names climb out directly, through a folder that exists, with a backslash, and through a
    // folder that doesn't exist.
    for (std::string name : {"../evil", "sub/../../evil", "..\\evil", "a/../../evil"}) {
        SCOPED_TRACE(name);
        fs::remove_all(root);
        fs::create_directory(root);
        fs::create_directory(root / "sub");
        // what came before the bad entry stays: there is no rollback
        EXPECT_TRUE(unpack({{"first.txt", "1"}, {name, "x"}, {"after.txt", "2"}}));
        // The absence of after.txt shows that unpacking stops at the bad entry.
        EXPECT_EQ(listFiles(root), std::vector<std::string>{"first.txt"});
        EXPECT_TRUE(outside().empty());
    }
}

// The two links meet different rules. A linked folder on the way to a file makes the entry fail,
// while a link in the file's own place is replaced by a regular file. In both cases what the link
// points to stays as it was.
TEST_F(Unpack, LinksInTheFolderAreNeverWrittenThrough) {
    fs::create_directory(tmp.path / "elsewhere");
    writeFile(tmp.path / "target.txt", "keep");
#ifdef _WIN32
    // the C++ library makes none there; the system does, where the user may
    const DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!CreateSymbolicLinkW((root / "linkdir").c_str(), (tmp.path / "elsewhere").c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged) ||
        !CreateSymbolicLinkW((root / "linkfile").c_str(), (tmp.path / "target.txt").c_str(), unprivileged))
        GTEST_SKIP() << "no symbolic links for this user here (error " << GetLastError() << ")";
#else
    fs::create_directory_symlink(tmp.path / "elsewhere", root / "linkdir");
    fs::create_symlink(tmp.path / "target.txt", root / "linkfile");
#endif

    EXPECT_TRUE(unpack({{"linkdir/f.txt", "x"}}));
    EXPECT_TRUE(fs::is_empty(tmp.path / "elsewhere"));

    EXPECT_FALSE(unpack({{"linkfile", "new"}}));
    EXPECT_EQ(readFile(tmp.path / "target.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(root / "linkfile"));
    EXPECT_EQ(readFile(root / "linkfile"), "new");
}

TEST_F(Unpack, BrokenArchivesFail) {
    makeZip(zip, {{"a.txt", std::string(100000, 'a')}});
    std::string bytes = readFile(zip);

    // A zip keeps its directory of entries at the end, so the first half comes without it.
    writeFile(zip, bytes.substr(0, bytes.size() / 2));  // truncated
    EXPECT_TRUE(updater::unZip(zip.string(), root.string(), "updater"));

    std::string flipped = bytes;
    // The local header takes 30 bytes and the name "a.txt" five more, so offset 60 lies beyond
    // both.
    flipped[60] ^= 0x55;  // inside the compressed data
    writeFile(zip, flipped);
    EXPECT_TRUE(updater::unZip(zip.string(), root.string(), "updater"));

    writeFile(zip, "<html>404</html>");
    EXPECT_TRUE(updater::unZip(zip.string(), root.string(), "updater"));
    EXPECT_TRUE(updater::unZip((tmp.path / "missing.zip").string(), root.string(), "updater"));
}

#ifndef _WIN32
// A full disk: the folder is a small tmpfs in a mount namespace of a child.
TEST_F(Unpack, FullDiskFails) {
    // The big file is 1 MiB of one letter, so the archive stays small while the unpacked file
    // can't fit in 64 KiB. The small one comes first and fits, which shows the disk took files
    // before it was full.
    makeZip(zip, {{"small.txt", "x"}, {"big.bin", std::string(1 << 20, 'b')}});
    pid_t pid = fork();
    // The child makes its mounts private before it mounts the tmpfs, or the mount could spread to
    // the parent's namespace. It has to leave with _exit: returning would carry on with the test
    // runner in a second process and delete the temporary folder the parent still uses.
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        Error err = updater::unZip(zip.string(), root.string(), "updater");
        // Has to be read in the child, as the parent sees the plain folder without the tmpfs.
        bool smallWritten = readFile(root / "small.txt") == "x";
        _exit(err && smallWritten ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 77 is the child's code for a mount that could not be set up, which takes privileges, so the
    // test is skipped and not failed.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
