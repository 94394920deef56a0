#pragma once
// Pieces the workers of this library share (not for hosts).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "device/device_error.h"
#include "device/shared_state.h"
#include "device/worker_host.h"
#include "palmdata/db_file_stream.h"
#include "plink/dlp_requests.h"

namespace device {

// The end of every worker: the connection notice (when `notice`), the reset
// of the background event (when `background`), the worker-finished event,
// then WM_WORKER_DONE (code, flag).
void FinishWorker(SharedState& state, WorkerHost& host, DeviceConnection* connection, int code, int flag,
                  bool notice, bool background);

// The outcome of one item. ItemFailed shows the error box -- unless a
// cancel is under way, when the item counts as cancelled and nothing is
// shown -- and returns the button pressed (kButtonOk when none was shown).
void ItemDone(SharedState& state, int row, std::string subject, std::optional<RowItem> produced = {});
// A skipped item may say why with a code (-5: the handheld has no such database).
void ItemSkipped(SharedState& state, int row, std::string subject, int code = 0);
int ItemFailed(SharedState& state, WorkerHost& host, DeviceConnection* connection, int code,
               const std::string& subject, int row = -1, BoxStyle style = BoxStyle::kOk);
int ItemFailed(SharedState& state, WorkerHost& host, DeviceConnection* connection, const DeviceError& error,
               const std::string& subject, int row = -1, BoxStyle style = BoxStyle::kOk);

// The first record or resource of the stream that is too large for the
// handheld (one write carries at most 65536 bytes), or nothing.
std::optional<DeviceError> OversizedEntry(palm::DbFileStream& stream);

// Opens a database file to install: the stream, or null with *error (a
// desktop error, or what the reader found wrong with the file).
std::unique_ptr<palm::DbFileStream> OpenInstallFile(const std::string& path, DeviceError* error);

// What an InstallDatabase result of the file at `path` reports: nothing
// for a success, else the error, with an oversized entry named.
std::optional<DeviceError> InstallFailure(palm::DbFileStream& stream, int result, const std::string& path);

// Downloads the main-memory database `info` into the desktop file `path`,
// through a temporary file next to it, so that a failure leaves an earlier
// file of that name as it was. Nothing, or why it failed.
std::optional<DeviceError> DownloadToFile(DeviceConnection& connection, const palm::DbInfo& info,
                                          const std::filesystem::path& path,
                                          const plink::DatabaseSizes* known = nullptr);

// Reads the parts of `selection` (kMemoryRam, kMemoryRom) of the database
// list into rows, numbering them from 0; multiEntry asks for several
// entries per answer. False when the list ended with an error, and the rows
// are only a part of it.
bool ReadDatabaseParts(DeviceConnection& connection, int selection, bool multiEntry, RowList& rows);

// DlpReadStorageInfo (card 0) into the connection's storage.
void ReadStorage(DeviceConnection& connection);

// Installs the on-device helper application from the program's data folder
// (TallowVFSHelper.PRC), replacing an older or incomplete copy; a handheld
// that holds it whole in this version or a newer one keeps its copy (one
// find request). Results are ignored and nothing happens when the file is
// missing.
void InstallHelper(DeviceConnection& connection);

}  // namespace device
