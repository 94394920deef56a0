// Card paths, exclude lists and ROM file names: the rules that need no line.

#include <gtest/gtest.h>
#include <testsupport/temp_folder.h>

#include <filesystem>
#include <fstream>

#include "device/backup.h"
#include "device/card_paths.h"
#include "device/rom_backup.h"

namespace fs = std::filesystem;

using testsupport::TempFolder;

// Checks the rules that decide where card data may land on the desktop, which databases a backup
// skips, whose backup a folder holds and what a ROM image is called. Each test passes plain
// values, or a temporary folder it has prepared, straight to the device functions and compares the
// answers, often from a table of cases. The path rules come in two layers: the text of the card
// path is judged first, then the links that really exist below the folder.
TEST(CardPaths, OnlyPlainComponentsReachTheDesktop) {
    struct Case {
        const char* cardPath;
        bool safe;
    } cases[] = {
        {"/PALM/Launcher/x.prc", true},
        {"Documents/readme.txt", true},
        {"name with blanks.txt", true},
        {"..", false},
        {"/../etc/passwd", false},
        {"PALM/../../x", false},
        {"PALM//x", false},
        {"./x", false},
        {"PALM/x/", false},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        auto path = device::SafeDesktopPath(dir.path(), c.cardPath);
        EXPECT_EQ(path.has_value(), c.safe) << c.cardPath;
        if (path) {
            // Searching backwards from position 0 can only match at the very start, so this asks
            // whether the result begins with the folder's path.
            EXPECT_EQ(path->string().rfind(dir.path().string(), 0), 0u) << c.cardPath;
        }
    }
    // The length is given because a plain C string would end at the zero byte and leave "a", an
    // acceptable name.
    EXPECT_FALSE(device::SafeDesktopPath(dir.path(), std::string("a\0b", 3)));
    EXPECT_FALSE(device::SafeDesktopPath(dir.path(), "/")) << "the root names no file";
}

TEST(CardPaths, SymbolicLinksBelowTheFolderCannotLeadOut) {
    TempFolder dir, outside;
    fs::create_directory(dir.path() / "inside");
    std::error_code ec;
    // The overload with an error code doesn't throw, so a system without symbolic links skips the
    // test instead of failing it.
    fs::create_directory_symlink(outside.path(), dir.path() / "link", ec);
    // The Windows C++ runtime makes no symbolic links.
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    // The target doesn't exist, so the link dangles. An existence check follows links and would
    // report nothing there, yet writing would create the file outside, so the link itself has to
    // be noticed.
    fs::create_symlink(outside.path() / "target.txt", dir.path() / "file-link");

    EXPECT_TRUE(device::SafeDesktopPath(dir.path(), "inside/x.txt"));
    EXPECT_FALSE(device::SafeDesktopPath(dir.path(), "link/x.txt")) << "a folder link out of the backup";
    EXPECT_FALSE(device::SafeDesktopPath(dir.path(), "file-link")) << "writing would follow the link";
    // The path lies below the folder as text, but its second component leads out. The parents must
    // be refused before the first is made, which the missing "a" outside confirms.
    auto deep = dir.path() / "link" / "a" / "b.txt";
    EXPECT_FALSE(device::CreateParentsInside(dir.path(), deep));
    EXPECT_FALSE(fs::exists(outside.path() / "a"));
    EXPECT_TRUE(device::CreateParentsInside(dir.path(), dir.path() / "new" / "deeper" / "c.txt"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "new" / "deeper"));
}

// The result is always used as a single path component. An empty label and ".." can't serve as one
// and become "Card"; in "a/../b" the slashes turn into underscores, after which the dots are only
// part of a longer name.
TEST(CardPaths, VolumeLabelsBecomeOneFolderName) {
    EXPECT_EQ(device::CardFolderName(""), "Card");
    EXPECT_EQ(device::CardFolderName("SD Card"), "SD Card");
    EXPECT_EQ(device::CardFolderName(".."), "Card");
    EXPECT_EQ(device::CardFolderName("a/../b"), "a_.._b");
}

TEST(ExcludeList, TheThreeLineFormsCompareExactly) {
    auto list = device::ParseExcludeList(device::kDefaultExcludeList);
    // One entry gives a name with a creator, the other a creator alone; the third form, a name
    // alone, is tried further down.
    ASSERT_EQ(list.size(), 2u);
    const palm::FourCharCode sVFS = palm::FourChar("sVFS"), a68k = palm::FourChar("a68k"),
                             memo = palm::FourChar("MEMO");
    EXPECT_TRUE(device::IsExcluded(list, "TallowVFSHelper", sVFS));
    EXPECT_FALSE(device::IsExcluded(list, "TallowVFSHelper", memo)) << "name and creator must both match";
    EXPECT_TRUE(device::IsExcluded(list, "anything", a68k)) << "a creator alone excludes every name";
    EXPECT_FALSE(device::IsExcluded(list, "MemoDB", memo));

    auto memoOnly = device::ParseExcludeList("Memo,MEMO");
    EXPECT_TRUE(device::IsExcluded(memoOnly, "Memo", memo));
    EXPECT_FALSE(device::IsExcluded(memoOnly, "memo", memo)) << "case-sensitive";
    EXPECT_FALSE(device::IsExcluded(memoOnly, "Memo", palm::FourChar("memo")));
    // The whole name has to match, so an entry for "Memo" doesn't catch names that merely begin
    // with it.
    EXPECT_FALSE(device::IsExcluded(memoOnly, "Memo Pad", memo));

    // Windows line ends are accepted and the blank line makes no entry, which leaves three. A name
    // without a creator matches whatever the creator is.
    auto nameOnly = device::ParseExcludeList("Graffiti\r\n\r\n,ab\r\nLong,CODES");
    ASSERT_EQ(nameOnly.size(), 3u);
    EXPECT_TRUE(device::IsExcluded(nameOnly, "Graffiti", 0x12345678));
    EXPECT_TRUE(device::IsExcluded(nameOnly, "x", palm::FourChar("ab  "))) << "short codes pad with blanks";
    EXPECT_TRUE(device::IsExcluded(nameOnly, "Long", palm::FourChar("CODE"))) << "the first four characters";
}

// Whose backup a folder holds decides whether a backup or a restore may go
// ahead without asking: never over somebody else's backup, never the
// backup of somebody else onto a handheld that has a user.
TEST(BackupOwner, BackupAndRestoreGoAheadOnlyForTheirOwnUser) {
    using device::BackupOwner;
    // An id of 0 in the file matches any id under the same name. Ids may be written signed: -5 is
    // 4294967291, or 0xFFFFFFFB, as an unsigned 32-bit number. A handheld without a name may be
    // restored to but not backed up over Ann's folder, and a file with an empty name counts as no
    // backup unless the handheld has no name either.
    struct Case {
        const char* iniName;  // nullptr: no BACKUP.INI
        const char* iniId;
        const char* handheldName;
        std::uint32_t handheldId;
        BackupOwner owner;
        bool backup, restore;
    } cases[] = {
        {nullptr, "", "Ann", 7, BackupOwner::kNoBackup, true, true},
        {"Ann", "7", "Ann", 7, BackupOwner::kSameUser, true, true},
        {"Ann", "0", "Ann", 7, BackupOwner::kSameUser, true, true},
        {"Ann", "-5", "Ann", 0xFFFFFFFB, BackupOwner::kSameUser, true, true},
        {"Ann", "7", "Ann", 8, BackupOwner::kOtherUser, false, false},
        {"Ann", "7", "Bob", 7, BackupOwner::kOtherUser, false, false},
        {"Ann", "7", "", 0, BackupOwner::kResetHandheld, false, true},
        {"", "0", "Ann", 7, BackupOwner::kNoBackup, true, true},
        {"", "0", "", 0, BackupOwner::kSameUser, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.iniName ? c.iniName : "(none)") + " " + c.iniId + " / " + c.handheldName);
        TempFolder folder;
        // Without a name no file is written at all, which is a different case from a file whose
        // name is empty.
        if (c.iniName)
            std::ofstream(folder / device::kBackupIniName)
                << "[General]\nHotSyncName=" << c.iniName << "\nUserID=" << c.iniId << "\n";
        palm::UserInfo user;
        user.SetUserName(c.handheldName);
        user.userId = c.handheldId;
        const BackupOwner owner = device::CompareBackupOwner(folder.path(), user);
        EXPECT_EQ(owner, c.owner);
        EXPECT_EQ(device::BackupMayGoAhead(owner), c.backup);
        EXPECT_EQ(device::RestoreMayGoAhead(owner), c.restore);
    }
    TempFolder folder;
    // The UserID line is left out, since the message needs only the names. A fresh UserInfo has no
    // name, and the message must say so instead of showing empty quotes.
    std::ofstream(folder / device::kBackupIniName) << "[General]\nHotSyncName=Ann\n";
    palm::UserInfo nobody;
    const std::string message = device::BackupOwnerMessage(folder.path(), nobody);
    EXPECT_NE(message.find("\"Ann\""), std::string::npos) << message;
    EXPECT_NE(message.find("(no name)"), std::string::npos) << message;
}

// The first two hex digits give the major version, tens and then ones, the third the minor and the
// fourth the fix. 0x03520000 reads 0, 3, 5, 2 and gives 3-5-2; 0x10000000 reads 1, 0, 0, 0 and
// gives 10-0-0.
TEST(RomFileName, MajorMinorAndFixFromTheVersionDigits) {
    EXPECT_EQ(device::RomFileName(0x04100000), "OS4-1-0.ROM");
    EXPECT_EQ(device::RomFileName(0x03520000), "OS3-5-2.ROM");
    EXPECT_EQ(device::RomFileName(0x05400000), "OS5-4-0.ROM");
    EXPECT_EQ(device::RomFileName(0x10000000), "OS10-0-0.ROM") << "the top digit counts tens";
}
