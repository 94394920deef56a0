#pragma once
// Pieces the workers of this library share (not for hosts).

#include <optional>
#include <string>

#include "device/shared_state.h"
#include "device/worker_host.h"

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
void ItemSkipped(SharedState& state, int row, std::string subject);
int ItemFailed(SharedState& state, WorkerHost& host, DeviceConnection* connection, int code,
               const std::string& subject, int row = -1, BoxStyle style = BoxStyle::kOk);

// DlpReadStorageInfo (card 0) into the connection's storage.
void ReadStorage(DeviceConnection& connection);

// Installs the on-device helper application from the program's data folder
// (TallowVFSHelper.PRC), replacing an old copy; results are ignored and
// nothing happens when the file is missing.
void InstallHelper(DeviceConnection& connection);

}  // namespace device
