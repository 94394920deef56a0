// The table of requests and handlers, and the session state the handlers
// share.

#include "handlers.h"

#include <array>
#include <cstdio>

#include "../internal.h"

namespace sim::dlp {

namespace {

// Limit on open handles per session. It stays far below the number of values a one-byte handle can
// take, so Open can find a free one.
constexpr int kMaxOpen = 16;

// Fills the same table field as CallApplicationIsSlow, for requests where the outcome does not
// depend on the arguments.
bool Always(const Args&) {
    return true;
}

// Pairs a request with its entry so the list can be written in any order; BuildTable puts each
// entry at its request number.
struct Row {
    Request request;
    HandlerEntry entry;
};

// Every request the handheld knows. Card requests without an entry of
// their own in the card range (0x52, 0x53) go to the card service too,
// which answers them as not implemented.
constexpr Row kRows[] = {
    {Request::ReadUserInfo, {ReadUserInfo}},
    {Request::WriteUserInfo, {WriteUserInfo}},
    {Request::ReadSystemInfo, {ReadSystemInfo}},
    {Request::GetSysDateTime, {GetSysDateTime}},
    {Request::SetSysDateTime, {SetSysDateTime}},
    {Request::ReadStorageInfo, {ReadStorageInfo}},
    {Request::ReadDatabaseList, {ReadDatabaseList}},
    {Request::OpenDatabase, {OpenDatabase}},
    {Request::CreateDatabase, {CreateDatabase}},
    {Request::CloseDatabase, {CloseDatabase}},
    {Request::DeleteDatabase, {DeleteDatabase}},
    {Request::ReadAppInfoBlock, {ReadInfoBlock}},
    {Request::WriteAppInfoBlock, {WriteInfoBlock}},
    {Request::ReadSortInfoBlock, {ReadInfoBlock}},
    {Request::WriteSortInfoBlock, {WriteInfoBlock}},
    {Request::ReadRecord, {ReadRecord}},
    {Request::WriteRecord, {WriteRecord}},
    {Request::DeleteRecord, {DeleteRecord}},
    {Request::ReadResource, {ReadResource}},
    {Request::WriteResource, {WriteResource}},
    {Request::DeleteResource, {DeleteResource}},
    {Request::CleanUpDatabase, {CleanUpDatabase}},
    {Request::TidyDatabase, {TidyDatabase}},
    {Request::CallApplication, {CallApplication, nullptr, nullptr, CallApplicationIsSlow}},
    {Request::ResetSystem, {ResetSystem}},
    {Request::AddSyncLogEntry, {AddSyncLogEntry}},
    {Request::ReadOpenDatabaseInfo, {ReadOpenDatabaseInfo}},
    {Request::RemoteCall, {nullptr, nullptr, RemoteCall}},
    {Request::BeginOperation, {BeginOperation}},
    {Request::EndConnection, {EndConnection, nullptr, nullptr, nullptr, true}},
    {Request::ReadAppPreference, {ReadAppPreference}},
    {Request::WriteAppPreference, {WriteAppPreference}},
    {Request::ReadFeature, {ReadFeature}},
    {Request::FindDatabase, {FindDatabase}},
    {Request::SetDatabaseInfo, {SetDatabaseInfo}},
    {Request::CardImportDatabase, {CardRequest, nullptr, nullptr, Always}},
    {Request::CardExportDatabase, {CardRequest, nullptr, nullptr, Always}},
    {Request::CardFileCreate, {CardRequest}},
    {Request::CardFileOpen, {CardRequest}},
    {Request::CardFileClose, {CardRequest}},
    {Request::CardFileWrite, {CardRequest, CardFileTransfer}},
    {Request::CardFileRead, {CardRequest, CardFileTransfer}},
    {Request::CardFileDelete, {CardRequest}},
    {Request::CardFileRename, {CardRequest}},
    {Request::CardFileEof, {CardRequest}},
    {Request::CardFileTell, {CardRequest}},
    {Request::CardFileGetAttributes, {CardRequest}},
    {Request::CardFileSetAttributes, {CardRequest}},
    {Request::CardFileGetDate, {CardRequest}},
    {Request::CardFileSetDate, {CardRequest}},
    {Request::CardFolderCreate, {CardRequest}},
    {Request::CardFolderEnumerate, {CardRequest}},
    {Request(0x52), {CardRequest}},
    {Request(0x53), {CardRequest}},
    {Request::CardVolumeFormat, {CardRequest, nullptr, nullptr, Always}},
    {Request::CardVolumeEnumerate, {CardRequest}},
    {Request::CardVolumeInfo, {CardRequest}},
    {Request::CardVolumeGetLabel, {CardRequest}},
    {Request::CardVolumeSetLabel, {CardRequest}},
    {Request::CardVolumeSize, {CardRequest}},
    {Request::CardFileSeek, {CardRequest}},
    {Request::CardFileResize, {CardRequest}},
    {Request::CardFileSize, {CardRequest}},
};

// Runs at compile time. Numbers without a row keep an entry of null pointers, which FindHandler
// takes as unknown, and if a request had two rows the later one would win.
constexpr std::array<HandlerEntry, 256> BuildTable() {
    std::array<HandlerEntry, 256> table{};
    for (const Row& row : kRows) table[std::size_t(row.request)] = row.entry;
    return table;
}

// With 256 entries, any command byte is a valid index and needs no range check.
constexpr std::array<HandlerEntry, 256> kTable = BuildTable();

}  // namespace

// Gives the name of a request for display. A number missing from the request list is spelled in
// hex, so 0x0A would become Command0x0A.
std::string RequestText(std::uint8_t command) {
    switch (Request(command)) {
#define SIM_DLP_REQUEST_NAME(name, number) \
    case Request::name:                    \
        return #name;
        // Expands to one case per listed request, so a request added to the list gets its name
        // here without further work.
        SIM_DLP_REQUESTS(SIM_DLP_REQUEST_NAME)
#undef SIM_DLP_REQUEST_NAME
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "Command0x%02X", command);
    return buf;
}

// A request is known if any one of the three ways of answering is set; RemoteCall, for example,
// has only the raw one. The pointer leads into the constant table and stays valid.
const HandlerEntry* FindHandler(std::uint8_t command) {
    const HandlerEntry& e = kTable[command];
    return e.handler || e.exchange || e.raw ? &e : nullptr;
}

// Keeps an error that was set earlier and hands ok back, so a handler can test and leave in one
// statement.
bool FirstArg::Need(Reply& reply, bool ok) {
    if (!ok && reply.error == 0) reply.error = palm::kDlpErrArgumentSize;
    return ok;
}

// A static buffer, so a reference to it stays good after the call and for the whole run.
const Bytes& FirstArg::NoData() {
    static const Bytes kNoData;
    return kNoData;
}

// Guards requests that DLP 1.0 does not have: it sets the error itself, and the caller only needs
// to return the reply when this is false.
bool Dlp11(const Profile& p, Reply& reply) {
    if (p.IsDlp10()) reply.error = palm::kDlpErrIllegalRequest;
    return !p.IsDlp10();
}

Bytes DlpDate(palm::PalmTime t) {
    // Sized in advance, because the conversion writes its 8 bytes through a plain pointer.
    Bytes d(8);
    PalmTimeToDlpDate(t, d.data());
    return d;
}

// Applies only when a database name and a nonzero error are both configured, and the name must
// match exactly. On true the reply already holds the error.
bool Session::FaultedName(const std::string& name, Reply& reply) const {
    const Faults& f = options.faults;
    if (f.errorDatabase.empty() || f.databaseError == 0 || name != f.errorDatabase) return false;
    reply.error = f.databaseError;
    return true;
}

// Turns a handle into its database, or sets the error and returns null. The handle goes into the
// detail first, so failed requests show it too. The pointer leads into the handheld's list of
// databases and should not be kept across changes to that list.
Database* Session::ByHandle(State& s, std::uint8_t handle, Reply& reply, bool write) {
    reply.detail += " handle=" + std::to_string(handle);
    auto it = open.find(handle);
    if (it == open.end()) {
        reply.error = palm::kDlpErrParameter;
        return nullptr;
    }
    if (FaultedName(it->second.name, reply)) return nullptr;
    // Looked up by name each time, since adding or erasing databases can move them in memory.
    Database* db = s.FindDatabase(it->second.name);
    if (!db) {
        reply.error = palm::kDlpErrNotFound;
        return nullptr;
    }
    if (write) {
        if (db->inRom) {
            reply.error = palm::kDlpErrReadOnly;
            return nullptr;
        }
        if (!(it->second.mode & kModeWrite)) {
            reply.error = palm::kDlpErrReadOnly;
            return nullptr;
        }
        // Two separate marks: this one lasts until Close, which then updates the header, while the
        // other reports a change for this request alone.
        it->second.modified = true;
        reply.changed = true;
    }
    return db;
}

// Takes the next number that is neither 0 nor in use. The search goes on from the last handle
// given out, so after 5 is closed the next open tries 6 first and an old handle is not reused at
// once. Callers must check Full beforehand.
std::uint8_t Session::Open(const std::string& name, std::uint8_t mode, bool modified) {
    while (open.count(nextHandle_) || nextHandle_ == 0) ++nextHandle_;
    const std::uint8_t handle = nextHandle_++;
    open[handle] = {name, mode, modified};
    return handle;
}

// Drops a handle and ignores an unknown one. The modification number goes up once per close,
// however many writes were made through the handle.
void Session::Close(State& s, std::uint8_t handle) {
    auto it = open.find(handle);
    if (it == open.end()) return;
    if (it->second.modified) {
        // The database may be gone by now; the handle is then removed without updating anything.
        if (Database* db = s.FindDatabase(it->second.name)) {
            ++db->modificationNumber;
            db->modified = Handheld::Now();
        }
    }
    open.erase(it);
}

// Starts from the first entry each round, because Close erases the one it is given and an iterator
// to it would no longer be valid.
void Session::CloseAll(State& s) {
    while (!open.empty()) Close(s, open.begin()->first);
}

// Must be asked before each Open, as the limit is enforced nowhere else in the session.
bool Session::Full() const {
    return open.size() >= kMaxOpen;
}

}  // namespace sim::dlp
