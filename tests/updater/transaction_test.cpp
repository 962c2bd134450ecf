/*
 * Drives updater::Transaction over a real folder tree. begin sets up a staging folder and a
 * journal beside the installation, carryOver brings in what the package lacks, commit puts the new
 * folder in place, and recover settles what an interrupted run left. Swap builds a fresh
 * installation for each test, and beside() shows what is left next to it. Results read as errors,
 * so EXPECT_FALSE means success.
 */
#include "updater/transaction.h"

#include <gtest/gtest.h>

#include "base/path.h"
#include "platform/files.h"
#include "support.h"

using namespace test;

namespace {

// Links in an installation are Unix's; on Windows making one takes a privilege.
#ifdef _WIN32
constexpr bool kLinks = false;
#else
constexpr bool kLinks = true;
#endif

// Below a folder whose name is not in any ANSI code page.
struct Swap : ::testing::Test {
    // The paths build on one another in the order they are declared, and tx is given root before
    // SetUp has created that folder.
    TempDir tmp;
    fs::path top = tmp.path / base::fsPath("签到目录");
    fs::path root = top / "install";
    fs::path staging = top / ".install.new";
    fs::path journal = top / ".install.update";
    updater::Transaction tx{base::utf8Of(root)};
    void SetUp() override {
        fs::create_directories(root / "caches");
        writeFile(root / "shell", "old shell", 0755);
        writeFile(root / "only-old.txt", "kept from the old release");
        writeFile(root / "updater", "the running updater", 0755);
        writeFile(root / "application", R"({"update":"mine"})");
        writeFile(root / "caches" / "orders.cache", "the user's data");
        if (kLinks) fs::create_symlink("shell", root / "link");
    }
    // The order is the iterator's and not fixed, so comparing with a list is sound for a single
    // name, as the tests do with "install".
    std::vector<std::string> beside() {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(top)) out.push_back(e.path().filename().string());
        return out;
    }
};

TEST_F(Swap, CommitKeepsTheUsersFilesAndLeavesNothingBeside) {
    ASSERT_FALSE(tx.begin());
    EXPECT_EQ(tx.staging(), base::utf8Of(staging));
    EXPECT_TRUE(fs::exists(journal));
    fs::create_directories(staging / "caches");
    writeFile(staging / "shell", "new shell", 0755);
    writeFile(staging / "application", R"({"update":""})");  // the package's default never wins
    writeFile(staging / "caches" / "orders.cache", "a package must not replace data");
    writeFile(staging / "new.txt", "new");
    // Comes after the package's files are in staging: the new shell stays, while only-old.txt
    // comes from the installation. The argument names the running program.
    ASSERT_FALSE(tx.carryOver("updater"));
    // linked, but the running program copied: its file must be free to go with the old folder
    EXPECT_TRUE(fs::equivalent(root / "only-old.txt", staging / "only-old.txt"));
    // equivalent is true for two names of one file, so false here means a separate copy.
    EXPECT_FALSE(fs::equivalent(root / "updater", staging / "updater"));
    ASSERT_FALSE(tx.commit());

    std::vector<std::string> files{"application", "caches/orders.cache", "new.txt", "only-old.txt", "shell", "updater"};
    // In sorted order "link" comes after "application" and "caches/orders.cache", hence index 2.
    if (kLinks) files.insert(files.begin() + 2, "link");
    EXPECT_EQ(listFiles(root), files);
    EXPECT_EQ(readFile(root / "shell"), "new shell");
    EXPECT_EQ(readFile(root / "application"), R"({"update":"mine"})");
    EXPECT_EQ(readFile(root / "caches" / "orders.cache"), "the user's data");
    if (kLinks) {
        EXPECT_EQ(fs::read_symlink(root / "link"), "shell");
    }
    EXPECT_EQ(beside(), std::vector<std::string>{"install"});
}

TEST_F(Swap, NextStartFinishesOrUndoesWhatWasCutOff) {
    // Each case lays out the folders as a cut at that moment would leave them and then calls
    // recover. If the folders were exchanged the new release must stay, otherwise the old one. Two
    // cases share the state "staged" but end differently, so the recorded state alone can't decide
    // the outcome.
    struct Case {
        std::string name, journal;
        bool exchanged;  // the folders were swapped before the cut
        std::string cutWrite;  // what a write of the journal cut before its rename left
    };
    for (const Case& c : std::vector<Case>{{"staged", R"({"state":"staged"})", false, ""},
                                           {"swapped", R"({"state":"swapped"})", true, ""},
                                           {"exchanged, journal not yet updated", R"({"state":"staged"})", true,
                                            R"({"state":"swa)"},
                                           {"journal cut off", R"({"sta)", false, ""}}) {
        SCOPED_TRACE(c.name);
        fs::create_directories(staging);
        writeFile(staging / "shell", "new shell", 0755);
        writeFile(journal, c.journal);
        // += appends to the file name without a separator, which gives ".install.update.new".
        if (!c.cutWrite.empty()) writeFile(fs::path(journal) += ".new", c.cutWrite);
        if (c.exchanged) {
            // Three renames by way of a spare name exchange the two folders: root then holds the
            // new release and staging the old one.
            fs::rename(root, top / "x");
            fs::rename(staging, root);
            fs::rename(top / "x", staging);
        }
        ASSERT_FALSE(tx.recover());
        EXPECT_EQ(beside(), std::vector<std::string>{"install"});
        EXPECT_EQ(readFile(root / "shell"), c.exchanged ? "new shell" : "old shell");
        if (c.exchanged) {  // back to the old one for the next case
            fs::remove_all(root);
            fs::create_directories(root);
            writeFile(root / "shell", "old shell", 0755);
        }
    }
}

// Without a journal, a folder with staging's name may belong to someone else. recover leaves it
// and reports no error; begin refuses to start, and leaves no journal that would claim the folder
// later.
TEST_F(Swap, AFolderNoJournalClaimsIsLeftAlone) {
    fs::create_directories(staging);
    writeFile(staging / "someone's.txt", "x");
    EXPECT_FALSE(tx.recover());
    EXPECT_TRUE(tx.begin());
    EXPECT_EQ(readFile(staging / "someone's.txt"), "x");
    EXPECT_FALSE(fs::exists(journal));
}

TEST_F(Swap, PossibleOnlyWhereTheFolderBesideIsWritableAndLeavesNothing) {
    // The answer reads as an error too: false means an update is possible here.
    EXPECT_FALSE(tx.possible());
    EXPECT_FALSE(tx.possible()) << "the probe of the first call was left behind";
    EXPECT_EQ(beside(), std::vector<std::string>{"install"});
    // The parent folder doesn't exist, so there is no place beside the installation for staging.
    updater::Transaction nowhere(base::utf8Of(top / "missing" / "install"));
    EXPECT_TRUE(nowhere.possible());
}

// A second updater on the same installation finds it taken.
TEST_F(Swap, OneHolderOfTheInstallationAtATime) {
    // The lock outlasts the call although the test keeps nothing from it, and a second call is
    // refused even within the same process, so one process can play both updaters.
    EXPECT_FALSE(platform::lockForLife(base::utf8Of(root)));
    EXPECT_TRUE(platform::lockForLife(base::utf8Of(root)));
    EXPECT_FALSE(platform::lockForLife(base::utf8Of(top)));  // another folder is free
}

}  // namespace
