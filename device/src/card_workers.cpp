// Expansion-card file operations.

#include "device/card_workers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <vector>

#include "device/card_paths.h"
#include "device/desktop_names.h"
#include "device/device_connection.h"
#include "device/settings_keys.h"
#include "device/worker_internal.h"
#include "device/workers.h"
#include "palmdata/strings.h"
#include "platform/atomic_file.h"
#include "platform/utf8_path.h"
#include "plink/dlp_card.h"
#include "plink/dlp_requests.h"
#include "plink/open_guards.h"
#include "plink/socket.h"

namespace device {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kBlock = kCardBlock;
constexpr std::uint32_t kIteratorStop = 0xFFFFFFFF;  // folder enumeration has ended
// Compare these codes with results that have gone through Mapped, as the functions below do.
constexpr int kGenericFileError = -0x2A02;
constexpr int kPermissionDenied = -0x2A05;
constexpr int kAlreadyExists = -0x2A06;
constexpr int kFileNotFound = -0x2A08;
constexpr int kIsDirectory = -0x2A12;
constexpr int kDirectoryNotFound = -0x2A13;

int Mapped(int result) {
    return palm::CardFileError(result);
}

// Makes a folder ready for a name to be appended: "" gives "/", "/A" gives "/A/", and "/A/" stays
// as it is.
std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The result holds forward slashes only: each backslash becomes "/". Anything past 511 bytes is
// cut off without an error.
std::string Backslashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() > 511) path.resize(511);
    return path;
}

// "/A/b.pdb" gives "b.pdb", a name without a slash comes back whole, and a path ending in "/"
// gives an empty string.
std::string LastComponent(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Builds the row of an item that was just created on the card. Both dates come from the desktop's
// clock; the handheld is not asked for them.
RowItem NewCardRow(const std::string& name, std::uint32_t attributes, std::int32_t size) {
    RowItem row(name, attributes);
    row.isNew = true;
    row.info.created = row.info.modified = static_cast<palm::DesktopTime>(std::time(nullptr));
    row.totalSize = size;
    return row;
}

// What a handheld may answer to a folder listing: no card folder holds more
// entries than a FAT folder can, and no card path is longer than the
// handheld's own limit. A walk of a folder tree reads no more entries than
// a full folder holds: a folder that seems to contain itself ends there.
constexpr std::size_t kMaxFolderEntries = 65536;
constexpr std::size_t kMaxCardPathLength = 255;
constexpr std::size_t kMaxWalkedEntries = kMaxFolderEntries;

// Reads one folder's entries (after the open), in the order the handheld
// gives them. False when the listing was cut short: an iterator that comes
// back to a value it had (a listing without an end), more entries than a
// folder holds, or a failed request (its result in *lastResult).
bool EnumerateFolder(DeviceConnection& connection, std::uint32_t folderRef, int maxEntries,
                     std::vector<palm::CardFolderEntry>& all, int* lastResult = nullptr) {
    // `maxEntries` is the number of entries asked for per request, not a limit on the whole
    // listing. At least one slot is kept, so a setting of 0 still gives a usable buffer.
    std::vector<palm::CardFolderEntry> buffer(static_cast<std::size_t>(std::max(1, maxEntries)));
    std::set<std::uint32_t> seen;
    std::uint32_t iterator = 0;
    int result = 0;
    bool complete = true;
    do {
        // The iterator is noted before the request, so an answer that gives back the very same
        // value is caught as well. With the values 0, 5, 9, 5 the listing stops at the second 5.
        seen.insert(iterator);
        // `count` goes in as the room in the buffer and comes back as the number of entries
        // delivered, so it has to be set again for each request.
        int count = static_cast<int>(buffer.size());
        result = plink::DlpCardFolderEnumerate(connection.Socket(), folderRef, iterator, count, buffer.data(),
                                               ListingViaHelper(connection));
        if (result < 0) {
            complete = false;
            break;
        }
        // The count is the handheld's word; it is held to the buffer's size so that a wrong one
        // cannot copy past the end.
        all.insert(all.end(), buffer.begin(), buffer.begin() + std::clamp(count, 0, int(buffer.size())));
        // This test has to stand before the next one. The starting value 0 is already in `seen`,
        // so an empty folder whose iterator stays 0 would otherwise be taken for an endless
        // listing; here it counts as complete.
        if (count <= 0 && iterator == 0) break;  // a handheld that makes no progress
        if (all.size() > kMaxFolderEntries || (iterator != kIteratorStop && seen.count(iterator))) {
            // What was read is kept, at most 65536 entries, although the listing is reported as
            // incomplete.
            all.resize(std::min(all.size(), kMaxFolderEntries));
            complete = false;
            break;
        }
    } while (iterator != kIteratorStop && !connection.Cancelled());
    // Lets the caller tell a failed request, below zero, from a listing that was cut short while
    // the requests themselves succeeded.
    if (lastResult) *lastResult = result;
    return complete && !connection.Cancelled();
}

// A refused item: the box is answered like every device error, with the
// link kept alive.
void ReportRefusal(WorkerHost& host, DeviceConnection* connection, const std::string& message) {
    std::future<int> answer = host.ShowErrorBox(message, BoxStyle::kOk);
    // Without a valid future there is no answer to wait for, and waiting on it would be an error.
    if (!answer.valid()) return;
    // The worker waits here until the box is answered. It looks every 250 ms and calls KeepAlive
    // on each 20th round, about every 5 seconds.
    for (int steps = 1; answer.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready; ++steps)
        if (steps % 20 == 0 && connection) connection->KeepAlive();
}

DeviceConnection* ConnectionOf(SharedState& state) {
    return state.connection.load();
}

// The frame most card workers share: the command number, "Card not present"
// (with `noCardSubject`) when there is no current volume, else `body` with
// the connection and the volume, whose result is the flag posted; then the
// end of the worker with the connection notice.
template <typename Body>
void CardWorker(SharedState& state, WorkerHost& host, int command, int code, const std::string& noCardSubject,
                Body body) {
    // Recorded before the connection is looked at, so the command number is noted even when no
    // handheld is connected.
    RecordCommand(host, command);
    DeviceConnection* c = ConnectionOf(state);
    int flag = 0;
    if (c) {
        std::uint16_t volume = CurrentVolumeRef(state);
        if (volume == 0)
            ReportDeviceError(host, c, kCardNotPresent, noCardSubject);
        else
            flag = body(*c, volume);
    }
    // Reached on each path, also without a connection or a card, so the body must not call
    // FinishWorker itself. The flag is then still 0.
    FinishWorker(state, host, c, code, flag, true, false);
}

}  // namespace

// Folder listings and file sizes take the helper on OS 5 or later even when helper mode is off.
// The other card calls in these workers go by helperMode alone, so the two conditions must not be
// swapped.
bool ListingViaHelper(const DeviceConnection& connection) {
    return connection.helperMode.load() || palm::IsOs5OrLater(connection.romVersion.load());
}

// Returns the handheld's reference for the selected slot, or 0 when no card can be used.
// `currentVolume` is an index into the table, not a reference; the -1 it holds before the table is
// read gives 0 too.
std::uint16_t CurrentVolumeRef(const SharedState& state) {
    if (state.currentVolume < 0 || state.currentVolume >= kVolumeSlots) return 0;
    return state.volumeRefs[static_cast<std::size_t>(state.currentVolume)];
}

void ReadVolumeTable(SharedState& state, DeviceConnection& connection) {
    // Both tables are emptied first, so no reference or label of a card that has been taken out
    // stays behind if the request fails.
    state.volumeRefs.fill(0);
    state.volumes.fill(VolumeEntry{});
    // Goes in as the room in `refs` and comes back as the number of volumes, which is held to the
    // table's size below.
    int count = kVolumeSlots;
    bool viaHelper = connection.helperMode.load();
    std::array<std::uint16_t, kVolumeSlots> refs{};
    // "Not found" is a handheld without volumes; any other error leaves the
    // table unknown. The label names a card's backup folder, so it counts.
    int result = plink::DlpCardVolumeEnumerate(connection.Socket(), count, refs.data(), viaHelper);
    state.volumeTableIncomplete = result < 0 && result != -palm::kDlpErrNotFound;
    if (result >= 0) {
        for (int i = 0; i < std::min(count, kVolumeSlots); ++i)
            state.volumeRefs[std::size_t(i)] = refs[std::size_t(i)];
    }
    for (int i = 0; i < kVolumeSlots; ++i) {
        std::uint16_t ref = state.volumeRefs[std::size_t(i)];
        if (ref == 0) continue;
        VolumeEntry& entry = state.volumes[std::size_t(i)];
        if (plink::DlpCardVolumeGetLabel(connection.Socket(), ref, entry.label, viaHelper) < 0)
            state.volumeTableIncomplete = true;
        // A failure here does not mark the table as incomplete. ListCardFolderWorker asks again
        // while the media type is still 0.
        plink::DlpCardVolumeInfo(connection.Socket(), ref, entry.info, viaHelper);
    }
    // Slot 0 is selected even when no volume was found; its reference is then 0, which
    // CurrentVolumeRef passes on as "no card". Leaving -1 also keeps ListCardFolderWorker from
    // reading the table at each listing.
    state.currentVolume = 0;
}

void RefreshVolumeSize(SharedState& state, DeviceConnection& connection) {
    std::uint16_t ref = CurrentVolumeRef(state);
    if (ref == 0) return;
    VolumeEntry& entry = state.volumes[std::size_t(state.currentVolume)];
    // Cleared first, so that a failed request does not leave the old figures standing as if they
    // were current.
    entry.usedBytes = entry.totalBytes = 0;
    plink::DlpCardVolumeSize(connection.Socket(), ref, entry.usedBytes, entry.totalBytes,
                             connection.helperMode.load());
}

// Returns the file's size, 0 for an empty file, or a negative code. `systemError` is set when the
// desktop side failed with a system error, and callers use it to choose between a desktop and a
// handheld message. `existed` tells whether the name was already taken on the card. `cardFolder`
// must end in "/", because `name` is appended to it directly.
int UploadFileToCard(DeviceConnection& connection, int volume, const std::string& cardFolder,
                     const std::string& name, const std::string& desktopPath, int* existed,
                     int* systemError) {
    int ignored = 0;
    // Points at a local when the caller does not care, so the code below can write to it without
    // testing.
    if (!systemError) systemError = &ignored;
    *systemError = 0;
    const int sd = connection.Socket();
    const bool viaHelper = connection.helperMode.load();
    int existedFlag = 0;
    connection.itemDone = 0;
    connection.itemTotal = 0;
    // Cleared so that an old error from some earlier call is not reported as the reason why this
    // file could not be opened.
    errno = 0;
    const fs::path desktop = platform::PathFromUtf8(desktopPath);
    std::ifstream file(desktop, std::ios::binary);
    // A stream may open on a folder on some systems, so folders are refused explicitly, with
    // EISDIR as the reason.
    if (!file || fs::is_directory(desktop)) {
        *systemError = file ? EISDIR : (errno ? errno : EIO);
        return -10;
    }
    file.seekg(0, std::ios::end);
    std::streamoff length = file.tellg();
    file.seekg(0, std::ios::beg);
    // The size is returned as an int and shown through a signed 32-bit counter, so a file above
    // 2147483647 bytes is refused. `systemError` stays 0 in this case.
    if (length < 0 || length > 0x7FFFFFFF) return -10;
    const std::uint32_t size = static_cast<std::uint32_t>(length);
    connection.itemTotal = static_cast<std::int32_t>(size);
    const std::string cardPath = cardFolder + name;

    // The file is created without looking for it first; the answer tells whether it was new,
    // already there, or lacks a folder.
    int result = Mapped(plink::DlpCardFileCreate(sd, volume, cardPath, viaHelper));
    if (result != 0) {
        existedFlag = result == kAlreadyExists;
        // These three answers are dealt with below. Any other one ends the upload before a file is
        // opened, so there is nothing to clean up.
        if (result != kDirectoryNotFound && result != kFileNotFound && result != kAlreadyExists) {
            if (existed) *existed = existedFlag;
            return result;
        }
    }
    if (result == kDirectoryNotFound || result == kFileNotFound) {
        // Create every parent folder, then the file once more.
        for (std::size_t pos = cardPath.find('/', 1); pos != std::string::npos;
             pos = cardPath.find('/', pos + 1))
            plink::DlpCardFolderCreate(sd, volume, cardPath.substr(0, pos), viaHelper);
        // The results of the folder requests above are not looked at, since folders that already
        // exist refuse to be made. For "/A/B/c.pdb" they were "/A" and then "/A/B". If this second
        // try fails for another reason than an existing file, the open below reports it.
        int again = Mapped(plink::DlpCardFileCreate(sd, volume, cardPath, viaHelper));
        if (again != 0) existedFlag = again == kAlreadyExists;
    }
    // Handed out before the open, so the caller has the answer even if the upload fails later.
    if (existed) *existed = existedFlag;

    plink::OpenCardFile cardFile;
    result = Mapped(cardFile.Open(sd, volume, cardPath, plink::kCardOpenWrite, viaHelper));
    if (result < 0) return result;
    const std::uint32_t fileRef = cardFile.Ref();

    // Failures after the open leave through here. The handle is closed before the file is deleted,
    // and the code is passed through so that callers can write `return fail(...)`.
    auto fail = [&](int code) {
        cardFile.Close();
        plink::DlpCardFileDelete(sd, volume, cardPath, viaHelper);
        return code;
    };

    if (existedFlag) {
        // Overwriting: an empty file is cut to 0 bytes; otherwise the file is
        // cut to 1 byte (not 0) and written from the start.
        int resized = Mapped(plink::DlpCardFileResize(sd, fileRef, size == 0 ? 0 : 1, viaHelper));
        if (resized < 0) return fail(resized);
        // For an empty desktop file the cut to 0 bytes was the whole job, so no block is sent.
        if (size == 0) return 0;
    }
    result = 0;
    if (size > 0) {
        std::vector<char> data(size);
        // The whole file is read into memory before the first block goes out, so a desktop read
        // error cannot turn up halfway through the transfer.
        if (!file.read(data.data(), size)) {
            *systemError = errno ? errno : EIO;
            return fail(-10);
        }
        connection.transferDirection = kTransferToCard;
        // The counter is noted at the start of the transfer because BytesSent also covers what
        // went over the link earlier. The download notes BytesReceived in the same way.
        connection.linkCounterBase = static_cast<std::int64_t>(connection.BytesSent());
        std::uint32_t done = 0;
        while (result >= 0 && done < size && !connection.Cancelled()) {
            std::uint32_t block = std::min(kBlock, size - done);
            // No offset is passed: the handheld writes on from the handle's own position, so the
            // blocks have to go out in order and without gaps.
            result = Mapped(plink::DlpCardFileWrite(sd, fileRef, data.data() + done, block, viaHelper));
            if (result >= 0) {
                done += block;
                connection.itemDone = static_cast<std::int32_t>(done);
            }
        }
        // Reset before the two returns below, so that a failed or cancelled upload does not leave
        // the connection marked as transferring.
        connection.transferDirection = kTransferNone;
        if (result < 0) return fail(result);
        // The loop ends without an error and with bytes left only after a cancel. The partly
        // written card file is deleted like after any other failure.
        if (done < size) return fail(-1);  // cancelled
    }
    connection.itemDone = static_cast<std::int32_t>(size);
    connection.bytesTransferred += size;
    cardFile.Close();
    return static_cast<int>(size);
}

// Returns 0 on success, not the size as UploadFileToCard does. Below zero, -9 means the desktop
// file could not be opened, -16 a transfer or desktop write that broke off, -18 a cancel; other
// codes come from the handheld. The desktop file is not removed on failure, so the caller should
// pass a temporary path, as DownloadCardFilesWorker does.
int DownloadCardFile(DeviceConnection& connection, int volume, const std::string& desktopPath,
                     const std::string& cardPath, int* systemError) {
    int ignored = 0;
    if (!systemError) systemError = &ignored;
    *systemError = 0;
    const int sd = connection.Socket();
    const bool viaHelper = connection.helperMode.load();
    plink::OpenCardFile file;
    int result = Mapped(file.Open(sd, volume, cardPath, plink::kCardOpenRead, viaHelper));
    if (result < 0) return result;
    const std::uint32_t fileRef = file.Ref();
    std::uint32_t size = 0;
    result = Mapped(plink::DlpCardFileSize(sd, fileRef, size, ListingViaHelper(connection)));
    if (result < 0) return result;
    // Opened only after the handheld has opened the file and told its size, so a refused card file
    // does not create or empty a file on the desktop.
    std::FILE* out = platform::OpenFile(platform::PathFromUtf8(desktopPath), "wb");
    if (!out) {
        *systemError = errno;
        return -9;
    }
    // The counters are signed 32-bit, so a size of 2 GB or more is shown as 2147483647. The loop
    // itself goes on with the unsigned value.
    connection.itemTotal = static_cast<std::int32_t>(std::min<std::uint32_t>(size, 0x7FFFFFFF));
    connection.itemDone = 0;
    std::uint32_t done = 0;
    int error = 0;
    if (size > 0) {
        connection.transferDirection = kTransferFromCard;
        connection.linkCounterBase = static_cast<std::int64_t>(connection.BytesReceived());
        std::vector<std::uint8_t> buffer(kBlock);
        while (done < size && !connection.Cancelled()) {
            std::uint32_t length = std::min(kBlock, size - done);
            int r = Mapped(plink::DlpCardFileRead(sd, fileRef, buffer.data(), length, viaHelper));
            if (r < 0) {
                error = r;
                break;
            }
            // `length` now holds what the handheld says it delivered. It is cut to what is still
            // missing, which also keeps it within the buffer.
            length = std::min(length, size - done);
            // No error but no bytes either: without this exit the loop would ask for the same
            // place again without end.
            if (length == 0) {
                error = -16;
                break;
            }
            // `errno` is read right after the failed write, before the calls below can change it.
            if (std::fwrite(buffer.data(), 1, length, out) != length) {
                *systemError = errno;
                error = -16;
                break;
            }
            done += length;
            connection.itemDone = static_cast<std::int32_t>(std::min<std::uint32_t>(done, 0x7FFFFFFF));
        }
        connection.transferDirection = kTransferNone;
    }
    // The last bytes may still sit in the stream's buffer, so a full disk can show up only here.
    // The file is closed in any case, but an earlier error is kept as the one reported.
    if (std::fclose(out) != 0 && error == 0) {
        *systemError = errno;
        error = -16;
    }
    file.Close();
    if (error != 0) return error;
    // An empty file passes as 0 of 0 bytes. Fewer bytes without an error mean that the loop
    // stopped on a cancel.
    return done == size ? 0 : -18;
}

// Appends the whole tree below `folder` to `list`. False means that something is missing; the rows
// found up to then stay in the list, and the caller decides whether to use them. `maxEntries` is
// only the number of entries per request, as in EnumerateFolder.
bool ListCardRecursive(DeviceConnection& connection, int volume, const std::string& folder, RowList& list,
                       bool withDates, int maxEntries) {
    const int sd = connection.Socket();
    const bool viaHelper = connection.helperMode.load();
    plink::OpenCardFile folderFile;
    if (Mapped(folderFile.Open(sd, volume, folder, plink::kCardOpenRead, viaHelper)) < 0) return false;
    std::vector<palm::CardFolderEntry> entries;
    bool complete = EnumerateFolder(connection, folderFile.Ref(), maxEntries, entries);
    // The rows are gathered here first and the folder is closed before the walk goes deeper, so no
    // folder handle stays open through the recursion.
    RowList local;
    for (const auto& entry : entries) {
        // Counts the rows already in the list together with those of this folder, so the limit
        // holds for the walk and not for each folder anew.
        if (list.size() + local.size() >= kMaxWalkedEntries) {
            complete = false;
            break;
        }
        RowItem row(entry.Name(), entry.attributes);
        // The root already ends in its slash: "/" and "A" give "/A", while "/A" and "b" give
        // "/A/b".
        row.path = folder == "/" ? folder + entry.Name() : folder + "/" + entry.Name();
        // Dates cost an open and two more requests for each entry. An entry that cannot be opened
        // keeps its row, only without dates.
        if (withDates) {
            plink::OpenCardFile entryFile;
            if (Mapped(entryFile.Open(sd, volume, row.path, plink::kCardOpenRead, viaHelper)) >= 0) {
                palm::DesktopTime date = 0;
                if (plink::DlpCardFileGetDate(sd, entryFile.Ref(), plink::kCardDateCreated, date,
                                              viaHelper) >= 0)
                    row.info.created = date;
                if (plink::DlpCardFileGetDate(sd, entryFile.Ref(), plink::kCardDateModified, date,
                                              viaHelper) >= 0)
                    row.info.modified = date;
            }
        }
        local.push_back(std::move(row));
    }
    folderFile.Close();
    for (auto& row : local) {
        if (connection.Cancelled()) return false;
        if (row.IsFolder()) {
            // A name that is no plain component would make the walk loop
            // ("." or "..") or leave the folder: skip it.
            if (!SafeCardComponents(row.Name()) || SafeCardComponents(row.Name())->size() != 1) continue;
            // Deeper than a card path can reach: the handheld is not telling
            // the truth (a folder inside itself).
            if (row.path.size() > kMaxCardPathLength || list.size() >= kMaxWalkedEntries) {
                complete = false;
                continue;
            }
            if (!ListCardRecursive(connection, volume, row.path, list, withDates, maxEntries))
                complete = false;
            // Inserted at the front after the walk below it, so a folder stands before its
            // subfolders and the files follow at the end. A folder A with a subfolder B holding f
            // gives B, f and then A, B, f. ExpandCardFolderItems keeps this order, so a download
            // meets a folder before its contents.
            list.insert(list.begin(), std::move(row));
        } else {
            list.push_back(std::move(row));
        }
    }
    return complete;
}

// ---- workers ---------------------------------------------------------------

void ListCardFolderWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandCardFolder);
    DeviceConnection* c = ConnectionOf(state);
    int flag = 0;
    if (c) {
        // The table is read only while no slot has been selected yet. Later listings use the
        // references it already holds.
        if (state.currentVolume == -1) ReadVolumeTable(state, *c);
        std::uint16_t volume = CurrentVolumeRef(state);
        if (volume == 0) {
            ReportDeviceError(host, c, kCardNotPresent, "");
            // In this worker the flag 1 stands for "no card". A folder that cannot be opened is
            // reported in a box but leaves the flag at 0.
            flag = 1;
        } else {
            const bool viaHelper = c->helperMode.load();
            const int sd = c->Socket();
            VolumeEntry& entry = state.volumes[std::size_t(state.currentVolume)];
            // The sizes are asked for at each listing because files come and go. The label and the
            // card's details are asked for only while they are still missing.
            entry.usedBytes = entry.totalBytes = 0;
            plink::DlpCardVolumeSize(sd, volume, entry.usedBytes, entry.totalBytes, viaHelper);
            if (entry.label.empty()) plink::DlpCardVolumeGetLabel(sd, volume, entry.label, viaHelper);
            if (entry.info.mediaType == 0) plink::DlpCardVolumeInfo(sd, volume, entry.info, viaHelper);

            int maxEntries = ReadSetting(host, setting::kMaxCardFilesListed);
            // The setting says how many entries one request asks for. Zero, a negative number or
            // one above the limit falls back to 1024.
            if (maxEntries <= 0 || maxEntries > 65535 / int(palm::kCardFolderEntryWireSize) * 4)
                maxEntries = 1024;
            plink::OpenCardFile folder;
            int result =
                Mapped(folder.Open(sd, volume, state.workerCardFolder, plink::kCardOpenRead, viaHelper));
            // The folder shown last may be gone, for example after a change of cards. The root is
            // listed instead, and `workerCardFolder` is changed with it so that the rows and the
            // path belong together. Other errors are reported for the folder that was asked for.
            if (result == kFileNotFound && state.workerCardFolder != "/") {
                state.workerCardFolder = "/";
                result =
                    Mapped(folder.Open(sd, volume, state.workerCardFolder, plink::kCardOpenRead, viaHelper));
            }
            if (result < 0) {
                ReportDeviceError(host, c, result, state.workerCardFolder);
            } else {
                RowList folders, files;
                std::vector<palm::CardFolderEntry> entries;
                int lastResult = 0;
                // The box is only for a listing that runs in circles or holds too many entries,
                // which shows as incomplete with a good last result and no cancel. The entries
                // read up to then are listed all the same.
                if (!EnumerateFolder(*c, folder.Ref(), maxEntries, entries, &lastResult) && lastResult >= 0 &&
                    !c->Cancelled())
                    ReportRefusal(
                        host, c, palm::FormatString(palm::str::kListingWithoutEnd, {state.workerCardFolder}));
                for (const auto& e : entries) {
                    if (e.IsDirectory())
                        folders.insert(folders.begin(), RowItem(e.Name(), e.attributes));
                    else
                        files.emplace_back(e.Name(), e.attributes);
                }
                RowList& out = state.resultList;
                // Three inserts at the front, so the last one stands first: "..", then the
                // folders, then the files, then any rows the list already had. The root has no
                // "..".
                out.insert(out.begin(), files.begin(), files.end());
                out.insert(out.begin(), folders.begin(), folders.end());
                if (state.workerCardFolder != "/") out.insert(out.begin(), RowItem("..", kCardAttrFolder));
                folder.Close();
            }
        }
    }
    FinishWorker(state, host, c, WORKER_CARD_FOLDER, flag, true, false);
}

void DownloadCardFilesWorker(SharedState& state, WorkerHost& host) {
    CardWorker(
        state, host, kCommandDownload, WORKER_DOWNLOAD, state.workerCardFolder,
        [&](DeviceConnection& c, std::uint16_t volume) {
            // Each item is a path relative to `workerCardFolder` and is rebuilt below `target`
            // with the same subfolders. An item that fails is recorded, and the loop goes on with
            // the next.
            const fs::path target = platform::PathFromUtf8(state.targetFolder);
            for (; c.items.Current() && !c.Cancelled(); c.items.Advance()) {
                std::string item = *c.items.Current();
                // A leading slash is dropped, so that "/A/b" and "A/b" both mean the same file
                // below the folder.
                std::string relative = item.empty() || item.front() != '/' ? item : item.substr(1);
                std::string cardPath = WithSlash(state.workerCardFolder) + relative;
                if (state.workerCardFolder.empty()) cardPath = "/" + relative;
                auto desktop = SafeDesktopPath(target, relative);
                // SafeDesktopPath checks the name and the links before CreateParentsInside makes
                // any folder. A refusal concerns this item alone.
                if (!desktop || !CreateParentsInside(target, *desktop)) {
                    state.outcomes.push_back(ItemOutcome{-1, ItemStatus::kFailed, 0, cardPath, std::nullopt});
                    ReportRefusal(host, &c,
                                  palm::FormatString(palm::str::kCardFileOutsideFolder, {cardPath}));
                    continue;
                }
                const std::string desktopPath = platform::Utf8FromPath(*desktop);
                // The file comes to a temporary file first: a failed, cancelled
                // or killed download leaves the desktop's earlier file as it was.
                int result = 0, systemError = 0;
                {
                    // The inner block ends the temporary file's life before the result is dealt
                    // with, so it is out of the way when a folder is made or an error box waits
                    // for its answer.
                    platform::TempFileNextTo temp(*desktop);
                    const std::string spool = platform::Utf8FromPath(temp.Path());
                    result = DownloadCardFile(c, volume, spool, cardPath, &systemError);
                    // A generic file error gets one more try. The download opens the spool file
                    // with "wb", so the second try starts from an empty file.
                    if (result == kGenericFileError)
                        result = DownloadCardFile(c, volume, spool, cardPath, &systemError);
                    // Only a complete download takes the place of the desktop file. If that last
                    // step fails, `systemError` makes the message below name the desktop file and
                    // not the handheld.
                    if (result >= 0 && !temp.Commit()) {
                        result = kGenericFileError;
                        systemError = errno;
                    }
                }
                std::error_code ec;
                // The list of items does not say which of them are folders: each is opened like a
                // file, and this answer from the handheld shows that it is one.
                if (result == kIsDirectory) {
                    // A card folder never takes the place of a desktop file.
                    if (fs::exists(fs::symlink_status(*desktop, ec)) && !fs::is_directory(*desktop, ec)) {
                        state.outcomes.push_back(
                            ItemOutcome{-1, ItemStatus::kFailed, 0, cardPath, std::nullopt});
                        ReportRefusal(host, &c,
                                      palm::FormatString(palm::str::kCardFolderOverFile, {desktopPath}));
                        continue;
                    }
                    fs::create_directory(*desktop, ec);
                    state.resultList.emplace_back(desktopPath, kCardAttrFolder);
                    ItemDone(state, -1, cardPath, state.resultList.back());
                } else if (result < 0) {
                    ItemFailed(state, host, &c,
                               systemError ? DeviceError::Desktop(systemError, desktopPath)
                                           : DeviceError::Handheld(result),
                               cardPath);
                } else {
                    state.resultList.emplace_back(desktopPath, 0);
                    ItemDone(state, -1, cardPath, state.resultList.back());
                }
            }
            return 0;
        });
}

std::vector<std::string> ExpandCardFolderItems(DeviceConnection& connection, int volume,
                                               const std::string& folder, WorkList& items, int maxEntries) {
    std::vector<std::string> incomplete;
    // A copy of the texts is taken because the list is emptied and filled again in the loop.
    const std::vector<std::string> texts = items.Texts();
    const std::string base = WithSlash(folder.empty() ? std::string("/") : folder);
    items.Clear();
    for (const std::string& text : texts) {
        if (text.empty() || text.back() != '/') {
            items.Add(text);
            continue;
        }
        const std::string name = text.substr(0, text.size() - 1);
        items.Add(name);
        RowList inner;
        // A folder cut short is only noted: the rows that were read are still added below.
        if (!ListCardRecursive(connection, volume, base + name, inner, false, maxEntries))
            incomplete.push_back(base + name);
        // The walk gives complete card paths, while DownloadCardFilesWorker puts the folder in
        // front of each item itself. So the base is taken off here: "/A/B/c.prc" with the base
        // "/A/" gives "B/c.prc".
        for (const RowItem& row : inner)
            if (row.path.compare(0, base.size(), base) == 0) items.Add(row.path.substr(base.size()));
    }
    // The worker that runs next has to start at the first item.
    items.Rewind();
    return incomplete;
}

void DownloadCardTreeWorker(SharedState& state, WorkerHost& host) {
    DeviceConnection* c = state.connection.load();
    // Without an open connection the items are left as they are, and the worker called below deals
    // with the missing link.
    if (c && c->IsOpen()) {
        // What could be read is downloaded; the user hears of the rest.
        for (const std::string& folder :
             ExpandCardFolderItems(*c, CurrentVolumeRef(state), state.workerCardFolder, c->items,
                                   ReadSetting(host, setting::kMaxCardFilesWalked)))
            ReportRefusal(host, c, palm::FormatString(palm::str::kCardTreeIncomplete, {folder}));
    }
    // The expanded items are now ordinary ones, so the download, its checks and the end of the
    // worker are all left to this call.
    DownloadCardFilesWorker(state, host);
}

void UploadToCardWorker(SharedState& state, WorkerHost& host) {
    CardWorker(
        state, host, kCommandInstall, WORKER_INSTALL, state.workerCardFolder,
        [&](DeviceConnection& c, std::uint16_t volume) {
            const bool viaHelper = c.helperMode.load();
            const std::string target = WithSlash(state.targetFolder);
            // The folder that holds the first item is the base for the others, so a tree has to
            // start with its top folder. With "/x/Docs" first, the base is "/x", and
            // "/x/Docs/a.txt" goes to "Docs/" below the target.
            fs::path base;
            if (!c.items.Texts().empty())
                base = platform::PathFromUtf8(c.items.Texts().front()).parent_path();
            for (; c.items.Current() && !c.Cancelled(); c.items.Advance()) {
                const std::string item = *c.items.Current();
                const fs::path itemPath = platform::PathFromUtf8(item);
                const std::string name = platform::Utf8FromPath(itemPath.filename());
                std::string relative =
                    platform::GenericUtf8FromPath(itemPath.parent_path().lexically_relative(base));
                // "." is an item next to the first one. A path beginning with ".." does not lie
                // below the base, and such an item goes straight into the target folder.
                if (relative == "." || relative.rfind("..", 0) == 0) relative.clear();
                if (!relative.empty()) relative = WithSlash(relative);
                const std::string cardFolder = target + relative;
                // Only what lands directly in the target folder gets a row in `resultList`; items
                // in subfolders are recorded as done without one.
                const bool inTarget = relative.empty();
                std::error_code ec;
                if (fs::is_directory(itemPath, ec)) {
                    int result = Mapped(plink::DlpCardFolderCreate(c.Socket(), volume,
                                                                   WithSlash(cardFolder) + name, viaHelper));
                    if (result >= 0) {
                        std::optional<RowItem> row;
                        if (inTarget) row = NewCardRow(name, kCardAttrFolder, result);
                        if (row) state.resultList.push_back(*row);
                        ItemDone(state, -1, item, std::move(row));
                    } else if (result == kAlreadyExists) {
                        // A folder that is already on the card is as good as a new one for the
                        // files that follow. It counts as done, but gets no new row.
                        ItemDone(state, -1, item);
                    } else {
                        ItemFailed(state, host, &c, result, name);
                    }
                    continue;
                }
                int existed = 0, systemError = 0;
                int result = UploadFileToCard(c, volume, cardFolder, name, item, &existed, &systemError);
                // One more try after a generic file error. UploadFileToCard sets both out values
                // anew, so they belong to the second try.
                if (result == kGenericFileError)
                    result = UploadFileToCard(c, volume, cardFolder, name, item, &existed, &systemError);
                if (result < 0) {
                    ItemFailed(
                        state, host, &c,
                        systemError ? DeviceError::Desktop(systemError, item) : DeviceError::Handheld(result),
                        name);
                } else if (!existed && inTarget) {
                    // `result` is the number of bytes sent and becomes the size in the row. An
                    // overwritten file takes the branch below, without a new row.
                    state.resultList.push_back(NewCardRow(name, 0, result));
                    ItemDone(state, -1, item, state.resultList.back());
                } else {
                    ItemDone(state, -1, item);
                }
            }
            // Done once after the loop, also after a cancel, since some of the items may have
            // changed the free space by then.
            RefreshVolumeSize(state, c);
            return 0;
        });
}

void DeleteCardFilesWorker(SharedState& state, WorkerHost& host) {
    CardWorker(
        state, host, kCommandDelete, WORKER_REMOVE, "", [&](DeviceConnection& c, std::uint16_t volume) {
            for (; c.items.Current() && !c.Cancelled(); c.items.Advance()) {
                std::string item = *c.items.Current();
                // Items are names relative to `workerCardFolder`. The complete path goes to the
                // handheld and into the outcome, while `resultList` gets the item as it was given.
                std::string path = Backslashes(WithSlash(state.workerCardFolder) + item);
                int result = Mapped(plink::DlpCardFileDelete(c.Socket(), volume, path, c.helperMode.load()));
                if (result < 0) {
                    ItemFailed(state, host, &c, result, path);
                } else {
                    // Only items that were really deleted are listed; a failed one is reported and
                    // the loop goes on.
                    state.resultList.emplace_back(item, 0);
                    ItemDone(state, -1, path);
                }
            }
            RefreshVolumeSize(state, c);
            return 0;
        });
}

void MoveIntoSubfolderWorker(SharedState& state, WorkerHost& host) {
    CardWorker(state, host, kCommandMoveOnCard, WORKER_REMOVE, state.workerCardFolder,
               [&](DeviceConnection& c, std::uint16_t volume) {
                   for (; c.items.Current() && !c.Cancelled(); c.items.Advance()) {
                       // Unlike in DeleteCardFilesWorker, an item here is the complete card path
                       // of the source. Its last component is put behind `workerCardFolder`:
                       // "/A/b.pdb" with the folder "/C" goes to "/C/b.pdb".
                       const std::string item = *c.items.Current();
                       const std::string name = LastComponent(item);
                       const std::string destination = WithSlash(state.workerCardFolder) + name;
                       int moved = plink::DlpCardFileMove(c.Socket(), volume, item, destination);
                       if (moved < 0) {
                           // The source is kept when the copy failed: deleting it
                           // would lose the file.
                           ItemFailed(state, host, &c, Mapped(moved), destination);
                           continue;
                       }
                       // The second half of the move: the source is deleted only after the first
                       // request succeeded. If the deletion fails, the item counts as failed
                       // although its copy is already at the destination.
                       int result =
                           Mapped(plink::DlpCardFileDelete(c.Socket(), volume, item, c.helperMode.load()));
                       if (result < 0) {
                           ItemFailed(state, host, &c, result, name);
                       } else {
                           // The result is posted as WORKER_REMOVE, the code the deletion uses
                           // too, with the bare name of each moved item.
                           state.resultList.emplace_back(name, 0);
                           ItemDone(state, -1, destination);
                       }
                   }
                   return 0;
               });
}

void NewCardFolderWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandNewFolder);
    DeviceConnection* c = ConnectionOf(state);
    if (c) {
        std::uint16_t volume = CurrentVolumeRef(state);
        // Does not go through CardWorker, because a missing card is recorded here as a failed item
        // and not only shown in a box. The code starts as "no card" and is replaced once there is
        // a volume to ask.
        int code = kCardNotPresent;
        if (volume != 0)
            code = Mapped(plink::DlpCardFolderCreate(c->Socket(), volume, state.workerCardFolder,
                                                     c->helperMode.load()));
        if (volume != 0 && code >= 0) {
            // In this worker `workerCardFolder` is the complete path of the folder to make, not
            // the folder being shown.
            state.resultList.emplace_back(state.workerCardFolder, kCardAttrFolder);
            ItemDone(state, -1, state.workerCardFolder, state.resultList.back());
        } else {
            ItemFailed(state, host, c, code, state.workerCardFolder);
        }
    }
    FinishWorker(state, host, c, WORKER_NEW_FOLDER, 0, true, false);
}

void ChangeCardAttributesWorker(SharedState& state, WorkerHost& host) {
    DeviceConnection* c = ConnectionOf(state);
    if (c) {
        std::uint16_t volume = CurrentVolumeRef(state);
        if (volume == 0) {
            ReportDeviceError(host, c, kCardNotPresent, "");
        } else {
            const int sd = c->Socket();
            const bool viaHelper = c->helperMode.load();
            // `resultList` is the input here: each row carries the wanted attributes and perhaps a
            // new name. The results go to `changedRows` and `outcomes`, so the list must not
            // change while the loop runs over it.
            for (const RowItem& row : state.resultList) {
                if (c->Cancelled()) break;
                const std::string path = WithSlash(state.workerCardFolder) + row.Name();
                // `shown` is the row as the handheld now has it: the new
                // attributes only once the handheld took them.
                RowItem shown = row;
                shown.detailsLoaded = true;
                shown.newName.clear();
                int failure = 0;
                std::string failedSubject;
                // Folders skip the attributes and can only be renamed.
                if (!row.IsFolder()) {
                    plink::OpenCardFile file;
                    int result = Mapped(file.Open(sd, volume, path, plink::kCardOpenReadWrite, viaHelper));
                    // A read-only file refuses to open for writing, and then its
                    // read-only bit could never be cleared: its attributes are
                    // set through a handle opened for reading.
                    if (result == kPermissionDenied)
                        result = Mapped(file.Open(sd, volume, path, plink::kCardOpenRead, viaHelper));
                    if (result < 0) {
                        // A file that cannot be opened at all is given up here, so its rename is
                        // not tried either.
                        ItemFailed(state, host, c, result, path, row.index);
                        continue;
                    }
                    result = plink::DlpCardFileSetAttributes(sd, file.Ref(), row.cardAttributes, true);
                    if (result < 0) {
                        failure = Mapped(result);
                        failedSubject = path;
                        // After a cancel the failure is still recorded in the outcome, but no box
                        // is shown for it.
                        if (!c->Cancelled()) ReportDeviceError(host, c, failure, path);
                    }
                    // Closed before the rename below, which goes by the path and not by this
                    // handle.
                    file.Close();
                }
                bool renamed = false;
                // Tried even when the attributes were refused, so the two changes succeed or fail
                // separately. An empty or unchanged name means that no rename is wanted.
                if (!row.newName.empty() && row.newName != row.Name()) {
                    // The old name goes out as a complete path, the new one as a bare name.
                    int result = Mapped(plink::DlpCardFileRename(sd, volume, path, row.newName, viaHelper));
                    if (result < 0) {
                        // The outcome has room for one failure, and the first one is kept: a
                        // refused rename does not cover up refused attributes. Both are still
                        // shown to the user.
                        if (failure == 0) {
                            failure = result;
                            failedSubject = row.newName;
                        }
                        ReportDeviceError(host, c, result, row.newName);
                    } else {
                        shown.cardName = row.newName;
                        renamed = true;
                    }
                }
                if (failure == 0) {
                    // The copy for `changedRows` has to be taken before the next line moves
                    // `shown` away.
                    state.changedRows.push_back(shown);
                    ItemDone(state, row.index, path, std::move(shown));
                    continue;
                }
                // The handheld refused: the row keeps what it had, apart from
                // a rename that went through (the host keeps the old
                // attributes of its own row).
                ItemOutcome outcome{row.index, c->Cancelled() ? ItemStatus::kCancelled : ItemStatus::kFailed,
                                    failure, failedSubject, std::nullopt};
                if (renamed) outcome.produced = shown;
                state.outcomes.push_back(std::move(outcome));
            }
        }
    }
    FinishWorker(state, host, c, WORKER_ATTRIBUTES, 0, false, true);
}

void ReadCardDetailsWorker(SharedState& state, WorkerHost& host) {
    DeviceConnection* c = ConnectionOf(state);
    if (c) {
        std::uint16_t volume = CurrentVolumeRef(state);
        const int sd = c->Socket();
        const bool viaHelper = c->helperMode.load();
        for (RowItem& row : state.detailsList) {
            if (c->Cancelled()) break;
            const std::string path = WithSlash(state.workerCardFolder) + row.Name();
            plink::OpenCardFile file;
            // A row that cannot be opened, or any row when there is no card, is marked as loaded
            // with whatever it already holds. One bad entry does not stop the others.
            if (volume == 0 || Mapped(file.Open(sd, volume, path, plink::kCardOpenRead, viaHelper)) < 0) {
                row.detailsLoaded = true;
                continue;
            }
            const std::uint32_t ref = file.Ref();
            std::uint32_t size = 0;
            // For a folder or a failed request `size` stays 0, which also rules out the header
            // read further down.
            if (!row.IsFolder() && plink::DlpCardFileSize(sd, ref, size, ListingViaHelper(*c)) >= 0)
                row.totalSize = static_cast<std::int32_t>(std::min<std::uint32_t>(size, 0x7FFFFFFF));
            palm::DesktopTime date = 0;
            if (plink::DlpCardFileGetDate(sd, ref, plink::kCardDateCreated, date, viaHelper) >= 0)
                row.info.created = date;
            if (plink::DlpCardFileGetDate(sd, ref, plink::kCardDateModified, date, viaHelper) >= 0)
                row.info.modified = date;
            std::string name = row.Name();
            // The last four characters decide, whatever their case: "Game.prc" gives ".PRC". A
            // name shorter than that gives an empty suffix and matches nothing.
            std::string suffix = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
            for (char& ch : suffix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (!row.IsFolder() && size > 72 && (suffix == ".PRC" || suffix == ".PDB" || suffix == ".PQA")) {
                std::uint8_t header[72] = {};
                std::uint32_t length = sizeof header;
                // This is the first read on the handle, so it delivers the start of the file. 68
                // bytes are enough, because the later of the two fields begins at 64 and is 4
                // bytes long.
                if (plink::DlpCardFileRead(sd, ref, header, length, viaHelper) >= 0 && length >= 68) {
                    // Palm database headers store numbers with the high byte first. Each byte is
                    // widened before the shift, so a value above 0x7F cannot end up in a sign bit:
                    // 61 70 70 6C gives 0x6170706C.
                    auto be32 = [&](int o) {
                        return std::uint32_t(header[o]) << 24 | std::uint32_t(header[o + 1]) << 16 |
                               std::uint32_t(header[o + 2]) << 8 | header[o + 3];
                    };
                    row.info.type = be32(60);
                    row.info.creator = be32(64);
                }
            }
            file.Close();
            row.detailsLoaded = true;
        }
    }
    FinishWorker(state, host, c, WORKER_DETAILS, 0, false, true);
}

void CopyToMainMemoryWorker(SharedState& state, WorkerHost& host) {
    CardWorker(state, host, kCommandCopyToMain, WORKER_IMPORT, "",
               [&](DeviceConnection& c, std::uint16_t volume) {
                   for (; c.items.Current() && !c.Cancelled(); c.items.Advance()) {
                       std::string path = Backslashes(WithSlash(state.workerCardFolder) + *c.items.Current());
                       // The request fills in where the database went; only its result is used
                       // here.
                       int card = 0;
                       std::uint32_t localId = 0;
                       int result = plink::DlpCardImportDatabase(c.Socket(), volume, path, card, localId,
                                                                 c.helperMode.load());
                       if (result < 0)
                           ItemFailed(state, host, &c, Mapped(result), path);
                       else
                           ItemDone(state, -1, path);
                   }
                   // Imports change the handheld's main memory and not the card, so the storage
                   // figures are read again here in place of RefreshVolumeSize.
                   ReadStorage(c);
                   return 0;
               });
}

void CopyToCardWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandCopyToCard);
    DeviceConnection* c = ConnectionOf(state);
    if (c) {
        std::uint16_t volume = CurrentVolumeRef(state);
        const int sd = c->Socket();
        DesktopNames names;
        for (; c->items.Current() && !c->Cancelled(); c->items.Advance()) {
            const int index = c->items.CurrentNumber();
            // The item's number is looked up in the snapshot by the row's own index and not by its
            // place in the vector, so the order of the rows does not matter.
            auto row = std::find_if(state.downloadSnapshot.begin(), state.downloadSnapshot.end(),
                                    [&](const RowItem& r) { return r.index == index; });
            // A negative number, or one without a row in the snapshot, is recorded as skipped, and
            // the loop goes on.
            if (index < 0 || row == state.downloadSnapshot.end()) {
                ItemSkipped(state, index, c->items.CurrentSubject());
                continue;
            }
            const std::string destination = WithSlash(state.workerCardFolder) + names.Assign(*row);
            plink::OpenDatabase db;
            // Opened only to get at the local ID: the export wants that ID, and the handle leads
            // to it. A database that cannot be opened or found is skipped, not failed.
            if (db.Open(sd, 0, plink::kDbModeRead | plink::kDbModeShowSecret, row->info.Name()) < 0) {
                ItemSkipped(state, index, row->info.Name());
                continue;
            }
            palm::DbInfo info;
            std::uint32_t localId = 0;
            int found = plink::DlpFindDatabaseByHandle(sd, db.Handle(), info, &localId);
            // The handle has done its work once the ID is known, and it is closed before the
            // export starts.
            db.Close();
            if (found < 0) {
                ItemSkipped(state, index, row->info.Name());
                continue;
            }
            // A missing card is not tested before the loop, so each item gets its own failed
            // outcome.
            int result = volume == 0 ? kCardNotPresent
                                     : plink::DlpCardExportDatabase(sd, volume, destination, 0, localId,
                                                                    c->helperMode.load());
            if (result < 0)
                ItemFailed(state, host, c, Mapped(result), destination, index);
            else
                ItemDone(state, index, destination);
        }
    }
    FinishWorker(state, host, c, WORKER_EXPORT, 0, true, false);
}

void FormatCardWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandFormat);
    DeviceConnection* c = ConnectionOf(state);
    int flag = 0;
    if (c) {
        std::uint16_t volume = CurrentVolumeRef(state);
        if (volume == 0) {
            ReportDeviceError(host, c, kCardNotPresent, state.workerCardFolder);
        } else {
            const bool viaHelper = c->helperMode.load();
            // Read fresh from the handheld and not taken from the volume table, because the slot
            // and mount values that go into the format request have to fit the card that is in
            // there now.
            palm::VolumeInfo info;
            const int known = plink::DlpCardVolumeInfo(c->Socket(), volume, info, viaHelper);
            // A card taken out since it was listed: say why nothing happens.
            if (known < 0) ReportDeviceError(host, c, Mapped(known), "");
            if (known >= 0) {
                plink::CardMountParams mount;
                mount.volume = volume;
                mount.mountClass = info.mountClass;
                mount.slotLibRef = info.slotLibRef;
                mount.slotRef = info.slotRef;
                int result = plink::DlpCardVolumeFormat(c->Socket(), 0, 0, mount, viaHelper);
                if (result < 0)
                    ReportDeviceError(host, c, Mapped(result), "");
                else
                    flag = 1;
                // The sizes are read again after a refused format too.
                RefreshVolumeSize(state, *c);
            }
        }
    }
    FinishWorker(state, host, c, WORKER_FORMAT, flag, true, false);
}

void SetVolumeLabelWorker(SharedState& state, WorkerHost& host) {
    DeviceConnection* c = ConnectionOf(state);
    if (c) {
        std::uint16_t volume = CurrentVolumeRef(state);
        // Starts as "no card", so the single test below covers both a missing volume and a refused
        // label.
        int code = kCardNotPresent;
        // The new label is taken from the volume table itself, so whoever starts this worker has
        // to put it there first. It is not set back when the handheld refuses it.
        if (volume != 0)
            code = plink::DlpCardVolumeSetLabel(c->Socket(), volume,
                                                state.volumes[std::size_t(state.currentVolume)].label,
                                                c->helperMode.load());
        if (code < 0) ReportDeviceError(host, c, Mapped(code), "");
    }
    FinishWorker(state, host, c, WORKER_GENERAL, 0, false, false);
}

}  // namespace device
