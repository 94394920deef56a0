#pragma once
// The worker framework and the workers of database transfer and
// identification.
//
// Every worker runs on the worker thread of a JobRunner (job_runner.h),
// which also does what comes before and after it; the device README shows
// the order of calls. Each worker appends one ItemOutcome per item it takes
// up (state.outcomes) and ends with: the connection notice (where it has
// one), the reset of backgroundWorkerRunning (background workers),
// workerFinished.Set() and PostWorkerDone(code, flag) -- in that order, also
// after a cancel.

#include <chrono>
#include <string>

#include "device/device_error.h"
#include "device/shared_state.h"
#include "device/worker_host.h"

namespace device {

// ---- framework ----------------------------------------------------------

// The text of an error box about a handheld result `code`:
// DeviceErrorMessage(DeviceError::Handheld(code), subject) (device_error.h).
std::string DeviceErrorMessage(int code, const std::string& subject);

// Shows the error box through the host and waits for the button. While the
// box is open the worker sleeps `step` at a time and calls KeepAlive on the
// connection (when not null) after every `keepAliveEvery` steps, so the
// handheld does not drop the link (250 ms x 20 = 5 s). Returns the button
// pressed (kButtonOk = 1).
int ReportDeviceError(WorkerHost& host, DeviceConnection* connection, int code, const std::string& subject,
                      BoxStyle style = BoxStyle::kOk,
                      std::chrono::milliseconds step = std::chrono::milliseconds(250),
                      int keepAliveEvery = 20);
// The same for any device error. A handheld result that came over a link
// that has broken meanwhile is shown as the lost link.
int ReportDeviceError(WorkerHost& host, DeviceConnection* connection, const DeviceError& error,
                      const std::string& subject, BoxStyle style = BoxStyle::kOk,
                      std::chrono::milliseconds step = std::chrono::milliseconds(250),
                      int keepAliveEvery = 20);

// The connection notice: when setting::kShowConnectionOnDevice is set, shows
// str::kConnectionActive padded with blanks to at least 50 characters at (0, 28) and
// 50 blanks at (0, 38) on the handheld -- unless nothing has gone over the
// link since it was last drawn on this connection.
void ShowConnectionNotice(WorkerServices& host, DeviceConnection& connection);

// Writes `command` to setting::kCurrentCommand.
void RecordCommand(WorkerServices& host, int command);

// ---- workers of database transfer (run on a worker thread) ---------------

// Command 1. Reads the RAM and/or ROM list (state.memorySelection) into
// state.resultList, then the storage info. Posts WORKER_DBLIST, 0.
void ReadDatabaseListWorker(SharedState& state, WorkerHost& host);

// No command number. Reads the parts in state.missingParts into
// state.resultList. Posts WORKER_DBLIST_APPEND, 0.
void ReadMissingListPartWorker(SharedState& state, WorkerHost& host);

// Command 11. items of rows (WorkList::AddRow: "[%d] %s", the index beside
// it); state.downloadSnapshot;
// state.targetFolder (the desktop folder). Appends a card-kind row per saved
// file (cardName = full desktop path) to state.resultList. A failed download
// leaves an existing file of that name untouched. Posts WORKER_DOWNLOAD, 0.
void DownloadDatabasesWorker(SharedState& state, WorkerHost& host);

// Command 11. items = database names (handheld text); state.targetFolder.
// Looks each name up with one find request (RAM and ROM; a DLP 1.0
// handheld has none, and its list is read once instead), then saves the
// database as DownloadDatabasesWorker does. A name the handheld does not
// know is skipped with code -5. Outcome rows are the item positions.
// Posts WORKER_DOWNLOAD, 0.
void DownloadNamedDatabasesWorker(SharedState& state, WorkerHost& host);

// Command 2. items = desktop file paths; state.targetFolder = icon folder.
// Appends a new row (isNew) per database that did not exist before.
// Posts WORKER_INSTALL, 0.
void InstallFilesWorker(SharedState& state, WorkerHost& host);

// Command 3. items = database names. Appends a RemovalMarker per deleted
// database. Posts WORKER_REMOVE, 0.
void DeleteDatabasesWorker(SharedState& state, WorkerHost& host);

// Background, no command number. Input: state.resultList holds row copies
// with the wanted attributes (only "Backup" changes). Output:
// state.changedRows. Posts WORKER_ATTRIBUTES, 0.
void ChangeAttributesWorker(SharedState& state, WorkerHost& host);

// Background, command 8. Reads sizes, application names and icons of the
// rows in state.detailsList (icons into state.targetFolder, the icon
// folder). Posts WORKER_DETAILS with 1 when the link was lost, else 0.
void ReadDetailsWorker(SharedState& state, WorkerHost& host);

// Background, no command number. Sends state.userInfo (result not
// reported). Posts WORKER_GENERAL, 0.
void WriteUserInfoWorker(SharedState& state, WorkerHost& host);

// ---- identification -----------------------------------------------------

// Run once after the handheld has connected, on the worker thread (by
// ConnectHandheldWorker): reads system, user and storage information, card
// support and helper mode, the features, and builds
// state.deviceDescription. Failed requests leave their values as they were.
// Installs the on-device helper when cards need it.
void IdentifyHandheld(SharedState& state, WorkerHost& host);

// The start of every connection, for both programs: IdentifyHandheld, then
// DlpBeginOperation and, when cards are supported, the volume table. Posts
// WORKER_IDENTIFIED, 0 (1 when the link was lost meanwhile).
void ConnectHandheldWorker(SharedState& state, WorkerHost& host);

}  // namespace device
