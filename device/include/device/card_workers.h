#pragma once
// Expansion-card file operations: the volume table, folder listings, the
// two card-file transfers and the card workers.
//
// Every card request goes to the handheld's DLP server, or to the on-device
// helper when the connection's helperMode is set (some always go to the
// helper, some on OS 5 and later). Card results -1 .. -20 are turned into
// -(0x2A00 + n) before they are tested ("mapped" below).
//
// The workers follow the framework of device/workers.h: they read what the
// document set up before their start, report through the host and end with
// the connection notice (where they have one), the worker-finished event
// and WM_WORKER_DONE.

#include <cstdint>
#include <string>
#include <vector>

#include "device/shared_state.h"
#include "device/work_list.h"
#include "device/worker_host.h"

namespace device {

class DeviceConnection;

// The code every card command reports when there is no card: "Card not present".
inline constexpr int kCardNotPresent = -10499;

// Card files move in blocks of this many bytes.
inline constexpr std::uint32_t kCardBlock = 64000;

// Whether folder listings and file sizes go to the on-device helper: in
// helper mode, and on OS 5 and later whatever the mode.
bool ListingViaHelper(const DeviceConnection& connection);

// The reference of the current volume, 0 when there is none (index -1 or
// an empty slot).
std::uint16_t CurrentVolumeRef(const SharedState& state);

// Reads the volume table: up to 8 references, each one's label and
// VolumeInfo; the current index becomes 0. Runs on the calling thread.
void ReadVolumeTable(SharedState& state, DeviceConnection& connection);

// Refreshes used and total bytes of the current volume's entry.
void RefreshVolumeSize(SharedState& state, DeviceConnection& connection);

// Writes a desktop file to cardFolder + name, creating missing folders.
// *existed (may be null) = 1 when the card file existed before. Result: the
// bytes written (>= 0); -10 the desktop file cannot be opened or read (its
// errno in *systemError, when given); -1 cancelled; else a mapped card
// error. A failure after the card file was opened deletes it (also one that
// existed before).
int UploadFileToCard(DeviceConnection& connection, int volume, const std::string& cardFolder,
                     const std::string& name, const std::string& desktopPath, int* existed,
                     int* systemError = nullptr);

// Copies a card file to a new desktop file. 0 success; -9 the desktop file
// cannot be created; -16 a write to it failed (or a read gave 0 bytes);
// -18 cancelled; else a mapped card error (-0x2A12 for a folder). For -9
// and a failed write, *systemError (when given) gets the errno; else 0. The
// caller deletes the desktop file on failure.
int DownloadCardFile(DeviceConnection& connection, int volume, const std::string& desktopPath,
                     const std::string& cardPath, int* systemError = nullptr);

// Lists `folder` and all folders below it into `list`: every folder before
// every file, each folder before its own subfolders; each row's path is the
// full card path. withDates reads creation and modification dates.
// maxEntries: entries per listing request ("options"/"MaxVFSFiles", 512).
// False when the tree could not be read whole: a folder that could not be
// opened or listed, a cancel, or answers that do not end (a listing that
// comes round again, a folder that seems to hold itself, more entries than
// a card holds); the list then holds what was read.
bool ListCardRecursive(DeviceConnection& connection, int volume, const std::string& folder, RowList& list,
                       bool withDates, int maxEntries = 512);

// Replaces each item of `items` that ends in '/' (a folder of `folder`,
// named relative to it) by the folder's name followed by everything below
// it (ListCardRecursive), each as its path relative to `folder`: a folder
// always comes before what it holds. Other items stay as they are. Returns
// the card paths of the folders whose tree could not be read whole (their
// items then hold what was read).
std::vector<std::string> ExpandCardFolderItems(DeviceConnection& connection, int volume,
                                               const std::string& folder, WorkList& items,
                                               int maxEntries = 512);

// ---- workers -------------------------------------------------------------

// Command 4: lists state.workerCardFolder into state.resultList (folders
// first, then files, ".." at the head below the root). A folder that no
// longer exists lists the root (state.workerCardFolder becomes "/").
// Posts WORKER_CARD_FOLDER with 1 when there is no card.
void ListCardFolderWorker(SharedState& state, WorkerHost& host);

// Command 11: items are paths relative to the worker card folder; the
// target folder is the desktop folder. Card paths that would leave the
// target folder are refused and reported. Posts WORKER_DOWNLOAD, 0.
void DownloadCardFilesWorker(SharedState& state, WorkerHost& host);

// Command 11 for a selection of the card folder shown: folder items (ending
// in '/') are walked first (ExpandCardFolderItems), then everything is
// downloaded as DownloadCardFilesWorker does.
void DownloadCardTreeWorker(SharedState& state, WorkerHost& host);

// Command 2: items are desktop paths of files and folders (folders before
// the files inside them); the target folder is the card folder with a
// trailing "/". Posts WORKER_INSTALL, 0.
void UploadToCardWorker(SharedState& state, WorkerHost& host);

// Command 3: items are paths relative to the worker card folder, each
// folder after its contents. Posts WORKER_REMOVE, 0.
void DeleteCardFilesWorker(SharedState& state, WorkerHost& host);

// Command 16: items are full card paths; the worker card folder is the
// destination folder with a trailing "/". Posts WORKER_REMOVE, 0.
void MoveIntoSubfolderWorker(SharedState& state, WorkerHost& host);

// Command 9: creates the folder state.workerCardFolder. Posts WORKER_NEW_FOLDER, 0.
void NewCardFolderWorker(SharedState& state, WorkerHost& host);

// Background: state.resultList holds row copies with the new cardAttributes
// and newName; changed rows go to state.changedRows. Posts WORKER_ATTRIBUTES, 0.
void ChangeCardAttributesWorker(SharedState& state, WorkerHost& host);

// Background, command 8: sizes, dates, and type and creator of database
// files, for the rows of state.detailsList. Posts WORKER_DETAILS, 0.
void ReadCardDetailsWorker(SharedState& state, WorkerHost& host);

// Command 14: items are names relative to the worker card folder; each is
// installed from the card into main memory. Posts WORKER_IMPORT, 0.
void CopyToMainMemoryWorker(SharedState& state, WorkerHost& host);

// Command 15: items "[%d] %s" (row index, name) of state.downloadSnapshot;
// each database is exported into the worker card folder. Posts WORKER_EXPORT, 0.
void CopyToCardWorker(SharedState& state, WorkerHost& host);

// Command 10: formats the current volume. Posts WORKER_FORMAT, 1 on success.
void FormatCardWorker(SharedState& state, WorkerHost& host);

// Background: writes the label of the current volume's table entry.
// Posts WORKER_GENERAL, 0.
void SetVolumeLabelWorker(SharedState& state, WorkerHost& host);

}  // namespace device
