// Workers on the databases in the handheld's main memory: the database list,
// delete, attribute changes, the user information write.

#include <string>
#include <vector>

#include "device/device_connection.h"
#include "device/worker_internal.h"
#include "device/workers.h"
#include "plink/dlp_requests.h"
#include "plink/open_guards.h"

namespace device {

// Common last step of the workers. The order matters: the notice comes while the worker still
// counts as running, the background mark is cleared before workerFinished is set, so code waiting
// for that event no longer finds the mark, and the message to the host goes last, when both are
// settled. A null connection drops only the notice; the end is still signalled and posted.
void FinishWorker(SharedState& state, WorkerHost& host, DeviceConnection* connection, int code, int flag,
                  bool notice, bool background) {
    if (notice && connection) ShowConnectionNotice(host, *connection);
    if (background) state.backgroundWorkerRunning.Reset();
    state.workerFinished.Set();
    host.PostWorkerDone(code, flag);
}

// Reads into a local first, so a failed request leaves the storage figures already held by the
// connection untouched.
void ReadStorage(DeviceConnection& connection) {
    palm::CardInfo info;
    if (plink::DlpReadStorageInfo(connection.Socket(), 0, info) >= 0) connection.storage = info;
}

// Appends to rows and never clears them. False means that a cancel or a failed request cut the
// reading short; the rows gathered until then stay in the list, which is why the callers keep an
// incomplete mark beside it.
bool ReadDatabaseParts(DeviceConnection& connection, int selection, bool multiEntry, RowList& rows) {
    struct Part {
        int bit;
        int flags;
    };
    const Part parts[] = {{kMemoryRam, plink::kDbListRam}, {kMemoryRom, plink::kDbListRom}};
    int sd = connection.Socket();
    // Counts across both parts, so row indexes run on without a gap: after 120 RAM databases the
    // first ROM row gets index 120. The request position, start, begins again at 0 for each part.
    int running = 0;
    bool firstPart = true;
    for (const Part& part : parts) {
        if (!(selection & part.bit)) continue;
        if (!firstPart && connection.Cancelled()) return false;
        firstPart = false;
        int flags = part.flags | (multiEntry ? plink::kDbListMultiple : 0);
        int start = 0;
        // A handheld that keeps saying "more" without moving on would make
        // this loop endless; indexes are 16 bits, so 65536 answers is the most
        // a real list needs.
        for (int answers = 0; answers < 65536; ++answers) {
            // A slow list may be cancelled between answers; the window
            // shows how far it has come.
            connection.itemDone = running;
            if (answers > 0 && connection.Cancelled()) return false;
            palm::DbInfo last;
            std::vector<palm::DbInfo> entries;
            int result =
                plink::DlpReadDatabaseList(sd, 0, flags, start, last, multiEntry ? &entries : nullptr);
            if (result < 0) {
                if (result == -palm::kDlpErrNotFound) break;  // the part is complete
                return false;                                 // the whole list ends here
            }
            // Without multiple entries the answer is the single database in last; wrapping it in
            // the vector lets the loop below serve both modes.
            if (!multiEntry) entries.assign(1, last);
            if (entries.empty()) break;
            for (const palm::DbInfo& info : entries) {
                RowItem row(info);
                row.index = running++;
                rows.push_back(std::move(row));
                if (multiEntry && info.more == 0) break;
            }
            if (last.more == 0) break;
            // The next request begins one past the last index received: after entries 0 to 19,
            // start becomes 20. An answer that does not get beyond start ends the part.
            int next = static_cast<int>(entries.back().index) + 1;
            if (next <= start) break;
            start = next;
        }
    }
    return true;
}

void ReadDatabaseListWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandDatabaseList);
    DeviceConnection* c = state.connection.load();
    if (c && c->IsOpen()) {
        bool multi = palm::RomVersionAtLeast(c->romVersion.load(), 3);
        state.databaseListIncomplete = !ReadDatabaseParts(*c, state.memorySelection, multi, state.resultList);
        ReadStorage(*c);
    }
    FinishWorker(state, host, c, WORKER_DBLIST, 0, true, false);
}

void ReadMissingListPartWorker(SharedState& state, WorkerHost& host) {
    DeviceConnection* c = state.connection.load();
    if (c && c->IsOpen()) {
        bool multi = palm::RomVersionAtLeast(c->romVersion.load(), 4);
        // The mark is only set here, never cleared: success with these parts says nothing about a
        // part that was cut short in an earlier read.
        if (!ReadDatabaseParts(*c, state.missingParts, multi, state.resultList))
            state.databaseListIncomplete = true;
    }
    FinishWorker(state, host, c, WORKER_DBLIST_APPEND, 0, true, false);
}

void DeleteDatabasesWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandDelete);
    DeviceConnection* c = state.connection.load();
    if (c && c->IsOpen()) {
        // The cursor is shared state of the connection, so it is rewound first. It advances in the
        // loop header, which means that the continue for a missing name still moves on to the next
        // item.
        c->items.Rewind();
        int count = c->items.Count();
        for (int i = 0; i < count && !c->Cancelled(); ++i, c->items.Advance()) {
            std::optional<std::string> name = c->items.Current();
            if (!name) continue;
            int result = plink::DlpDeleteDatabase(c->Socket(), 0, *name);
            if (result < 0) {
                ItemFailed(state, host, c, result, *name);
            } else {
                // Only a successful delete leaves a removal marker in the results; a failed one is
                // reported through ItemFailed and the loop goes on with the next name.
                state.resultList.push_back(RowItem::RemovalMarker(*name));
                ItemDone(state, -1, *name);
            }
        }
        // Runs after a cancel too, since databases deleted before it have already changed the free
        // memory.
        ReadStorage(*c);
    }
    FinishWorker(state, host, c, WORKER_REMOVE, 0, true, false);
}

void ChangeAttributesWorker(SharedState& state, WorkerHost& host) {
    DeviceConnection* c = state.connection.load();
    if (c && c->IsOpen()) {
        int sd = c->Socket();
        for (const RowItem& row : state.resultList) {
            if (c->Cancelled()) break;
            std::string name = row.info.Name();
            plink::OpenDatabase db;
            // The attributes are set through the open handle, so write access is needed. A
            // database that cannot be opened is skipped and the remaining rows still get their
            // turn.
            if (db.Open(sd, 0, plink::kDbModeReadWrite, name) < 0) {
                ItemSkipped(state, row.index, name);
                continue;
            }
            // Only the attributes change: no type, creator, version or dates.
            palm::DbInfo change = row.info;
            change.type = 0;
            change.creator = 0;
            change.version = 0xFFFF;
            change.created = 0;
            change.modified = 0;
            change.backedUp = 0;
            int result = plink::DlpSetDatabaseInfo(sd, db.Handle(), "", change);
            if (result < 0) {
                ItemFailed(state, host, c, result, name, row.index);
            } else {
                RowItem changed = row;
                changed.detailsLoaded = true;
                // ItemDone has to come before the move below, which leaves the row's contents
                // unspecified. The row goes into changedRows because appending to resultList, the
                // list being walked, could invalidate the loop.
                ItemDone(state, row.index, name, changed);
                state.changedRows.push_back(std::move(changed));
            }
        }
    }
    FinishWorker(state, host, c, WORKER_ATTRIBUTES, 0, true, true);
}

void WriteUserInfoWorker(SharedState& state, WorkerHost& host) {
    DeviceConnection* c = state.connection.load();
    if (c && c->IsOpen()) plink::DlpWriteUserInfo(c->Socket(), state.userInfo);  // result not reported
    FinishWorker(state, host, c, WORKER_GENERAL, 0, true, true);
}

}  // namespace device
