// Backup, restore and the ROM image against the virtual handheld.

#include <gtest/gtest.h>
#include <testsupport/platform_skip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "card_sim_util.h"
#include "device/backup.h"
#include "device/card_workers.h"
#include "device/rom_backup.h"
#include "helper_modes.h"
#include "palmdata/db_file_stream.h"
#include "palmdata/strings.h"
#include "platform/profile_file.h"
#include "platform/utf8_path.h"
#include "plink/dlp_requests.h"
#include "save_count.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using devtest::ByHelperMode;
using devtest::ModeLink;
using devtest::Pattern;
using devtest::RecordDb;
using devtest::SimLink;
using devtest::TempFolder;
using devtest::Transport;
using namespace cardtest;

// The document's database list, as the list worker reads it.
device::RowList ReadRows(SimLink& link) {
    // The selection covers RAM and ROM, so the rows describe the whole handheld. The shared result
    // list is emptied before the read, so that rows of an earlier worker cannot mix in, and again
    // after the copy is taken, so that a later worker starts from an empty list.
    link.state.memorySelection = device::kMemoryRam | device::kMemoryRom;
    link.state.resultList.clear();
    link.Run(device::ReadDatabaseListWorker);
    device::RowList rows = link.state.resultList;
    link.state.resultList.clear();
    return rows;
}

// Runs the steps in the order a backup needs them: database list, card table if cards are wanted,
// preparation, then the worker. The preparation fills connection->items and cardItems by comparing
// the handheld with the folder. Those queues still hold their entries after the run, so a test can
// count them to see what was due. The return value is the flag of the worker, 1 on success; the
// answer of PrepareBackup is not passed on, so tests about a refused start call the steps
// themselves.
int Backup(SimLink& link, const fs::path& folder, bool withCards,
           std::string_view exclude = device::kDefaultExcludeList) {
    device::RowList rows = ReadRows(link);
    if (withCards) device::ReadVolumeTable(link.state, *link.connection);
    device::PrepareBackup(link.state, *link.connection, rows, folder, exclude, withCards);
    return link.Run(device::BackupWorker).second;
}

// Looks at the folder itself and not below it, so the contents of "Archive" and of card folders
// are not in the result. A set makes two snapshots comparable whatever order the directory is
// listed in. A folder that does not exist throws.
std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) names.insert(e.path().filename().string());
    return names;
}

// A backup folder named beyond ASCII keeps its characters (UTF-8 here, the
// wide name on Windows), and the restore from it brings a database named
// beyond ASCII back under the handheld's name.
TEST(Backup, NamesBeyondAsciiKeepTheirCharacters) {
    const std::string palmName = "Notiz \xE9";  // e acute in Palm Latin
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
    hh->Locked([&](sim::State& s) {
        s.AddDatabase(RecordDb(palmName, {{1, 0, 0, Pattern(40, 1)}}));
        return 0;
    });
    TempFolder backup;
    // The two escaped bytes are one UTF-8 letter, an l with stroke, which the Western Windows code
    // page lacks. A path that passed through narrow text there would lose it.
    const fs::path folder = platform::PathFromUtf8(backup.path + "/Sicherung \xC5\x82");
    ASSERT_TRUE(fs::create_directory(folder));
    {
        // The scope ends the first session before the same handheld is changed and connected again
        // below.
        SimLink link;
        ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
        ASSERT_EQ(Backup(link, folder, false), 1);
        EXPECT_TRUE(link.host.errors.empty());
    }
    // The space and the byte E9 are each replaced by one underscore, so "Notiz \xE9" becomes
    // "Notiz__.PDB". The true name therefore has to come from inside the file when it is restored.
    ASSERT_TRUE(fs::is_regular_file(folder / device::kBackupIniName));
    // Desktop file names of databases keep letters and digits only.
    EXPECT_TRUE(fs::is_regular_file(folder / "Notiz__.PDB"));

    hh->Locked([&](sim::State& s) {
        // With the database gone, finding it again at the end proves that the restore created it.
        std::erase_if(s.databases, [&](const sim::Database& d) { return d.name == palmName; });
        return 0;
    });
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
    device::RowList rows = ReadRows(link);
    device::PrepareRestore(link.state, *link.connection, rows, folder);
    EXPECT_EQ(link.Run(device::RestoreWorker).second, 1);
    EXPECT_TRUE(link.host.errors.empty());
    auto db = hh->FindDatabase(palmName);
    // The result is tested before it is dereferenced; a missing database ends the test here.
    ASSERT_TRUE(db);
    EXPECT_EQ(db->records[0].data, Pattern(40, 1));
}

// Two backups into one folder with no change between them. The first must write databases, card
// files and the ini; the second must queue nothing, leave the file times alone and send no request
// that opens a database or reads a card file.
TEST(Backup, SecondUnchangedBackupMovesNothingButTheIni) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty)) << link.error;
    TempFolder backup;
    ASSERT_EQ(Backup(link, backup.path, true), 1);
    auto first = FilesIn(backup.path);
    EXPECT_TRUE(first.count("MemoDB.PDB"));
    EXPECT_TRUE(first.count("BACKUP.INI"));
    EXPECT_FALSE(first.count("TallowVFSHelper.PRC")) << "the helper is excluded by default";
    platform::ProfileFile ini(fs::path(backup.path) / "BACKUP.INI");
    EXPECT_EQ(ini.GetString("General", "HotSyncName", ""), link.state.userInfo.UserName());
    // Entries keep the order of the file, so this also fixes HotSyncName as the first key of the
    // section.
    EXPECT_EQ(ini.Entries("General").front().first, "HotSyncName");
    EXPECT_FALSE(ini.GetString("Card0", "Path", "").empty());
    // The volume table was filled by the card step of Backup. Card files are stored under a folder
    // with the label of the volume, below which the card's own folders are repeated.
    auto label = link.state.volumes[0].label;
    EXPECT_TRUE(fs::exists(fs::path(backup.path) / label / "Documents" / "readme.txt"));

    auto memoTime = fs::last_write_time(fs::path(backup.path) / "MemoDB.PDB");
    // The request log keeps growing for the life of the link, so the entries from this index on
    // belong to the second backup.
    const std::size_t requestsBefore = link.Requests().size();
    ASSERT_EQ(Backup(link, backup.path, true), 1);
    EXPECT_EQ(link.connection->items.Count(), 0) << "no database changed";
    EXPECT_EQ(link.connection->cardItems.Count(), 0) << "no card file changed";
    EXPECT_EQ(fs::last_write_time(fs::path(backup.path) / "MemoDB.PDB"), memoTime);
    // The second backup still reads the database list and the card table, so the log does not stay
    // the same length. The two counted kinds are those that fetch content. A position of 0 from
    // rfind with start 0 means that the line begins with the text.
    int opens = 0;
    for (std::size_t i = requestsBefore; i < link.Requests().size(); ++i)
        if (link.Requests()[i].rfind("OpenDatabase", 0) == 0 ||
            link.Requests()[i].rfind("CardFileRead", 0) == 0)
            ++opens;
    EXPECT_EQ(opens, 0) << "nothing downloaded the second time";
}

// Every key of BACKUP.INI was a save of its own, each a synced write: nine
// for [General] and one per card file, which made an unchanged backup far
// slower than the list read it needs.
TEST(Backup, TheIniIsSavedOncePerSectionAndNotPerFile) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty)) << link.error;
    TempFolder backup;
    int result = 0;
    // SavesOf runs the backup inside the watch and gives the number of saves seen, or no value
    // where they cannot be counted. The result of the backup is checked before the skip, so a
    // failed backup still fails the test on such a system.
    const std::optional<int> first =
        devtest::SavesOf(backup.path, "BACKUP.INI", [&] { result = Backup(link, backup.path, true); });
    ASSERT_EQ(result, 1);
    if (!first) GTEST_SKIP() << "the folder's change notes do not count the saves here";
    platform::ProfileFile ini(fs::path(backup.path) / "BACKUP.INI");
    // The expected number depends on how many card sections the ini really has, so they are
    // counted from the file.
    int cardSections = 0;
    for (const std::string& section : ini.Sections())
        if (section.rfind("Card", 0) == 0) ++cardSections;
    ASSERT_GE(cardSections, 1);
    // One save for [General] and one for each card section: with a single card that makes 2,
    // however many files the card holds.
    EXPECT_EQ(*first, 1 + cardSections);
    // The nine keys must all be there, which shows that the single save did not come from leaving
    // some out.
    EXPECT_EQ(ini.Entries("General").size(), 9u);

    const std::optional<int> second =
        devtest::SavesOf(backup.path, "BACKUP.INI", [&] { result = Backup(link, backup.path, true); });
    ASSERT_EQ(result, 1);
    EXPECT_EQ(link.connection->items.Count() + link.connection->cardItems.Count(), 0);
    // With nothing copied a single save is left, and the card sections add none.
    EXPECT_EQ(*second, 1);
}

// The handheld's screen changes only with what goes over the link: after
// the list read has drawn the connection notice, a backup that copies
// nothing leaves it as it is, one that copies a database draws it again.
TEST(Backup, TheNoticeIsDrawnAgainOnlyAfterABackupThatCopied) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty)) << link.error;
    TempFolder backup;
    ASSERT_EQ(Backup(link, backup.path, false), 1);
    // One round of the loop: whether MemoDB is changed first, and how many screen lines the backup
    // must add.
    struct Case {
        const char* what;
        bool changeMemo;
        std::size_t draws;
    };
    // A redraw adds two lines to the screen text, the notice and a line of 50 spaces, hence 2
    // draws for one copied database.
    for (const Case& c : {Case{"unchanged", false, 0}, Case{"MemoDB changed", true, 2}}) {
        SCOPED_TRACE(c.what);
        if (c.changeMemo)
            link.handheld->Locked([](sim::State& s) {
                // A later modification time makes the database differ from its backup file, so the
                // preparation queues it; the records stay as they are.
                s.FindDatabase("MemoDB")->modified += 100;
                return 0;
            });
        // The steps are taken one by one here because the screen has to be measured between the
        // list read, which draws the notice itself, and the backup.
        const device::RowList rows = ReadRows(link);
        const std::size_t drawn = link.handheld->ScreenText().size();
        // At least two lines must be there, or the index size() - 2 below would wrap round in the
        // unchanged case.
        ASSERT_GE(drawn, 2u);
        ASSERT_TRUE(device::PrepareBackup(link.state, *link.connection, rows, backup.path,
                                          device::kDefaultExcludeList, false));
        EXPECT_EQ(link.connection->items.Count(), c.changeMemo ? 1 : 0);
        EXPECT_EQ(link.Run(device::BackupWorker).second, 1);
        const std::vector<std::string> text = link.handheld->ScreenText();
        ASSERT_EQ(text.size(), drawn + c.draws);
        // In the unchanged case these are still the two lines from the list read, in the other the
        // ones the backup has added; the ending looks the same, and the count above tells them
        // apart.
        EXPECT_EQ(text[text.size() - 2].rfind("Connection active...", 0), 0u);
        EXPECT_EQ(text.back(), std::string(50, ' '));
    }
}

// What has vanished from the handheld or its card since the last backup is moved out of the
// current backup and kept. One database and one card file are removed between two backups to show
// both kinds.
TEST(Backup, DeletedDatabasesAndCardFilesMoveToArchive) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty)) << link.error;
    TempFolder backup;
    ASSERT_EQ(Backup(link, backup.path, true), 1);
    link.handheld->Locked([](sim::State& s) {
        std::erase_if(s.databases, [](const sim::Database& d) { return d.name == "MemoDB"; });
        auto* docs = NodeAt(s.volumes[0].root, "/Documents");
        std::erase_if(docs->children, [](const auto& n) { return n->name == "readme.txt"; });
        return 0;
    });
    ASSERT_EQ(Backup(link, backup.path, true), 1);
    EXPECT_FALSE(fs::exists(fs::path(backup.path) / "MemoDB.PDB"));
    EXPECT_TRUE(fs::exists(fs::path(backup.path) / "Archive" / "MemoDB.PDB"));
    // The card file lands directly in "Archive", without the label and "Documents" folders it had
    // in the backup.
    EXPECT_TRUE(fs::exists(fs::path(backup.path) / "Archive" / "readme.txt"));
}

// The archive takes only what a backup wrote, and keeps every file it gets:
// a database deleted twice leaves both of its backups there, while the
// user's own files in the folder (a database under a name of their own, a
// file of zeros that parses as a nameless one) are neither archived nor
// taken for backups.
TEST(Backup, TheArchiveTakesOnlyBackupFilesAndLosesNone) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty)) << link.error;
    TempFolder backup;
    const fs::path folder(backup.path);
    ASSERT_EQ(Backup(link, backup.path, false), 1);
    // The content is exactly that of a real backup and the stored database name is MemoDB; the
    // file name alone marks it as the user's own.
    fs::copy_file(folder / "MemoDB.PDB", folder / "mine.PDB");
    std::ofstream(folder / "zeros", std::ios::binary) << std::string(200, '\0');

    // Keeps a copy of the deleted database, so that the same one can be put back for the second
    // round.
    sim::Database memo;
    // The copy is taken before the erase, under the same lock, because afterwards nothing would be
    // left to copy.
    auto deleteMemo = [&] {
        link.handheld->Locked([&](sim::State& s) {
            for (const sim::Database& d : s.databases)
                if (d.name == "MemoDB") memo = d;
            std::erase_if(s.databases, [](const sim::Database& d) { return d.name == "MemoDB"; });
            return 0;
        });
    };
    deleteMemo();
    ASSERT_EQ(Backup(link, backup.path, false), 1);
    // The backup file went to the archive in the round before, so the returned database has no
    // file and is downloaded again, although its data and times are unchanged.
    link.handheld->Locked([&](sim::State& s) {
        s.AddDatabase(memo);
        return 0;
    });
    ASSERT_EQ(Backup(link, backup.path, false), 1);
    ASSERT_TRUE(fs::exists(folder / "MemoDB.PDB"));
    deleteMemo();
    ASSERT_EQ(Backup(link, backup.path, false), 1);

    // The second file finds its name taken in "Archive" and gets " (2)" before the extension, so
    // neither copy replaces the other.
    EXPECT_EQ(FilesIn(folder / "Archive"), (std::set<std::string>{"MemoDB.PDB", "MemoDB (2).PDB"}));
    EXPECT_TRUE(fs::exists(folder / "mine.PDB"));
    EXPECT_TRUE(fs::exists(folder / "zeros"));
    // Windows folders take the access of the profile folder they are in.
    if (testsupport::kPosixPermissions) {
        // The mask leaves the read, write and search bits of owner, group and others, so a
        // set-group bit inherited from the parent folder does not matter. The owner has full
        // access and nobody else has any.
        EXPECT_EQ(fs::status(folder / "Archive").permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST(Backup, ExcludeListAndEmptyLabel) {
    SimLink link;
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
    hh->Locked([](sim::State& s) {
        // "Memo" and "Memo2" share type and creator and differ in the name alone, which shows that
        // an entry matches the whole name and not its beginning.
        s.AddDatabase(RecordDb("Memo", {}, "DATA", "MEMO"));
        s.AddDatabase(RecordDb("Memo2", {}, "DATA", "MEMO"));
        s.AddDatabase(RecordDb("Emulated", {}, "DATA", "a68k"));
        s.volumes[0].label.clear();
        return 0;
    });
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
    TempFolder backup;
    // The added entry is a line of its own with name and creator, after the default list. It does
    // not mention "Emulated", so that one is left out without its help.
    ASSERT_EQ(Backup(link, backup.path, true, std::string(device::kDefaultExcludeList) + "\r\nMemo,MEMO"), 1);
    auto files = FilesIn(backup.path);
    EXPECT_FALSE(files.count("Memo.PDB"));
    EXPECT_TRUE(files.count("Memo2.PDB"));
    EXPECT_FALSE(files.count("Emulated.PDB"));
    // A volume without a label cannot name its folder, so "Card" is used; with an empty name the
    // files would mix with the databases.
    EXPECT_TRUE(fs::is_directory(fs::path(backup.path) / "Card"));
}

TEST(Backup, AFailedDownloadKeepsThePreviousBackupFile) {
    TempFolder backup;
    std::string before;
    {
        SimLink link;
        ASSERT_TRUE(link.Start("os41", Transport::kPty)) << link.error;
        ASSERT_EQ(Backup(link, backup.path, false), 1);
        before = ReadDesktopFile(backup.path + "/MemoDB.PDB");
        ASSERT_FALSE(before.empty());
    }
    sim::SessionOptions options;
    // The simulated handheld answers with this error for MemoDB alone, so the other databases can
    // still be handled.
    options.faults.errorDatabase = "MemoDB";
    options.faults.databaseError = 5;  // not found
    // A new handheld with the same content has databases equal to the backup files. Without the
    // later time set below, MemoDB would be skipped and the error never met.
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
    hh->Locked([](sim::State& s) {
        s.FindDatabase("MemoDB")->modified += 100;  // changed since the backup
        return 0;
    });
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh, options)) << link.error;
    EXPECT_EQ(Backup(link, backup.path, false), 1) << "OK goes on with the next database";
    EXPECT_EQ(link.host.errors.size(), 1u);
    EXPECT_EQ(ReadDesktopFile(backup.path + "/MemoDB.PDB"), before);
    // A download in progress has ".tmp-" in its file name; none may be left after the failure.
    for (const auto& e : fs::directory_iterator(backup.path))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// A database list cut short by a lost link must not move the previous
// backup into "Archive" (the databases would look deleted).
TEST(Backup, ABrokenLinkLeavesThePreviousBackupInPlace) {
    TempFolder backup;
    // The length of the log right after connecting tells where the list begins. If connecting
    // takes 10 requests, the link is dropped at request 13, which adapts itself when the
    // connection sequence changes.
    std::size_t connectRequests = 0;
    {
        SimLink link;
        ASSERT_TRUE(link.Start("os41", Transport::kPty)) << link.error;
        connectRequests = link.Requests().size();
        ASSERT_EQ(Backup(link, backup.path, false), 1);
    }
    const auto before = FilesIn(backup.path);
    sim::SessionOptions options;
    options.faults.hangUpAtRequest = static_cast<int>(connectRequests) + 3;  // inside the list
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, nullptr, options)) << link.error;
    // The rows may be incomplete now. Compared with the folder they would make the missing
    // databases look deleted, so PrepareBackup has to refuse before it moves or queues anything.
    device::RowList rows = ReadRows(link);
    EXPECT_TRUE(link.connection->IsLinkBroken());
    EXPECT_FALSE(device::PrepareBackup(link.state, *link.connection, rows, backup.path,
                                       device::kDefaultExcludeList, false));
    EXPECT_EQ(link.connection->items.Count(), 0);
    EXPECT_EQ(FilesIn(backup.path), before);
    EXPECT_FALSE(fs::exists(fs::path(backup.path) / "Archive"));
}

// The number the handheld gives the last request named `name` in `log`
// (its request lines, after the connection's own lines); 0 when none.
int LastRequestNumber(const std::vector<std::string>& log, const std::string& name) {
    // Counting starts at 1 and skips the connection's own lines. For the log "Cmp x",
    // "ReadDatabaseList a", "OpenDatabase b", "ReadDatabaseList c" the numbers are 1, 2 and 3
    // after the skipped line, and asking for ReadDatabaseList gives 3.
    int number = 0, found = 0;
    for (const std::string& line : log) {
        if (line.rfind("Cmp", 0) == 0 || line.rfind("NetHandshake", 0) == 0) continue;
        ++number;
        // The added space demands the whole request name, so a longer name with the same beginning
        // does not count.
        if (line.rfind(name + " ", 0) == 0) found = number;
    }
    return found;
}

// A database list or card table that ends with an error answer is no
// complete picture of the handheld: the backup does not start, and nothing
// of the previous backup moves into "Archive".
// Whether a backup can start; on OS 5 the card listings go through the
// helper.
using BackupStart = ByHelperMode;

// Runs once for each helper mode. For every case a good backup is made first, then a session
// without faults finds the number of the request to spoil, and a third session repeats the same
// steps with that answer turned into an error.
TEST_P(BackupStart, AListOrCardTableEndingInAnErrorIsAFailedBackup) {
    // The request named here is the one whose last answer fails, and reason is the message that
    // must explain the refusal.
    struct Case {
        std::string profile, request;
        bool withCards;
        int reason;
    };
    for (const Case& k : {Case{"os41", "ReadDatabaseList", false, palm::str::kDatabaseListUnread},
                          Case{"os5", "CardVolumeEnumerate", true, palm::str::kCardsUnread},
                          Case{"os41", "CardVolumeGetLabel", true, palm::str::kCardsUnread}}) {
        SCOPED_TRACE(k.profile + " " + k.request);
        auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile(k.profile));
        TempFolder backup;
        {
            ModeLink link(GetParam());
            ASSERT_TRUE(link.Start(k.profile, Transport::kPty, hh)) << link.error;
            ASSERT_EQ(Backup(link, backup.path, k.withCards), 1);
        }
        hh->Locked([](sim::State& s) {
            s.FindDatabase("MemoDB")->modified += 100;  // changed since the backup
            return 0;
        });
        // Does what Backup does up to the preparation and returns its answer. The probe and the
        // failing session share it, so that both send the same requests in the same order and the
        // number found in one fits the other.
        auto prepare = [&](SimLink& link) {
            device::RowList rows = ReadRows(link);
            if (k.withCards) device::ReadVolumeTable(link.state, *link.connection);
            return device::PrepareBackup(link.state, *link.connection, rows, backup.path,
                                         device::kDefaultExcludeList, k.withCards);
        };
        sim::SessionOptions options;
        {
            ModeLink probe(GetParam());
            ASSERT_TRUE(probe.Start(k.profile, Transport::kPty, hh)) << probe.error;
            ASSERT_TRUE(prepare(probe));
            // The probe has queued the changed MemoDB, but its backup is never run, so the folder
            // stays as the first backup left it.
            probe.connection->items.Clear();
            probe.connection->cardItems.Clear();
            options.faults.errorFlagOnAnswer = LastRequestNumber(probe.Requests(), k.request);
            // A 0 means that the request never occurred, and the session below would then run
            // without the intended fault.
            ASSERT_GT(options.faults.errorFlagOnAnswer, 0);
        }
        // Taken after the probe, so that the comparison covers the failing session alone.
        const auto before = FilesIn(backup.path);
        ModeLink link(GetParam());
        ASSERT_TRUE(link.Start(k.profile, Transport::kPty, hh, options)) << link.error;
        EXPECT_FALSE(prepare(link));
        EXPECT_EQ(device::BackupCannotStart(link.state, *link.connection, k.withCards), k.reason);
        EXPECT_EQ(link.connection->items.Count(), 0);
        EXPECT_EQ(link.connection->cardItems.Count(), 0);
        EXPECT_EQ(FilesIn(backup.path), before);
        EXPECT_FALSE(fs::exists(fs::path(backup.path) / "Archive"));
    }
}

// Names that differ only in the characters a desktop file name replaces
// ("To Do" and "To_Do"; "Café" and "Cafè" in the handheld's Latin text)
// once shared one backup file: the second replaced the first, and the
// backup reported success.
const std::vector<std::pair<std::string, unsigned>> kLookAlikes = {
    {"To Do", 11}, {"To_Do", 12}, {"Caf\xE9", 13}, {"Caf\xE8", 14}};

// The database name and the record data of a database file.
std::pair<std::string, std::vector<sim::Bytes>> FileContent(const fs::path& file) {
    // A file that cannot be opened gives an empty name and no records, which callers see as a
    // mismatch.
    auto stream = palm::DbFileStream::OpenForReading(file);
    if (!stream) return {};
    std::vector<sim::Bytes> records;
    for (std::size_t i = 0; i < stream->Count(); ++i) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::uint8_t attributes = 0, category = 0;
        std::uint32_t id = 0;
        // The bytes are copied out of the stream's buffer at once. A record that cannot be read is
        // left out, so the comparison with the expected records fails.
        if (stream->ReadRecord(int(i), &data, &size, &attributes, &category, &id) == 0)
            records.emplace_back(data, data + size);
    }
    // The name is taken before the stream is handed over to Close.
    std::string name = stream->Info().Name();
    palm::DbFileStream::Close(std::move(stream));
    return {name, records};
}

TEST(Backup, LookAlikeNamesKeepFilesOfTheirOwnThroughBackupAndRestore) {
    TempFolder backup;
    const fs::path folder(backup.path);
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
    hh->Locked([](sim::State& s) {
        for (const auto& [name, seed] : kLookAlikes)
            s.AddDatabase(RecordDb(name, {{1, 0, 0, Pattern(300, seed)}}));
        return 0;
    });
    // A record edited by hand that points out of the folder is not followed.
    platform::ProfileFile(folder / "BACKUP.INI").WriteString("Files", "../escaped.PDB", "To_Do");
    // Each pair shares one desktop name: the first file gets it plain, the second with " (2)".
    const std::vector<std::string> files = {"To_Do.PDB", "To_Do (2).PDB", "Caf_.PDB", "Caf_ (2).PDB"};
    auto expectEveryDatabaseInItsFile = [&] {
        // The files are looked up by the database name stored in them, so the check does not
        // depend on which of a pair got the plain name.
        std::map<std::string, std::vector<sim::Bytes>> found;
        for (const std::string& file : files) {
            auto [name, records] = FileContent(folder / file);
            EXPECT_FALSE(name.empty()) << file;
            found[name] = records;
        }
        // A name that no file contained yields an empty entry here and fails the comparison.
        for (const auto& [name, seed] : kLookAlikes)
            EXPECT_EQ(found[name], std::vector<sim::Bytes>{Pattern(300, seed)}) << name;
    };
    {
        SimLink link;
        ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
        ASSERT_EQ(Backup(link, backup.path, false), 1);
        EXPECT_TRUE(link.host.errors.empty());
        expectEveryDatabaseInItsFile();
        EXPECT_FALSE(fs::exists(folder.parent_path() / "escaped.PDB"));
        platform::ProfileFile ini(folder / "BACKUP.INI");
        // Two of the four databases have a file name that does not follow from their own name, the
        // ones with " (2)". The hand-edited record is not among the entries any more, or there
        // would be three.
        EXPECT_EQ(ini.Entries("Files").size(), 2u) << "the names that are not the desktop file names";

        // The next backup finds every file again: nothing is downloaded,
        // nothing archived, no file written.
        std::map<std::string, fs::file_time_type> written;
        for (const std::string& file : files) written[file] = fs::last_write_time(folder / file);
        const std::size_t requestsBefore = link.Requests().size();
        ASSERT_EQ(Backup(link, backup.path, false), 1);
        EXPECT_EQ(link.connection->items.Count(), 0);
        for (std::size_t i = requestsBefore; i < link.Requests().size(); ++i)
            EXPECT_NE(link.Requests()[i].rfind("OpenDatabase", 0), 0u) << link.Requests()[i];
        EXPECT_FALSE(fs::exists(folder / "Archive"));
        for (const std::string& file : files)
            EXPECT_EQ(fs::last_write_time(folder / file), written[file]) << file;
        expectEveryDatabaseInItsFile();
    }

    // A restore onto a handheld without RAM databases brings each one back
    // under its own name.
    hh->Locked([](sim::State& s) {
        // ROM databases stay, since they belong to the handheld's image; the four look-alikes go
        // and have to be created again.
        std::erase_if(s.databases, [](const sim::Database& d) { return !d.inRom; });
        return 0;
    });
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
    device::RowList rows = ReadRows(link);
    device::PrepareRestore(link.state, *link.connection, rows, backup.path);
    EXPECT_EQ(link.Run(device::RestoreWorker).second, 1);
    EXPECT_TRUE(link.host.errors.empty());
    for (const auto& [name, seed] : kLookAlikes) {
        auto db = hh->FindDatabase(name);
        ASSERT_TRUE(db) << name;
        ASSERT_EQ(db->records.size(), 1u) << name;
        EXPECT_EQ(db->records[0].data, Pattern(300, seed)) << name;
    }
}

// A backup made before the look-alike came keeps its file as it was; the
// newcomer takes the next free name, and keeps it when the first goes to
// the archive.
TEST(Backup, ALookAlikeThatComesLaterTakesTheNextFreeName) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty)) << link.error;
    TempFolder backup;
    const fs::path folder(backup.path);
    auto add = [&](const char* name, unsigned seed) {
        link.handheld->Locked([&](sim::State& s) {
            return s.AddDatabase(RecordDb(name, {{1, 0, 0, Pattern(50, seed)}}));
        });
    };
    add("To_Do", 1);
    ASSERT_EQ(Backup(link, backup.path, false), 1);
    // While no name collides, the file name follows from the database name and needs no record.
    EXPECT_TRUE(platform::ProfileFile(folder / "BACKUP.INI").Entries("Files").empty());
    const auto written = fs::last_write_time(folder / "To_Do.PDB");
    add("To Do", 2);
    ASSERT_EQ(Backup(link, backup.path, false), 1);
    // Just the newcomer is due; the file written for "To_Do" must not be taken for a backup of "To
    // Do".
    EXPECT_EQ(link.connection->items.Count(), 1);
    EXPECT_EQ(fs::last_write_time(folder / "To_Do.PDB"), written);
    EXPECT_EQ(FileContent(folder / "To_Do.PDB").first, "To_Do");
    EXPECT_EQ(FileContent(folder / "To_Do (2).PDB"),
              std::make_pair(std::string("To Do"), std::vector<sim::Bytes>{Pattern(50, 2)}));

    link.handheld->Locked([](sim::State& s) {
        std::erase_if(s.databases, [](const sim::Database& d) { return d.name == "To_Do"; });
        return 0;
    });
    ASSERT_EQ(Backup(link, backup.path, false), 1);
    EXPECT_EQ(FileContent(folder / "Archive" / "To_Do.PDB").first, "To_Do");
    // Names handed out afresh would give "To Do" the plain file name that has just become free,
    // and download it again. The kept record prevents that.
    EXPECT_EQ(link.connection->items.Count(), 0) << "To Do is found in its own file";
    // The file must be listed exactly once, neither missed nor repeated.
    const auto files = device::ReadBackupFolder(folder);
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [](const device::BackupFile& f) { return f.path.filename() == "To_Do (2).PDB"; }),
              1);
}

TEST(Restore, InstallsOlderOrMissingOnlyAndSystemPreferencesLast) {
    TempFolder backup;
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
    hh->Locked([](sim::State& s) {
        // Two system databases with different types, beside the ordinary MemoDB, to see where the
        // restore puts them in its order.
        s.AddDatabase(RecordDb("Saved Prefs X", {}, "sprf", "psys"));
        s.AddDatabase(RecordDb("Launcher X", {}, "lnch", "psys"));
        return 0;
    });
    {
        SimLink link;
        ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
        ASSERT_EQ(Backup(link, backup.path, false), 1);
    }
    // The handheld loses two databases and keeps the rest as they were.
    hh->Locked([](sim::State& s) {
        std::erase_if(s.databases, [](const sim::Database& d) {
            return d.name == "MemoDB" || d.name == "Saved Prefs X" || d.name == "Launcher X";
        });
        return 0;
    });
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
    device::RowList rows = ReadRows(link);
    device::PrepareRestore(link.state, *link.connection, rows, backup.path);
    // The three that were erased; the others have equal files in the backup and are not queued.
    ASSERT_EQ(link.connection->items.Count(), 3) << "equal databases are left alone";
    auto texts = link.connection->items.Texts();
    // The queue shows desktop file names, hence the underscores below. MemoDB has to come before
    // both system databases, whose order between themselves is left open.
    EXPECT_NE(texts[0].find("MemoDB"), std::string::npos);
    EXPECT_TRUE(texts[1].find("Launcher_X") != std::string::npos ||
                texts[1].find("Saved_Prefs_X") != std::string::npos);
    EXPECT_TRUE(texts[2].find("Launcher_X") != std::string::npos ||
                texts[2].find("Saved_Prefs_X") != std::string::npos);
    // Emptied so that the count at the end covers the rows the restore adds.
    link.state.resultList.clear();
    auto [code, flag] = link.Run(device::RestoreWorker);
    EXPECT_EQ(code, device::WORKER_RESTORE);
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(hh->FindDatabase("MemoDB"));
    EXPECT_TRUE(hh->FindDatabase("Launcher X"));
    EXPECT_EQ(link.state.resultList.size(), 3u) << "new rows for databases that were not there";
}

// The ROM comes through the helper.
using Rom = ByHelperMode;

// The image must have 0x200000 bytes, 2 MB, and match the simulated ROM byte for byte, so a dump
// that stopped at the reported size or repeated its first half would not pass.
TEST_P(Rom, Os30HelperReportingOneMegabyteIsReadAsTwo) {
    ModeLink link(GetParam());
    ASSERT_TRUE(link.Start("os30", Transport::kPty)) << link.error;
    TempFolder desk;
    const std::string path = desk.path + "/rom.img";
    link.connection->items.Clear();
    // The worker takes its target path from the item list.
    link.connection->items.Add(path);
    link.Run(device::RomBackupWorker);
    ASSERT_TRUE(fs::exists(path)) << (link.host.errors.empty() ? "" : link.host.errors[0]);
    EXPECT_EQ(fs::file_size(path), 0x200000u);
    auto rom = link.handheld->Locked([](sim::State& s) { return s.rom; });
    EXPECT_EQ(ReadDesktopFile(path), std::string(rom.begin(), rom.end()));
}

TEST_P(Rom, CancelledDumpLeavesNoFileAndNoErrorBox) {
    // The cancel comes with the second ROM block the helper serves.
    sim::SessionOptions options;
    // The log sink may run on the handheld's thread while the test sets the pointer, hence the
    // atomics. They are declared before the link and so outlive it, as the sink refers to them.
    // Until the link is up the pointer is null and no cancel is sent.
    std::atomic<device::DeviceConnection*> connection{nullptr};
    std::atomic<int> reads{0};
    options.logSink = [&](const std::string& line) {
        // The counter rises with each matching line, and the cancel is sent when it reaches
        // exactly 2: one block has then been asked for before, so the dump is already under way.
        if (line.find("action=241") != std::string::npos && ++reads == 2 && connection.load())
            connection.load()->cancelRequested = true;
    };
    ModeLink link(GetParam());
    ASSERT_TRUE(link.Start("os41", Transport::kPty, nullptr, options)) << link.error;
    connection = link.connection.get();
    TempFolder desk;
    const std::string path = desk.path + "/OS4-1-0.ROM";
    // An older image under the target name shows whether the worker writes over it before the new
    // one is complete.
    WriteDesktopFile(path, "previous image");
    link.connection->items.Clear();
    link.connection->items.Add(path);
    link.Run(device::RomBackupWorker);
    EXPECT_GE(reads.load(), 2);
    EXPECT_EQ(ReadDesktopFile(path), "previous image") << "a file of that name survives a cancelled dump";
    EXPECT_TRUE(link.host.errors.empty());
    std::size_t files = 0;
    // Each regular file adds 1; the old image is the one that may remain.
    for (auto& e : fs::directory_iterator(desk.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary file left";
}

// Without these lines the parameterized tests above would not run at all; the name function labels
// each run with its mode.
INSTANTIATE_TEST_SUITE_P(HelperModes, BackupStart, ::testing::ValuesIn(devtest::kHelperModes),
                         devtest::HelperModeTestName);
INSTANTIATE_TEST_SUITE_P(HelperModes, Rom, ::testing::ValuesIn(devtest::kHelperModes),
                         devtest::HelperModeTestName);

}  // namespace
