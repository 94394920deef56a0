#pragma once
// Backup and restore of the whole handheld into a desktop folder.
//
// A backup folder holds one database file per backed-up database (named as
// downloads are), BACKUP.INI with the handheld's identity, an "Archive"
// folder for files of databases and card files the handheld no longer has,
// and one folder per card volume (its label, or "Card"). Later backups
// into the same folder copy only what changed.
//
// The preparations run on the calling thread (the document's user-interface
// thread, or the command line); each fills the connection's work lists and
// the shared state, then the document starts the matching worker.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "device/shared_state.h"
#include "device/worker_host.h"
#include "palmdata/palm_types.h"

namespace device {

class DeviceConnection;

inline constexpr const char* kDefaultExcludeList = "TallowVFSHelper,sVFS\r\n,a68k";
inline constexpr const char* kBackupIniName = "BACKUP.INI";
inline constexpr const char* kArchiveFolderName = "Archive";

// The name of the folder a backup goes to by default, below the backup
// root: the HotSync user name, made safe as one folder level ("Unnamed"
// for a name that gives none).
std::string BackupFolderName(const std::string& userName);

// One line of the exclude list: a name alone, a name and a creator, or a
// creator alone (empty name).
struct ExcludeEntry {
    std::string name;
    bool hasCreator = false;
    palm::FourCharCode creator = 0;
};

// Lines separated by CR LF (a lone LF is accepted too); empty lines are
// ignored. The code after the comma is made of its first four characters,
// padded with blanks.
std::vector<ExcludeEntry> ParseExcludeList(std::string_view text);
// Exact, case-sensitive comparisons.
bool IsExcluded(const std::vector<ExcludeEntry>& list, const std::string& name, palm::FourCharCode creator);

// One database file found directly in a backup folder.
struct BackupFile {
    std::filesystem::path path;
    palm::DbInfo info;
};
// The files directly in `folder` (not in subfolders) that open as database
// files with a name and carry the name a backup gives that database (the one
// BACKUP.INI's [Files] records for it, else its desktop file name), sorted
// by file name so that the order does not depend on the file system.
std::vector<BackupFile> ReadBackupFolder(const std::filesystem::path& folder);

// Whose backup a folder holds, against the user of the handheld connected
// (BACKUP.INI's "HotSyncName" and "UserID"): a backup into a folder goes
// ahead for its own user or a folder without a backup; a restore for its own
// user or a handheld without one (after a reset). Anything else is the
// backup of somebody else and needs the user's word.
enum class BackupOwner {
    kNoBackup,       // no BACKUP.INI, or one that names nobody
    kSameUser,       // the same name, and the same id where both have one
    kResetHandheld,  // the handheld has no user yet (name empty, id 0)
    kOtherUser,      // a different user
};
BackupOwner CompareBackupOwner(const std::filesystem::path& folder, const palm::UserInfo& user);
bool BackupMayGoAhead(BackupOwner owner);
bool RestoreMayGoAhead(BackupOwner owner);
// "%s holds the backup of "%s"; the handheld connected belongs to "%s"."
std::string BackupOwnerMessage(const std::filesystem::path& folder, const palm::UserInfo& user);

// What a backup folder's BACKUP.INI says of its backup: the time it was
// made (desktop seconds, 0 when the folder holds none or no date) and the
// HotSync name of the handheld (Palm text).
struct BackupIdentity {
    long long date = 0;
    std::string hotSyncName;
};
BackupIdentity ReadBackupIdentity(const std::filesystem::path& folder);

// Why a backup must not start: the string number of the reason, or 0. A
// broken link, a database list that ended with an error, or (withCards) a
// volume table that did.
int BackupCannotStart(const SharedState& state, const DeviceConnection& connection, bool withCards);

// What differs between the handheld and a backup folder: databases (RAM,
// not excluded) and card files that are new on the handheld, changed since
// their backup file was written, or gone from the handheld (their backup
// file is still there). Nothing is written.
struct BackupDifference {
    enum Kind { kNew, kChanged, kGone } kind = kNew;
    int volume = -1;             // card files: the volume index; -1 for a database
    std::string name;            // database name, or card path
    RowItem row;                 // the handheld's row (new, changed); the file's info (gone databases)
    std::filesystem::path file;  // the backup file (changed, gone)
};
struct BackupComparison {
    bool complete = false;  // false: BackupCannotStart names a reason (the lists are empty)
    std::vector<BackupDifference> databases;
    std::vector<BackupDifference> cardFiles;  // when withCards
};
BackupComparison CompareWithBackup(SharedState& state, DeviceConnection& connection,
                                   const RowList& documentRows, const std::filesystem::path& backupFolder,
                                   std::string_view excludeList, bool withCards, int maxEntries = 512,
                                   const std::vector<BackupFile>* folderFiles = nullptr);
// folderFiles (both): ReadBackupFolder(backupFolder) read beforehand, e.g.
// while the list came from the handheld; null: read here.

// Backup preparation: fills state.resultList with the rows to download (each
// row's path the file it goes to: its file of the last backup, or a name of
// its own that no other file in the folder has, recorded in BACKUP.INI when
// it is not the desktop file name) and
// connection.items with their names, connection.cardItems with "[%d]%s" (each with its volume index and card
// path beside the text) (volume index, card path) when withCards, moves files of databases and card files the
// handheld no longer has into "Archive", and sets state.targetFolder. documentRows is the document's database
// list. False, with empty work lists, when BackupCannotStart names a reason, e.g. the link is broken: a list
// read over a lost link may be incomplete, so nothing is archived on the strength of it (databases when the
// link was already broken, card files of a volume whose listing broke it).
bool PrepareBackup(SharedState& state, DeviceConnection& connection, const RowList& documentRows,
                   const std::filesystem::path& backupFolder, std::string_view excludeList, bool withCards,
                   int maxEntries = 512, const std::vector<BackupFile>* folderFiles = nullptr);

// Command 6. Writes BACKUP.INI, downloads the rows of state.resultList and
// the card files of connection.cardItems. A download that fails keeps the
// previous backup file of that name. Every failure asks OK/Cancel; Cancel
// ends the backup. Posts WORKER_BACKUP with 1 = completed, 0 = cancelled.
void BackupWorker(SharedState& state, WorkerHost& host);

// Restore preparation: connection.items = the backup files to install
// (psys/sprf and psys/lnch last, the others in reverse order), skipping
// those the handheld holds in an equal or newer state.
void PrepareRestore(SharedState& state, DeviceConnection& connection, const RowList& documentRows,
                    const std::filesystem::path& backupFolder);

// Command 7. Writes the user information from BACKUP.INI, then installs
// the items. Posts WORKER_RESTORE with 1 = completed, 0 = cancelled.
void RestoreWorker(SharedState& state, WorkerHost& host);

}  // namespace device
