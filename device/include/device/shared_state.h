#pragma once
// The state that the document and its workers share. The document owns one
// SharedState and one DeviceConnection; before it starts a worker it fills
// the connection's work lists and the fields that worker reads, then starts
// the worker thread with (SharedState&, WorkerHost&). While a worker runs:
//   - it reads everything set up before its start;
//   - it writes only the result, details, changed-rows and outcome lists, the volume
//     table entries of its volume, the identification fields (identify
//     only), the connection's counters and the events;
//   - the document reads those lists only after the worker's WM_WORKER_DONE.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "device/item_outcome.h"
#include "device/row_item.h"
#include "palmdata/palm_types.h"
#include "platform/event.h"

namespace device {

class DeviceConnection;

// Memory selection bits: bit 1 = RAM databases, bit 0 = ROM databases.
inline constexpr int kMemoryRom = 0x1;
inline constexpr int kMemoryRam = 0x2;

inline constexpr int kVolumeSlots = 8;

// One mounted card volume (filled by the card workers).
struct VolumeEntry {
    std::uint32_t usedBytes = 0;
    std::uint32_t totalBytes = 0;
    palm::VolumeInfo info{};
    std::string label;  // at most 255 characters
};

struct SharedState {
    // The connection that workers use: the document's connection, or null
    // when there is none. Set and cleared by the user-interface thread.
    std::atomic<DeviceConnection*> connection{nullptr};

    // Bit set of the memory parts in the rows (kMemoryRam | kMemoryRom).
    int memoryPartsInList = 0;
    // Input of the database-list worker: the application's memory selection.
    int memorySelection = kMemoryRam | kMemoryRom;
    // Input of the missing-part worker: the parts not yet in the list.
    int missingParts = 0;

    // Volume table: entries, references (0 = no volume), current index
    // (0-7; -1 = read the table again).
    std::array<VolumeEntry, kVolumeSlots> volumes{};
    std::array<std::uint16_t, kVolumeSlots> volumeRefs{};
    int currentVolume = -1;
    // Whether the last read of the volume table ended with an error: the
    // table may lack cards or their labels.
    bool volumeTableIncomplete = false;
    // Whether the last walk of a card's folder tree for a backup could not
    // read it whole (see ListCardRecursive).
    bool cardTreeIncomplete = false;
    // Whether the last database list ended with an error before its end.
    bool databaseListIncomplete = false;

    std::string workerCardFolder;  // the card folder a card worker works in
    std::string targetFolder;      // desktop or card folder written to, or the icon folder

    // Identification (IdentifyHandheld fills these).
    palm::SysInfo sysInfo{};
    palm::UserInfo userInfo{};
    std::uint32_t companyId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t halId = 0;
    std::int32_t countryCode = -1;   // -1 = not reported
    std::int32_t languageCode = -1;  // -1 = not reported
    bool cardsSupported = false;
    std::string deviceDescription;  // key=value lines for the conversion modules

    RowList resultList;        // worker output rows; input rows of an attribute change
    RowList detailsList;       // row copies whose details the details worker reads
    RowList changedRows;       // rows whose attributes or names a worker changed
    RowList downloadSnapshot;  // copy of the rows with their indexes for a download
    RowList dbListCache;       // database rows saved when the card view was entered
    OutcomeList outcomes;      // one per item the worker took up, in order (the runner clears it)

    // Auto-reset events, initially not signalled.
    platform::AutoResetEvent workerFinished;           // set by every worker before it posts
    platform::AutoResetEvent backgroundWorkerRunning;  // set when a background command starts
    platform::AutoResetEvent stopWaiting;              // stops the wait-for-handheld thread
};

}  // namespace device
