#pragma once
// Pieces the workers of this library share (not for hosts).

#include "device/shared_state.h"
#include "device/worker_host.h"

namespace device {

// The end of every worker: the connection notice (when `notice`), the reset
// of the background event (when `background`), the worker-finished event,
// then WM_WORKER_DONE (code, flag).
void FinishWorker(SharedState& state, WorkerHost& host, DeviceConnection* connection, int code, int flag,
                  bool notice, bool background);

// DlpReadStorageInfo (card 0) into the connection's storage.
void ReadStorage(DeviceConnection& connection);

// Installs the on-device helper application from the program's data folder
// (TallowVFSHelper.PRC), replacing an old copy; results are ignored and
// nothing happens when the file is missing.
void InstallHelper(DeviceConnection& connection);

}  // namespace device
