// Backup and restore.

#include "device/backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "device/card_paths.h"
#include "device/card_workers.h"
#include "device/desktop_names.h"
#include "device/device_connection.h"
#include "device/worker_internal.h"
#include "device/workers.h"
#include "palmdata/db_file_stream.h"
#include "palmdata/strings.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/free_name.h"
#include "platform/hex_digits.h"
#include "platform/profile_file.h"
#include "platform/utf8_path.h"
#include "plink/dlp_card.h"
#include "plink/dlp_requests.h"

namespace device {
namespace fs = std::filesystem;
namespace {

constexpr int kGenericFileError = -0x2A02;

bool SameDatabase(const palm::DbInfo& a, const palm::DbInfo& b) {
    return a.creator == b.creator && a.Name() == b.Name();
}

// What makes a backup file the file of a database: creator and name.
using DatabaseKey = std::pair<palm::FourCharCode, std::string>;
DatabaseKey KeyOf(const palm::DbInfo& info) {
    return {info.creator, info.Name()};
}
struct DatabaseKeyHash {
    std::size_t operator()(const DatabaseKey& k) const {
        return std::hash<std::string>()(k.second) ^ (std::size_t(k.first) * 0x9E3779B97F4A7C15ull);
    }
};

// Moves `file` into the archive folder as `name`, or under a free name when
// an earlier one of that name is there: the archive never loses a file. A
// file that cannot be moved stays where it is.
void MoveToArchive(const fs::path& backupFolder, const fs::path& file, const std::string& name) {
    fs::path archive = backupFolder / kArchiveFolderName;
    if (platform::EnsurePrivateFolder(archive))
        platform::MoveToFreeName(file, archive, platform::PathFromUtf8(name));
}

// The desktop folder of card volume i in the backup folder.
fs::path CardBackupFolder(const fs::path& backupFolder, const SharedState& state, int volumeIndex) {
    return backupFolder /
           platform::PathFromUtf8(CardFolderName(state.volumes[std::size_t(volumeIndex)].label));
}

struct DesktopCardFile {
    std::string relative;  // "/" + path with "/" separators
    fs::file_time_type written;
    fs::path path;
};

std::vector<DesktopCardFile> ReadCardBackup(const fs::path& folder) {
    std::vector<DesktopCardFile> files;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return files;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        DesktopCardFile f;
        f.path = it->path();
        f.relative = "/" + platform::GenericUtf8FromPath(it->path().lexically_relative(folder));
        f.written = it->last_write_time(ec);
        files.push_back(std::move(f));
    }
    return files;
}

// BACKUP.INI's [Files]: the backup files whose name is not the desktop file
// name of their database (the second of two databases that share one), as
// "file=database name". The profile format trims blanks and quotes from a
// value and ends it at a line end, and a handheld's names may hold any of
// them: every byte of the name other than a letter, a digit, '_', '-' or
// '.' is written as "%XX".
constexpr const char* kFilesSection = "Files";

struct RecordedName {
    std::string file;
    std::string database;
    bool operator==(const RecordedName&) const = default;
};

bool KeptAsIs(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

std::string EncodedName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (KeptAsIs(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += platform::kHexDigits[byte >> 4];
            out += platform::kHexDigits[byte & 0xF];
        }
    }
    return out;
}

// Nothing for a text that is not of that form (edited by hand).
std::optional<std::string> DecodedName(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = platform::HexDigitValue(text[i + 1]), low = platform::HexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (out.empty() || out.size() >= sizeof(palm::DbInfo::name)) return std::nullopt;
    return out;
}

// A recorded file name the backup may write to: one name directly in the
// folder.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::vector<RecordedName> RecordedNames(const fs::path& folder) {
    std::vector<RecordedName> names;
    const platform::ProfileFile ini(folder / kBackupIniName);
    for (const auto& [file, value] : ini.Entries(kFilesSection))
        if (auto database = DecodedName(value); database && IsPlainFileName(file))
            names.push_back(RecordedName{file, *database});
    return names;
}

void WriteRecordedNames(const fs::path& folder, const std::vector<RecordedName>& names) {
    platform::ProfileFile ini(folder / kBackupIniName);
    ini.DeleteSection(kFilesSection);
    // One save for the section: every save is a synced write.
    for (const RecordedName& n : names) ini.SetString(kFilesSection, n.file, EncodedName(n.database));
    if (!names.empty()) ini.Save();
}

// Whether `file` is where the backup keeps the database `info`: the name
// BACKUP.INI records for it, or its desktop file name when none is
// recorded (so backups made before names were recorded read as before).
bool IsBackupFileOf(const std::vector<RecordedName>& recorded, const std::string& file,
                    const palm::DbInfo& info) {
    for (const RecordedName& r : recorded)
        if (r.file == file) return r.database == info.Name();
    for (const RecordedName& r : recorded)
        if (r.database == info.Name()) return false;
    return file == DesktopFileName(RowItem(info));
}

// The name recorded for a database whose file is gone (a backup that
// stopped before it): the database takes it again when it is free.
std::string RecordedNameOf(const std::vector<RecordedName>& recorded, const std::string& database) {
    for (const RecordedName& r : recorded)
        if (r.database == database) return r.file;
    return {};
}

palm::DesktopTime ToDesktopTime(fs::file_time_type t) {
    auto system = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

std::string BackupFolderName(const std::string& userName) {
    std::string name;
    for (char c : userName) name += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
    if (name.empty() || name == "." || name == "..") name = "Unnamed";
    return name;
}

std::vector<ExcludeEntry> ParseExcludeList(std::string_view text) {
    std::vector<ExcludeEntry> entries;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        if (line.empty()) continue;
        ExcludeEntry entry;
        std::size_t comma = line.find(',');
        if (comma == std::string_view::npos) {
            entry.name.assign(line);
        } else {
            entry.name.assign(line.substr(0, comma));
            entry.hasCreator = true;
            entry.creator = palm::TextToFourChar(line.substr(comma + 1, 4));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool IsExcluded(const std::vector<ExcludeEntry>& list, const std::string& name, palm::FourCharCode creator) {
    for (const auto& e : list) {
        if (!e.hasCreator) {
            if (e.name == name) return true;
        } else if (e.creator == creator && (e.name.empty() || e.name == name)) {
            return true;
        }
    }
    return false;
}

std::vector<BackupFile> ReadBackupFolder(const fs::path& folder) {
    std::vector<BackupFile> files;
    const std::vector<RecordedName> recorded = RecordedNames(folder);
    std::error_code ec;
    std::vector<fs::path> paths;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        auto stream = palm::DbFileStream::OpenForReading(path);
        if (!stream) continue;
        const palm::DbInfo info = stream->Info();
        palm::DbFileStream::Close(std::move(stream));
        // Only what a backup writes: a database under the name the backup
        // gives it. Other files that happen to parse (the user's own, a file
        // of zeros with an empty name) are not backups and stay untouched.
        if (info.Name().empty() || !IsBackupFileOf(recorded, platform::Utf8FromPath(path.filename()), info))
            continue;
        files.push_back(BackupFile{path, info});
    }
    return files;
}

namespace {

constexpr const char* kGeneralSection = "General";
constexpr const char* kUserNameKey = "HotSyncName";
constexpr const char* kUserIdKey = "UserID";

std::string ShownUserName(const std::string& name) {
    return name.empty() ? palm::LoadString(palm::str::kNoUserName) : name;
}

}  // namespace

BackupOwner CompareBackupOwner(const fs::path& folder, const palm::UserInfo& user) {
    std::error_code ec;
    if (!fs::is_regular_file(folder / kBackupIniName, ec)) return BackupOwner::kNoBackup;
    platform::ProfileFile ini(folder / kBackupIniName);
    const std::string name = ini.GetString(kGeneralSection, kUserNameKey, "");
    const auto id = static_cast<std::uint32_t>(
        std::strtoll(ini.GetString(kGeneralSection, kUserIdKey, "0").c_str(), nullptr, 10));
    const bool handheldHasUser = !user.UserName().empty() || user.userId != 0;
    if (name.empty() && id == 0) return handheldHasUser ? BackupOwner::kNoBackup : BackupOwner::kSameUser;
    if (!handheldHasUser) return BackupOwner::kResetHandheld;
    const bool sameId = id == 0 || user.userId == 0 || id == user.userId;
    return name == user.UserName() && sameId ? BackupOwner::kSameUser : BackupOwner::kOtherUser;
}

bool BackupMayGoAhead(BackupOwner owner) {
    return owner == BackupOwner::kNoBackup || owner == BackupOwner::kSameUser;
}

bool RestoreMayGoAhead(BackupOwner owner) {
    return owner != BackupOwner::kOtherUser;
}

std::string BackupOwnerMessage(const fs::path& folder, const palm::UserInfo& user) {
    platform::ProfileFile ini(folder / kBackupIniName);
    return palm::FormatString(
        palm::str::kBackupOfAnotherUser,
        {platform::Utf8FromPath(folder), ShownUserName(ini.GetString(kGeneralSection, kUserNameKey, "")),
         ShownUserName(user.UserName())});
}

BackupIdentity ReadBackupIdentity(const fs::path& folder) {
    BackupIdentity identity;
    if (folder.empty()) return identity;
    const platform::ProfileFile ini(folder / kBackupIniName);
    identity.date = std::atoll(ini.GetString(kGeneralSection, "Date", "0", 512).c_str());
    if (identity.date != 0) identity.hotSyncName = ini.GetString(kGeneralSection, kUserNameKey, "", 512);
    return identity;
}

int BackupCannotStart(const SharedState& state, const DeviceConnection& connection, bool withCards) {
    if (connection.IsLinkBroken()) return palm::str::kConnectionLost;
    if (state.databaseListIncomplete) return palm::str::kDatabaseListUnread;
    if (withCards && (state.volumeTableIncomplete || state.cardTreeIncomplete))
        return palm::str::kCardsUnread;
    return 0;
}

BackupComparison CompareWithBackup(SharedState& state, DeviceConnection& connection,
                                   const RowList& documentRows, const fs::path& backupFolder,
                                   std::string_view excludeList, bool withCards, int maxEntries,
                                   const std::vector<BackupFile>* folderFiles) {
    BackupComparison out;
    state.cardTreeIncomplete = false;
    // What is missing from an incomplete list would look deleted.
    if (BackupCannotStart(state, connection, withCards) != 0) return out;
    const std::vector<BackupFile> read =
        folderFiles ? std::vector<BackupFile>{} : ReadBackupFolder(backupFolder);
    const std::vector<BackupFile>& existing = folderFiles ? *folderFiles : read;
    const auto excluded = ParseExcludeList(excludeList);
    // Backups of thousands of databases: each side is looked up by key, not
    // searched (the first file of a key, as a search in file order finds).
    std::unordered_map<DatabaseKey, const BackupFile*, DatabaseKeyHash> filesByKey;
    for (const BackupFile& f : existing) filesByKey.emplace(KeyOf(f.info), &f);
    std::unordered_set<DatabaseKey, DatabaseKeyHash> onHandheld;
    for (const RowItem& row : documentRows)
        if (row.IsDatabase()) onHandheld.insert(KeyOf(row.info));

    for (const RowItem& row : documentRows) {
        if (!row.IsDatabase()) continue;
        if (row.info.attributes & palm::kDbAttrReadOnly) continue;  // ROM
        auto found = filesByKey.find(KeyOf(row.info));
        const BackupFile* file = found == filesByKey.end() ? nullptr : found->second;
        if (file && file->info.modified >= row.info.modified) continue;
        if (IsExcluded(excluded, row.info.Name(), row.info.creator)) continue;
        BackupDifference d;
        d.kind = file ? BackupDifference::kChanged : BackupDifference::kNew;
        d.name = row.info.Name();
        d.row = row;
        if (file) d.file = file->path;
        out.databases.push_back(std::move(d));
    }
    for (const BackupFile& f : existing) {
        if (onHandheld.count(KeyOf(f.info))) continue;
        BackupDifference d;
        d.kind = BackupDifference::kGone;
        d.name = f.info.Name();
        d.row = RowItem(f.info);
        d.file = f.path;
        out.databases.push_back(std::move(d));
    }

    if (withCards) {
        for (int i = 0; i < kVolumeSlots; ++i) {
            std::uint16_t ref = state.volumeRefs[std::size_t(i)];
            if (ref == 0) continue;
            const fs::path cardFolder = CardBackupFolder(backupFolder, state, i);
            auto backedUp = ReadCardBackup(cardFolder);
            RowList cardFiles;
            // A tree read in part would make the rest look deleted.
            state.cardTreeIncomplete = !ListCardRecursive(connection, ref, "/", cardFiles, true, maxEntries);
            if (state.cardTreeIncomplete || connection.IsLinkBroken()) return BackupComparison{};
            for (const RowItem& file : cardFiles) {
                if (file.IsFolder()) continue;
                auto d = std::find_if(backedUp.begin(), backedUp.end(),
                                      [&](const DesktopCardFile& b) { return b.relative == file.path; });
                if (d != backedUp.end() && ToDesktopTime(d->written) >= file.info.modified) continue;
                BackupDifference diff;
                diff.kind = d == backedUp.end() ? BackupDifference::kNew : BackupDifference::kChanged;
                diff.volume = i;
                diff.name = file.path;
                diff.row = file;
                if (d != backedUp.end()) diff.file = d->path;
                out.cardFiles.push_back(std::move(diff));
            }
            for (const DesktopCardFile& d : backedUp) {
                bool onCard = std::any_of(cardFiles.begin(), cardFiles.end(), [&](const RowItem& f) {
                    return !f.IsFolder() && f.path == d.relative;
                });
                if (onCard) continue;
                BackupDifference diff;
                diff.kind = BackupDifference::kGone;
                diff.volume = i;
                diff.name = d.relative;
                diff.file = d.path;
                out.cardFiles.push_back(std::move(diff));
            }
        }
    }
    out.complete = true;
    return out;
}

bool PrepareBackup(SharedState& state, DeviceConnection& connection, const RowList& documentRows,
                   const fs::path& backupFolder, std::string_view excludeList, bool withCards, int maxEntries,
                   const std::vector<BackupFile>* folderFiles) {
    state.resultList.clear();
    connection.items.Clear();
    connection.cardItems.Clear();
    const BackupComparison differences = CompareWithBackup(state, connection, documentRows, backupFolder,
                                                           excludeList, withCards, maxEntries, folderFiles);
    if (!differences.complete) return false;
    for (const BackupDifference& d : differences.databases)
        if (d.kind == BackupDifference::kGone) MoveToArchive(backupFolder, d.file, DesktopFileName(d.row));

    // Each database its own file: what stays in the folder keeps its name,
    // a changed database goes to its file again, a new one takes a free name.
    const std::vector<RecordedName> recorded = RecordedNames(backupFolder);
    // The names in the folder matter only to a database that needs a file
    // of its own: an unchanged backup does not read the folder again.
    std::optional<DesktopNames> names;
    auto folderNames = [&]() -> DesktopNames& {
        if (names) return *names;
        names.emplace();
        std::error_code ec;
        for (auto it = fs::directory_iterator(backupFolder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            names->Reserve(platform::Utf8FromPath(it->path().filename()));
        names->Reserve(kBackupIniName);
        names->Reserve(kArchiveFolderName);
        for (int i = 0; withCards && i < kVolumeSlots; ++i)
            if (state.volumeRefs[std::size_t(i)] != 0)
                names->Reserve(platform::Utf8FromPath(CardBackupFolder(backupFolder, state, i).filename()));
        return *names;
    };
    std::error_code ec;
    std::vector<RecordedName> records;
    for (const RecordedName& r : recorded)
        if (fs::exists(fs::symlink_status(backupFolder / platform::PathFromUtf8(r.file), ec)))
            records.push_back(r);
    for (const BackupDifference& d : differences.databases) {
        if (d.kind == BackupDifference::kGone) continue;
        RowItem row = d.row;
        std::string file;
        if (!d.file.empty()) {
            file = platform::Utf8FromPath(d.file.filename());
        } else {
            file = folderNames().Assign(row, RecordedNameOf(recorded, row.info.Name()));
            if (file != DesktopFileName(row)) records.push_back(RecordedName{file, row.info.Name()});
        }
        // Set for every row: a row installed from a desktop file carries that
        // file's path, which the backup must not write to.
        row.path = platform::Utf8FromPath(backupFolder / platform::PathFromUtf8(file));
        state.resultList.push_back(std::move(row));
        connection.items.Add(d.name);
    }
    // Written before any database file: a file the backup names is never
    // without its record, though a record may outlive a download that failed.
    if (records != recorded) WriteRecordedNames(backupFolder, records);
    state.targetFolder = platform::Utf8FromPath(backupFolder);
    for (const BackupDifference& d : differences.cardFiles) {
        if (d.kind == BackupDifference::kGone)
            MoveToArchive(backupFolder, d.file, platform::Utf8FromPath(d.file.filename()));
        else
            connection.cardItems.Add("[" + std::to_string(d.volume) + "]" + d.name, d.volume, d.name);
    }
    connection.items.Rewind();
    connection.cardItems.Rewind();
    return true;
}

void BackupWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandBackup);
    DeviceConnection* c = state.connection.load();
    int proceed = 1;
    if (c) {
        const fs::path folder = platform::PathFromUtf8(state.targetFolder);
        platform::ProfileFile ini(folder / kBackupIniName);
        const palm::UserInfo& user = state.userInfo;
        auto number = [](long long v) { return std::to_string(v); };
        // One save for the whole section: every save is a synced write.
        ini.SetString(kGeneralSection, kUserNameKey, user.UserName());
        ini.SetString(kGeneralSection, kUserIdKey, number(std::int32_t(user.userId)));
        ini.SetString(kGeneralSection, "ViewerID", number(std::int32_t(user.viewerId)));
        ini.SetString(kGeneralSection, "LastPC", number(std::int32_t(user.lastSyncPc)));
        ini.SetString(kGeneralSection, "Date", number(static_cast<long long>(std::time(nullptr))));
        ini.SetString(kGeneralSection, "OSVersion", number(std::int32_t(state.sysInfo.romVersion)));
        ini.SetString(kGeneralSection, "CompanyID", number(std::int32_t(state.companyId)));
        ini.SetString(kGeneralSection, "DeviceID", number(std::int32_t(state.deviceId)));
        ini.SetString(kGeneralSection, "HALID", number(std::int32_t(state.halId)));
        // These values are written again at every backup (the date at
        // least changes): they need not wait for the disk, the files of
        // the databases and their names in the file do.
        ini.Save(platform::Durability::kCached);

        for (const RowItem& row : state.resultList) {
            if (c->Cancelled() || !proceed) break;
            // The preparation names the file of every row. When the download
            // fails, the previous backup of it stays as it was.
            const fs::path path = row.path.empty() ? folder / platform::PathFromUtf8(DesktopFileName(row))
                                                   : platform::PathFromUtf8(row.path);
            const std::optional<DeviceError> failure = DownloadToFile(*c, row.info, path);
            if (failure)
                proceed = ItemFailed(state, host, c, *failure, row.info.Name(), row.index,
                                     BoxStyle::kOkCancel) == kButtonOk;
            else
                ItemDone(state, row.index, row.info.Name());
            // Over a broken link every further item would fail the same way.
            if (failure && c->IsLinkBroken()) proceed = 0;
            c->items.Advance();
        }

        for (; c->cardItems.Current() && !c->Cancelled() && proceed; c->cardItems.Advance()) {
            const std::string cardPath = c->cardItems.CurrentSubject();
            const int index = c->cardItems.CurrentNumber();
            if (index < 0 || index >= kVolumeSlots || state.volumeRefs[std::size_t(index)] == 0) continue;
            const std::uint16_t ref = state.volumeRefs[std::size_t(index)];
            const fs::path cardFolder = CardBackupFolder(folder, state, index);
            // Saved when it changes, not once per file.
            const std::string section = "Card" + std::to_string(index),
                              folderText = platform::Utf8FromPath(cardFolder / "");
            if (ini.Find(section, "Path") != folderText) ini.WriteString(section, "Path", folderText);
            auto desktop = SafeDesktopPath(cardFolder, cardPath);
            std::optional<DeviceError> failure;
            if (!desktop || !CreateParentsInside(folder, *desktop)) {
                failure = DeviceError::RefusedName(cardPath);  // never written outside the folder
            } else {
                platform::TempFileNextTo temp(*desktop);
                int systemError = 0;
                const std::string spool = platform::Utf8FromPath(temp.Path());
                int result = DownloadCardFile(*c, ref, spool, cardPath, &systemError);
                if (result == kGenericFileError)
                    result = DownloadCardFile(*c, ref, spool, cardPath, &systemError);
                if (result >= 0 && !temp.Commit()) {
                    result = -16;
                    systemError = errno;
                }
                if (result < 0)
                    failure = systemError ? DeviceError::Desktop(systemError, desktop->string())
                                          : DeviceError::Handheld(result);
            }
            if (failure)
                proceed =
                    ItemFailed(state, host, c, *failure, cardPath, -1, BoxStyle::kOkCancel) == kButtonOk;
            else
                ItemDone(state, -1, cardPath);
            if (failure && c->IsLinkBroken()) proceed = 0;
        }
        if (c->Cancelled()) proceed = 0;
        if (!proceed) c->cancelRequested = true;
    } else {
        proceed = 0;
    }
    FinishWorker(state, host, c, WORKER_BACKUP, proceed, true, false);
}

void PrepareRestore(SharedState& state, DeviceConnection& connection, const RowList& documentRows,
                    const fs::path& backupFolder) {
    const auto files = ReadBackupFolder(backupFolder);
    std::vector<const BackupFile*> ordered;
    std::vector<const BackupFile*> last;
    for (const BackupFile& f : files) {
        bool systemLast = f.info.creator == palm::FourChar("psys") &&
                          (f.info.type == palm::FourChar("sprf") || f.info.type == palm::FourChar("lnch"));
        (systemLast ? last : ordered).push_back(&f);
    }
    std::reverse(ordered.begin(), ordered.end());
    ordered.insert(ordered.end(), last.begin(), last.end());

    connection.items.Clear();
    for (const BackupFile* f : ordered) {
        auto row = std::find_if(documentRows.begin(), documentRows.end(), [&](const RowItem& r) {
            return r.IsDatabase() && SameDatabase(r.info, f->info);
        });
        if (row != documentRows.end() && row->info.modified >= f->info.modified) continue;
        connection.items.Add(platform::Utf8FromPath(f->path));
    }
    state.targetFolder = platform::Utf8FromPath(backupFolder);
    connection.items.Rewind();
    connection.cardItems.Rewind();
}

void RestoreWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandRestore);
    DeviceConnection* c = state.connection.load();
    int proceed = 1;
    if (c) {
        platform::ProfileFile ini(platform::PathFromUtf8(state.targetFolder) / kBackupIniName);
        palm::UserInfo user = state.userInfo;
        // The handheld's user name field holds 127 characters: longer names are cut.
        user.SetUserName(ini.GetString(kGeneralSection, kUserNameKey, "", 128));
        user.userId = static_cast<std::uint32_t>(
            std::atol(ini.GetString(kGeneralSection, kUserIdKey, "", 512).c_str()));
        user.viewerId =
            static_cast<std::uint32_t>(std::atol(ini.GetString("General", "ViewerID", "", 512).c_str()));
        user.lastSyncPc =
            static_cast<std::uint32_t>(std::atol(ini.GetString("General", "LastPC", "", 512).c_str()));
        user.lastSync = static_cast<palm::DesktopTime>(std::time(nullptr));
        int written = plink::DlpWriteUserInfo(c->Socket(), user);
        if (written < 0) {
            if (!c->Cancelled()) ReportDeviceError(host, c, written, "");
            proceed = 0;
        } else {
            state.userInfo = user;
        }
        for (; proceed && c->items.Current() && !c->Cancelled(); c->items.Advance()) {
            const std::string path = *c->items.Current();
            DeviceError unreadable;
            auto stream = OpenInstallFile(path, &unreadable);
            if (!stream) {
                // The file was a database file when the restore was chosen.
                proceed = ItemFailed(state, host, c, unreadable, path, -1, BoxStyle::kOkCancel) == kButtonOk;
                continue;
            }
            RowItem row(stream->Info());
            int replaced = 0;
            int result = c->InstallDatabase(*stream, &replaced);
            if (std::optional<DeviceError> failure = InstallFailure(*stream, result, path)) {
                proceed = ItemFailed(state, host, c, *failure, path, -1, BoxStyle::kOkCancel) == kButtonOk;
                if (c->IsLinkBroken()) proceed = 0;
            } else if (replaced == 0) {
                state.resultList.push_back(row);
                ItemDone(state, -1, path, row);
            } else {
                ItemDone(state, -1, path);
            }
            palm::DbFileStream::Close(std::move(stream));
        }
        ReadStorage(*c);
        if (c->Cancelled()) proceed = 0;
        if (!proceed) c->cancelRequested = true;
    } else {
        proceed = 0;
    }
    FinishWorker(state, host, c, WORKER_RESTORE, proceed, true, false);
}

}  // namespace device
