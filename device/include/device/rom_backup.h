#pragma once
// Saving the handheld's ROM into a file, through the on-device helper
// application (actions 240 and 241).

#include <cstdint>
#include <cstdio>
#include <string>

#include "device/shared_state.h"
#include "device/worker_host.h"

namespace device {

class DeviceConnection;

// "OS%d-%d-%d.ROM" from the major version (the top two 4-bit digits read
// as decimal), minor version and fix level of romVersion: 0x04100000 gives
// "OS4-1-0.ROM".
std::string RomFileName(std::uint32_t romVersion);

// Writes the ROM from its start address to `file`, in blocks of at most
// 32768 bytes. 1 on success, -1 on failure or cancel. An OS 3.0 handheld
// whose helper reports a 1 MB ROM is read as 2 MB. A helper that keeps
// answering with no bytes fails the dump after a few tries instead of
// asking without end.
int DumpRom(DeviceConnection& connection, std::FILE* file);

// Command 5: items = one desktop file path. Installs the helper when the
// connection is not in helper mode, dumps the ROM into the file (through a
// temporary file: a failed or cancelled dump leaves no file and keeps a
// file of that name that was there before; a file that cannot be created
// is reported as "Cannot Open" with its path). Posts WORKER_ROM, 0.
void RomBackupWorker(SharedState& state, WorkerHost& host);

}  // namespace device
