// Moving whole databases between the handheld's main memory and desktop
// files: the two transfer primitives of the connection and the download and
// install workers.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "device/desktop_names.h"
#include "device/device_connection.h"
#include "device/worker_internal.h"
#include "device/workers.h"
#include "palmdata/db_file_stream.h"
#include "palmdata/icon_cache.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/utf8_path.h"
#include "plink/dlp_requests.h"
#include "plink/open_guards.h"
#include "plink/socket.h"

namespace device {
namespace {

// The limit itself is allowed: an entry of 65536 bytes passes and one of 65537 does not.
constexpr std::size_t kMaxEntrySize = 0x10000;  // one DLP write carries at most this much
constexpr std::size_t kMemoPadAppInfoSize = 282;
const char* const kGraffitiShortCuts = "Graffiti ShortCuts ";  // with the trailing blank
const palm::FourCharCode kCreatorPatch = palm::FourChar("ptch");
const palm::FourCharCode kTypeBoot = palm::FourChar("boot");

// The DLP results a file with an entry too large for one write gets.
constexpr int kRecordTooLargeResult = -20;
constexpr int kResourceTooLargeResult = -21;

// The size check of the whole file, done before anything is sent so that a
// file that cannot be installed leaves the handheld as it was.
int CheckEntrySizes(palm::DbFileStream& stream) {
    return OversizedEntry(stream) ? (stream.IsResource() ? kResourceTooLargeResult : kRecordTooLargeResult)
                                  : 0;
}

}  // namespace

// Stops at the first entry over the limit and describes it; an empty result means that all entries
// fit. Records are named by position, resources by type and id.
std::optional<DeviceError> OversizedEntry(palm::DbFileStream& stream) {
    for (std::size_t i = 0; i < stream.Count(); ++i) {
        const std::size_t size = stream.EntryDataSize(i);
        if (size <= kMaxEntrySize) continue;
        if (!stream.IsResource()) return DeviceError::TooLargeRecord(i, size, kMaxEntrySize);
        palm::FourCharCode type = 0;
        std::uint16_t id = 0;
        // Called for the type and id alone, so no data or size is asked for.
        stream.ReadResource(static_cast<int>(i), nullptr, nullptr, &type, &id);
        return DeviceError::TooLargeResource(type, id, size, kMaxEntrySize);
    }
    return std::nullopt;
}

// On failure the result is null and the error is filled in; on success the error is left as it
// was. The caller owns the stream.
std::unique_ptr<palm::DbFileStream> OpenInstallFile(const std::string& path, DeviceError* error) {
    palm::DbFileError why;
    auto stream = palm::DbFileStream::OpenForReading(platform::PathFromUtf8(path), &why);
    if (!stream) *error = DeviceError::BadFile(why, path);
    return stream;
}

// Turns the result of InstallDatabase into an error for the user. Results it does not list count
// as no failure, and that includes the 0 of a cancelled install, so callers have to ask
// Cancelled() themselves.
std::optional<DeviceError> InstallFailure(palm::DbFileStream& stream, int result, const std::string& path) {
    if (result == 4) return DeviceError::LinkLost();
    // The result says only that some entry was too large, so the file is searched again to name
    // it. Should none turn up, the code is negative and ends as a handheld error below.
    if (result == kRecordTooLargeResult || result == kResourceTooLargeResult)
        if (auto oversized = OversizedEntry(stream)) return oversized;
    // Reading the desktop file failed, so the error names that file and not the handheld.
    if (result == DeviceConnection::kInstallReadFailed) return DeviceError::Desktop(EIO, path);
    if (result < 0 || result == 3 || result == 10) return DeviceError::Handheld(result);
    return std::nullopt;
}

std::optional<DeviceError> DownloadToFile(DeviceConnection& connection, const palm::DbInfo& info,
                                          const std::filesystem::path& path,
                                          const plink::DatabaseSizes* known) {
    // The file is written under a temporary name next to its final place,
    // so a download that fails never destroys a file of that name that was
    // there before.
    platform::TempFileNextTo temp(path);
    // Cleared so that an old value is not blamed on this call; EIO stands in when the failure sets
    // nothing.
    errno = 0;
    auto stream = palm::DbFileStream::CreateForWriting(temp.Path(), info);
    if (!stream) return DeviceError::Desktop(errno ? errno : EIO, platform::GetTempFolder());
    const int result = connection.DownloadDatabase(*stream, 0, known);
    // A negative result with an intact stream came from the connection. If the stream itself has
    // failed, the code goes on to Close, which supplies the system error.
    if (result < 0 && !stream->HasFailed()) return DeviceError::Handheld(result);
    // The spool name and the failure flag are read now because Close takes the stream away.
    const std::string spool = stream->SpoolName();
    int systemError = 0;
    const bool spoolFailed = stream->HasFailed();
    if (palm::DbFileStream::Close(std::move(stream), &systemError) < 0 || result < 0)
        // No errno: more entries or bytes than a database file holds.
        return DeviceError::Desktop(systemError ? systemError : EFBIG,
                                    spoolFailed ? spool : platform::Utf8FromPath(path));
    // The last step, after a successful close: until here a file already standing at the final
    // path is untouched.
    if (!temp.Commit()) return DeviceError::Desktop(errno, platform::Utf8FromPath(path));
    return std::nullopt;
}

// Copies the open database entry by entry into the stream. Returns -5 when it cannot be opened, -1
// for other failures and for cancelling, and otherwise the result of the close. The stream must
// already carry the name and attributes, since they select the database and the kind of entry to
// read.
int DeviceConnection::DownloadDatabase(palm::DbFileStream& stream, int card,
                                       const plink::DatabaseSizes* known) {
    itemDone = 0;
    itemTotal = 0;
    int sd = socket_;
    std::string name = stream.Info().Name();
    plink::OpenDatabase db;
    if (db.Open(sd, card, plink::kDbModeRead, name) < 0) return -5;
    // Sizes that were not really reported are treated as if none had been passed.
    if (known && !known->known) known = nullptr;
    // Known sizes save the request for the entry count. The number is capped at 65535.
    int count = known ? static_cast<int>(std::min<std::uint32_t>(known->entryCount, 0xFFFF)) : 0;
    if (!known && plink::DlpReadOpenDatabaseInfo(sd, db.Handle(), count) < 0) return -1;
    std::vector<std::uint8_t> data;
    // A known size of zero saves this request as well; without known sizes the block has to be
    // asked for.
    if (!known || known->appInfoSize > 0) {
        // "Not found" means the database has no application-info block; any
        // other failure would save the database without its categories.
        const int appInfo = plink::DlpReadAppInfoBlock(sd, db.Handle(), 0, -1, &data);
        if (appInfo < 0 && appInfo != -palm::kDlpErrNotFound) return -1;
        if (appInfo > 0 && !data.empty()) stream.SetAppInfo(data.data(), data.size());
    }
    // Each entry counts 16 steps whatever its size, so 10 entries make a total of 160.
    itemTotal = 16 * count;
    bool resource = (stream.Info().attributes & palm::kDbAttrResource) != 0;
    for (int i = 0; i < count; ++i) {
        if (Cancelled()) return -1;
        itemDone += 16;
        int result;
        if (resource) {
            palm::FourCharCode type = 0;
            int id = 0;
            result = plink::DlpReadResourceByIndex(sd, db.Handle(), i, &data, &type, &id, nullptr);
            if (result >= 0)
                result = stream.AddResource(data.data(), data.size(), type, static_cast<std::uint16_t>(id));
        } else {
            std::uint32_t recordId = 0;
            int attributes = 0, category = 0;
            result = plink::DlpReadRecordByIndex(sd, db.Handle(), i, &data, &recordId, nullptr, &attributes,
                                                 &category);
            // Such a record is left out of the file, but its progress steps have already been
            // counted.
            if (result >= 0 && palm::RecordSkippedOnDownload(static_cast<std::uint8_t>(attributes))) continue;
            if (result >= 0)
                result = stream.AddRecord(data.data(), data.size(), static_cast<std::uint8_t>(attributes),
                                          static_cast<std::uint8_t>(category), recordId);
        }
        // Covers a failed read and a failed write to the stream alike; DownloadToFile tells them
        // apart with HasFailed().
        if (result < 0) return -1;
    }
    return db.Close();
}

// Replaces the database of the same name with the contents of the stream. The order is size check,
// delete, create, info block, entries, then tidy and close. Failures give 10 when the database
// cannot be created, 4 for a lost link, 3 for a write the handheld flagged, or another code passed
// through. Cancelling gives 0, or 4 if the link is broken too. A null replaced pointer is allowed.
int DeviceConnection::InstallDatabase(palm::DbFileStream& stream, int* replaced) {
    itemDone = 0;
    itemTotal = 0;
    if (replaced) *replaced = 0;
    int sd = socket_;
    int version = plink::link_version(sd);
    // Palm database names hold at most 31 characters. Delete, create and cleanup share this
    // shortened name, so they all mean the same database.
    std::string name = stream.Info().Name().substr(0, 31);
    // BytesSent() is a running count, so the start value is kept to work out this install's share
    // at the end.
    std::uint64_t sentBefore = BytesSent();

    if (int tooLarge = CheckEntrySizes(stream)) return tooLarge;

    // A failure here is normal when the handheld has no such database. Apart from the already-open
    // case, it is left to the create call to show whether the name is free.
    int result = plink::DlpDeleteDatabase(sd, 0, name);
    if (result >= 0) {
        if (replaced) *replaced = 1;
    } else if (result == -palm::kDlpErrAlreadyOpen) {
        // Open on the handheld (a program holds it): close every open
        // database and try again.
        if (plink::OpenDatabase probe; probe.Open(sd, 0, plink::kDbModeRead, name) >= 0) probe.Close();
        plink::DlpCloseAllDatabases(sd);
        // The old database is gone when this succeeds, so the install
        // replaces it just the same.
        if (plink::DlpDeleteDatabase(sd, 0, name) >= 0 && replaced) *replaced = 1;
    }

    const palm::DbInfo& info = stream.Info();
    // Changes a copy: the reset test further down still reads the file's own flags from info.
    std::uint32_t attributes = info.attributes & ~std::uint32_t(palm::kDbAttrReadOnly);
    if (name == kGraffitiShortCuts) attributes |= palm::kDbAttrOpen;
    plink::OpenDatabase db;
    // Returns directly and not through failWith, because there is no new database to remove yet.
    if (db.Create(sd, info.creator, info.type, 0, static_cast<int>(attributes),
                  static_cast<int>(info.version), name) < 0)
        return 10;
    const int handle = db.Handle();

    // From here every way out that is not a success removes the new database.
    auto failWith = [&](int code) {
        // The link is checked before anything else, as the cleanup itself needs it. A broken link
        // replaces the given code with 4.
        if (!plink::link_find(sd) || plink::LinkIsBroken(sd)) {
            db.Release();  // nothing more goes over a broken link
            return 4;
        }
        // Closed before the delete, since the handheld refuses to delete an open database.
        db.Close();
        plink::DlpDeleteDatabase(sd, 0, name);
        return code;
    };
    // Reads errno, so it has to run straight after the write. As an argument of failWith it is
    // evaluated before the cleanup requests can change that value.
    auto writeFailure = [](int writeResult) {
        return (writeResult == -1 && errno == plink::kErrHandheldFlagged) ? 3 : writeResult;
    };

    const std::uint8_t* appInfo = nullptr;
    std::size_t appInfoSize = 0;
    stream.GetAppInfo(&appInfo, &appInfoSize);
    if (appInfoSize > 0) {
        // The memo application of newer handhelds expects its full-sized
        // info block and misbehaves on the short one of old files.
        std::vector<std::uint8_t> padded;
        // A block of 200 bytes, for example, is sent as 282 with 82 zeros at the end. A block that
        // is long enough goes out unchanged, and so does one for a DLP 1.0 handheld.
        if (version > 0x0100 && name == "MemoDB" && appInfoSize < kMemoPadAppInfoSize) {
            padded.assign(appInfo, appInfo + appInfoSize);
            padded.resize(kMemoPadAppInfoSize, 0);
            appInfo = padded.data();
            appInfoSize = padded.size();
        }
        int r = plink::DlpWriteAppInfoBlock(sd, handle, appInfo, appInfoSize);
        if (r < 0) return failWith(writeFailure(r));
    }

    bool reset = name == kGraffitiShortCuts || info.creator == kCreatorPatch ||
                 (info.attributes & palm::kDbAttrReset) != 0;
    // Summed in 64 bits and capped afterwards, so a large file cannot overflow the progress total.
    // Progress counts bytes here, unlike the fixed steps of a download.
    std::int64_t total = 0;
    for (std::size_t i = 0; i < stream.Count(); ++i)
        total += static_cast<std::int64_t>(stream.EntryDataSize(i));
    itemTotal = static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));

    palm::FourCharCode lastType = 0;
    for (std::size_t i = 0; i < stream.Count(); ++i) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        int r;
        if (stream.IsResource()) {
            palm::FourCharCode type = 0;
            std::uint16_t id = 0;
            if (stream.ReadResource(static_cast<int>(i), &data, &size, &type, &id) < 0)
                return failWith(DeviceConnection::kInstallReadFailed);
            // Set before the empty check, so an empty last resource also counts for the boot test
            // after the loop.
            lastType = type;
            // Empty resources are not sent; HelperIsCurrent leaves them out of its count for the
            // same reason.
            if (size == 0) continue;
            r = plink::DlpWriteResource(sd, handle, type, id, data, size);
        } else {
            std::uint8_t recordAttributes = 0, category = 0;
            std::uint32_t uniqueId = 0;
            if (stream.ReadRecord(static_cast<int>(i), &data, &size, &recordAttributes, &category,
                                  &uniqueId) < 0)
                return failWith(DeviceConnection::kInstallReadFailed);
            if (size == 0) continue;
            // DLP 1.0 handhelds take no deleted or archived records.
            if ((recordAttributes & palm::kRecAttrSkipMask) && version <= 0x0100) continue;
            r = plink::DlpWriteRecord(sd, handle, recordAttributes, uniqueId, category, data,
                                      static_cast<long>(size), nullptr);
        }
        if (r < 0) return failWith(writeFailure(r));
        // Cancelling removes the half-written database. The code 0 is no error for InstallFailure,
        // so the worker checks Cancelled() as well.
        if (Cancelled()) return failWith(0);
        itemDone += static_cast<std::int32_t>(size);
    }
    // Skipped records are part of the total but were never added: with 200 of 1000 bytes skipped
    // the loop ends at 800, and this line completes the bar.
    itemDone = itemTotal.load();
    // Only the type of the last resource in the file counts here.
    if (stream.IsResource() && lastType == kTypeBoot) reset = true;
    // A DLP reset takes effect when the sync ends, not at this call, so tidying and closing can
    // still follow.
    if (reset) plink::DlpResetSystem(sd);

    // Only installs that get this far add to the transfer count.
    bytesTransferred += static_cast<std::int64_t>(BytesSent() - sentBefore);
    plink::DlpTidyDatabase(sd, handle);
    return db.Close();
}

namespace {

// Whether the handheld holds the helper of `file` whole, in its version or a
// newer one. Entry count and data size tell a copy whose install broke off
// from a whole one. DLP 1.0 handhelds cannot look a database up: false.
bool HelperIsCurrent(DeviceConnection& connection, palm::DbFileStream& file) {
    const palm::DbInfo& want = file.Info();
    palm::DbInfo there;
    plink::DatabaseSizes sizes;
    // Without sizes a broken copy could not be told from a whole one, so the helper is then sent
    // again.
    if (plink::DlpFindDatabaseInfo(connection.Socket(), 0, want.Name(), there, &sizes) < 0 || !sizes.known)
        return false;
    // The install leaves out empty resources.
    std::uint32_t entries = 0, bytes = 0;
    // Counts what an install would really send: of 12 resources with 2 empty ones, 10 must be on
    // the handheld.
    for (std::size_t i = 0; i < file.Count(); ++i)
        if (const std::size_t size = file.EntryDataSize(i); size > 0) {
            ++entries;
            bytes += static_cast<std::uint32_t>(size);
        }
    return there.creator == want.creator && there.type == want.type && there.version >= want.version &&
           (there.attributes & palm::kDbAttrResource) && sizes.entryCount == entries &&
           sizes.dataBytes == bytes;
}

}  // namespace

// Reports nothing, neither a missing helper file nor a failed install. A ROM backup notices at the
// first helper call in DumpRom.
void InstallHelper(DeviceConnection& connection) {
    auto stream = palm::DbFileStream::OpenForReading(platform::DataFolder() / "TallowVFSHelper.PRC");
    if (!stream) return;
    // The helper is some 11 KB: sent only when the handheld lacks this version.
    if (!HelperIsCurrent(connection, *stream)) connection.InstallDatabase(*stream, nullptr);
    palm::DbFileStream::Close(std::move(stream));
}

namespace {

// Saves the database of `row` as a file of the target folder (its name from
// `names`), with the item's outcome. `known`: the sizes a find just gave, or
// null.
void SaveDatabase(SharedState& state, WorkerHost& host, DeviceConnection& c, const RowItem& row, int index,
                  DesktopNames& names, const plink::DatabaseSizes* known) {
    // Messages use the database name, while the result list gets the desktop path.
    std::string name = row.info.Name();
    const std::filesystem::path path =
        platform::PathFromUtf8(state.targetFolder) / platform::PathFromUtf8(names.Assign(row));
    if (std::optional<DeviceError> failure = DownloadToFile(c, row.info, path, known)) {
        ItemFailed(state, host, &c, *failure, name, index);
        return;
    }
    // This builds a card-file row, used here only to carry the path of the saved file.
    state.resultList.emplace_back(platform::Utf8FromPath(path), 0u);
    ItemDone(state, index, name, state.resultList.back());
}

}  // namespace

// Each item is a row number, looked up in downloadSnapshot. An item that fails does not stop the
// ones after it.
void DownloadDatabasesWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandDownload);
    DeviceConnection* c = state.connection.load();
    if (c && c->IsOpen()) {
        c->items.Rewind();
        int count = c->items.Count();
        DesktopNames names;
        // The item cursor moves in the loop header together with n, so both stay in step however a
        // round ends.
        for (int n = 0; n < count && !c->Cancelled(); ++n, c->items.Advance()) {
            const int index = c->items.CurrentNumber();
            const RowItem* row = nullptr;
            // A negative number matches no row, so such an item ends as skipped.
            for (const RowItem& r : state.downloadSnapshot)
                if (index >= 0 && r.index == index) row = &r;
            if (!row)
                ItemSkipped(state, index, c->items.CurrentSubject());
            else
                SaveDatabase(state, host, *c, *row, index, names, nullptr);
        }
    }
    FinishWorker(state, host, c, WORKER_DOWNLOAD, 0, true, false);
}

// Does the same for items given by database name. Newer handhelds are asked for each name; for
// older ones a list is read once and searched.
void DownloadNamedDatabasesWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandDownload);
    DeviceConnection* c = state.connection.load();
    if (c && c->IsOpen()) {
        const int sd = c->Socket();
        // DLP 1.0 handhelds cannot look a name up: their list is read once.
        const bool find = plink::link_version(sd) >= plink::kDlpVersion11;
        RowList list;
        bool listRead = false;
        c->items.Rewind();
        int count = c->items.Count();
        DesktopNames names;
        for (int n = 0; n < count && !c->Cancelled(); ++n, c->items.Advance()) {
            const std::string name = c->items.Current().value_or("");
            RowItem row;
            plink::DatabaseSizes sizes;
            bool found = false;
            if (find) {
                palm::DbInfo info;
                int r = plink::DlpFindDatabaseInfo(sd, 0, name, info, &sizes);
                // "Not found" only skips the item further down; any other error is a real failure.
                if (r < 0 && r != -palm::kDlpErrNotFound) {
                    ItemFailed(state, host, c, r, name, n);
                    // Over a broken link the remaining names would fail too, so the loop ends.
                    if (c->IsLinkBroken()) break;
                    continue;
                }
                found = r >= 0;
                if (found) row = RowItem(info);
            } else {
                if (!listRead) {
                    // Set before the read, so a list that could not be read completely is not read
                    // again for each name.
                    listRead = true;
                    const bool multi = palm::RomVersionAtLeast(c->romVersion.load(), 3);
                    // A partial list is still searched; the flag records that a name missing from
                    // it may exist after all.
                    state.databaseListIncomplete =
                        !ReadDatabaseParts(*c, kMemoryRam | kMemoryRom, multi, list);
                }
                auto hit = std::find_if(list.begin(), list.end(),
                                        [&](const RowItem& r) { return r.info.Name() == name; });
                found = hit != list.end();
                if (found) row = *hit;
            }
            if (!found) {
                ItemSkipped(state, n, name, -palm::kDlpErrNotFound);
                continue;
            }
            // The row takes the item's position as its index, the same number the failure and skip
            // reports use.
            row.index = n;
            // Sizes come only from a find. Passing them on saves requests when the database is
            // opened.
            SaveDatabase(state, host, *c, row, n, names, find ? &sizes : nullptr);
        }
    }
    FinishWorker(state, host, c, WORKER_DOWNLOAD, 0, true, false);
}

// Installs each file in turn. An application's icons are cached from the desktop file first, which
// saves fetching them from the handheld. Files that cannot be read or installed are reported and
// the loop goes on.
void InstallFilesWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandInstall);
    DeviceConnection* c = state.connection.load();
    if (c && c->IsOpen()) {
        c->items.Rewind();
        int count = c->items.Count();
        for (int n = 0; n < count && !c->Cancelled(); ++n, c->items.Advance()) {
            std::optional<std::string> path = c->items.Current();
            // The loop header still advances the cursor after a continue.
            if (!path) continue;
            DeviceError unreadable;
            auto stream = OpenInstallFile(*path, &unreadable);
            if (!stream) {
                ItemFailed(state, host, c, unreadable, *path);
                continue;
            }
            RowItem row(stream->Info());
            row.path = *path;
            const palm::DbInfo& info = stream->Info();
            std::uint32_t key = palm::IconKey(info);
            bool app = info.IsApplication();
            // An empty target folder selects the default icon cache; otherwise the folder holds
            // the cache. The reads and writes below make the same choice.
            bool current =
                state.targetFolder.empty()
                    ? palm::IconCacheIsCurrent(key, info.created)
                    : palm::IconCacheIsCurrent(key, info.created, platform::PathFromUtf8(state.targetFolder));
            if (app && !current && stream->IsResource()) {
                std::int64_t total = 0;
                for (std::size_t i = 0; i < stream->Count(); ++i) {
                    const std::uint8_t* data = nullptr;
                    std::size_t size = 0;
                    palm::FourCharCode type = 0;
                    std::uint16_t id = 0;
                    // Not reported here: InstallDatabase reads the same resource again and returns
                    // the error for the user.
                    if (stream->ReadResource(static_cast<int>(i), &data, &size, &type, &id) < 0) continue;
                    // Added before the icon test, so the size covers all readable resources and
                    // not just the icons.
                    total += static_cast<std::int64_t>(size);
                    if (type != palm::kResourceAppIcon ||
                        (id != palm::kLargeIconId && id != palm::kSmallIconId))
                        continue;
                    palm::IconSize which =
                        id == palm::kLargeIconId ? palm::IconSize::kLarge : palm::IconSize::kSmall;
                    if (state.targetFolder.empty())
                        palm::WriteIconFamily(data, size, key, which);
                    else
                        palm::WriteIconFamily(data, size, key, which,
                                              platform::PathFromUtf8(state.targetFolder));
                }
                row.totalSize = row.dataSize =
                    static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
                row.entryCount = static_cast<std::int32_t>(stream->Count());
            }
            int replaced = 0;
            int result = c->InstallDatabase(*stream, &replaced);
            std::optional<DeviceError> failure = InstallFailure(*stream, result, *path);
            // Cancelled() is needed besides the failure, because a cancelled install returns 0 and
            // would otherwise count as done.
            if (failure || c->Cancelled()) {
                ItemFailed(state, host, c, failure.value_or(DeviceError::Handheld(result)), *path);
            } else if (replaced == 0) {
                // Only a database that replaced nothing becomes a new row in the result list.
                row.isNew = true;
                ItemDone(state, -1, *path, row);
                // The row is moved last, after ItemDone has used it.
                state.resultList.push_back(std::move(row));
            } else {
                ItemDone(state, -1, *path);
            }
            palm::DbFileStream::Close(std::move(stream));
        }
        // Runs after failed and cancelled items too, since the files before them may have changed
        // the handheld's memory.
        ReadStorage(*c);
    }
    FinishWorker(state, host, c, WORKER_INSTALL, 0, true, false);
}

}  // namespace device
