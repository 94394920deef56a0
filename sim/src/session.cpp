// One HotSync session of the virtual handheld: the connection start (CMP
// wake-up or the network hello), then DLP requests answered until the
// desktop ends the connection.

#include <palmdata/strings.h>
#include <sim/testing.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "cards.h"
#include "internal.h"
#include "transport.h"
#include "wire.h"

namespace sim {

namespace {

using palm::FourCharCode;
using std::chrono::milliseconds;

// DLP commands the handheld serves, with the names its log uses.
struct CommandName {
    std::uint8_t command;
    const char* name;
};
constexpr CommandName kCommands[] = {
    {0x10, "ReadUserInfo"},        {0x11, "WriteUserInfo"},         {0x12, "ReadSystemInfo"},
    {0x13, "GetSysDateTime"},      {0x14, "SetSysDateTime"},        {0x15, "ReadStorageInfo"},
    {0x16, "ReadDatabaseList"},    {0x17, "OpenDatabase"},          {0x18, "CreateDatabase"},
    {0x19, "CloseDatabase"},       {0x1A, "DeleteDatabase"},        {0x1B, "ReadAppInfoBlock"},
    {0x1C, "WriteAppInfoBlock"},   {0x1D, "ReadSortInfoBlock"},     {0x1E, "WriteSortInfoBlock"},
    {0x20, "ReadRecord"},          {0x21, "WriteRecord"},           {0x22, "DeleteRecord"},
    {0x23, "ReadResource"},        {0x24, "WriteResource"},         {0x25, "DeleteResource"},
    {0x26, "CleanUpDatabase"},     {0x27, "TidyDatabase"},          {0x28, "CallApplication"},
    {0x29, "ResetSystem"},         {0x2A, "AddSyncLogEntry"},       {0x2B, "ReadOpenDatabaseInfo"},
    {0x2D, "RemoteCall"},          {0x2E, "BeginOperation"},        {0x2F, "EndConnection"},
    {0x34, "ReadAppPreference"},   {0x35, "WriteAppPreference"},    {0x38, "ReadFeature"},
    {0x39, "FindDatabase"},        {0x3A, "SetDatabaseInfo"},       {0x41, "CardImportDatabase"},
    {0x42, "CardExportDatabase"},  {0x43, "CardFileCreate"},        {0x44, "CardFileOpen"},
    {0x45, "CardFileClose"},       {0x46, "CardFileWrite"},         {0x47, "CardFileRead"},
    {0x48, "CardFileDelete"},      {0x49, "CardFileRename"},        {0x4A, "CardFileEof"},
    {0x4B, "CardFileTell"},        {0x4C, "CardFileGetAttributes"}, {0x4D, "CardFileSetAttributes"},
    {0x4E, "CardFileGetDate"},     {0x4F, "CardFileSetDate"},       {0x50, "CardFolderCreate"},
    {0x51, "CardFolderEnumerate"}, {0x54, "CardVolumeFormat"},      {0x55, "CardVolumeEnumerate"},
    {0x56, "CardVolumeInfo"},      {0x57, "CardVolumeGetLabel"},    {0x58, "CardVolumeSetLabel"},
    {0x59, "CardVolumeSize"},      {0x5A, "CardFileSeek"},          {0x5B, "CardFileResize"},
    {0x5C, "CardFileSize"},
};

std::string CommandText(std::uint8_t command) {
    for (const auto& c : kCommands)
        if (c.command == command) return c.name;
    char buf[24];
    std::snprintf(buf, sizeof buf, "Command0x%02X", command);
    return buf;
}

std::string Hex(std::uint32_t v, int width = 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", width, v);
    return buf;
}

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

std::string Code(FourCharCode c) {
    std::string s = palm::FourCharToText(c);
    return "'" + s + "'";
}

struct Arg {
    std::uint8_t id;
    Bytes data;
};

// Answer argument: short below 256 bytes, medium below 65536, else long.
void PutArg(Bytes& out, std::uint8_t id, const Bytes& data) {
    Writer w(out);
    if (data.size() < 256) {
        w.U8(id).U8(std::uint32_t(data.size()));
    } else if (data.size() < 65536) {
        w.U8(id | 0x80).U8(0).U16(std::uint32_t(data.size()));
    } else {
        w.U8(id | 0xC0).U8(0).U32(std::uint32_t(data.size()));
    }
    w.Bytes(data);
}

Bytes BuildAnswer(std::uint8_t command, int error, const std::vector<Arg>& args) {
    Bytes out;
    Writer w(out);
    w.U8(command | 0x80).U8(std::uint32_t(args.size())).U16(std::uint32_t(error));
    for (const auto& a : args) PutArg(out, a.id, a.data);
    return out;
}

// Request arguments: short (id, 8-bit length), medium (id|0x80, 0,
// 16-bit length), long (id|0x40, 0, 32-bit length).
bool ParseArgs(const Bytes& request, std::vector<Arg>& args) {
    Reader r(request);
    r.U8();
    const unsigned count = r.U8();
    for (unsigned i = 0; i < count && r.Ok(); ++i) {
        const std::uint8_t b = r.U8();
        std::size_t length;
        if (b & 0x80) {
            r.U8();
            length = r.U16();
        } else if (b & 0x40) {
            r.U8();
            length = r.U32();
        } else {
            length = r.U8();
        }
        if (!r.Need(length)) return false;
        args.push_back({std::uint8_t(b & 0x3F), r.Bytes(length)});
    }
    return r.Ok();
}

std::string ErrorText(int error, bool card) {
    if (error == 0) return "0";
    const int id = palm::DlpErrorStringId(card ? -(palm::kCardFileErrorBase + error) : -error);
    std::string text = id ? palm::LoadString(id, palm::Language::English) : std::string();
    return std::to_string(error) + (text.empty() ? "" : " " + text);
}

struct OpenDb {
    std::string name;
    std::uint8_t mode = 0;
    bool modified = false;
};

constexpr int kMaxOpen = 16;
constexpr std::uint8_t kModeRead = 0x80;
constexpr std::uint8_t kModeWrite = 0x40;
constexpr std::uint8_t kModeExclusive = 0x20;
constexpr std::size_t kMaxListEntries = 24;
constexpr std::uint32_t kFtrNotFound = 0x0C01;

class DlpServer {
  public:
    DlpServer(Handheld& hh, Simulator::Shared& shared, Transport& transport)
        : hh_(hh), shared_(shared), transport_(transport), options_(shared.options) {}

    // Serves one request; false when the session ends (end set).
    bool Serve(const Bytes& request, SessionEnd& end);

  private:
    struct Reply {
        int error = 0;
        std::vector<Arg> args;
        std::string detail;
        bool changed = false;
        bool card = false;  // error is a card error number
    };

    Reply Dispatch(State& s, std::uint8_t command, const std::vector<Arg>& args);
    Bytes RemoteCall(State& s, const Bytes& request, std::string& detail);
    Reply CallApplication(State& s, const std::vector<Arg>& args);
    bool HelperCall(State& s, std::uint16_t action, const Bytes& data, std::uint32_t& result, Bytes& answer,
                    std::string& detail, bool& changed);

    // Open-database helpers.
    Database* ByHandle(State& s, std::uint8_t handle, Reply& reply, bool write);
    void CloseHandle(State& s, std::uint8_t handle);
    bool FaultedName(const std::string& name, Reply& reply) const;

    Bytes ListEntry(const State& s, const Database& db, std::size_t index) const;

    Handheld& hh_;
    Simulator::Shared& shared_;
    Transport& transport_;
    const SessionOptions& options_;
    std::map<std::uint8_t, OpenDb> open_;
    std::uint8_t nextHandle_ = 1;
    CardService cards_;
    int requestNumber_ = 0;
};

bool DlpServer::FaultedName(const std::string& name, Reply& reply) const {
    const Faults& f = options_.faults;
    if (f.errorDatabase.empty() || f.databaseError == 0 || name != f.errorDatabase) return false;
    reply.error = f.databaseError;
    return true;
}

Database* DlpServer::ByHandle(State& s, std::uint8_t handle, Reply& reply, bool write) {
    reply.detail += " handle=" + std::to_string(handle);
    auto it = open_.find(handle);
    if (it == open_.end()) {
        reply.error = palm::kDlpErrParameter;
        return nullptr;
    }
    if (FaultedName(it->second.name, reply)) return nullptr;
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
        it->second.modified = true;
        reply.changed = true;
    }
    return db;
}

void DlpServer::CloseHandle(State& s, std::uint8_t handle) {
    auto it = open_.find(handle);
    if (it == open_.end()) return;
    if (it->second.modified) {
        if (Database* db = s.FindDatabase(it->second.name)) {
            ++db->modificationNumber;
            db->modified = Handheld::Now();
        }
    }
    open_.erase(it);
}

Bytes DlpServer::ListEntry(const State& s, const Database& db, std::size_t index) const {
    Bytes e;
    Writer w(e);
    std::uint8_t misc = db.miscFlags;
    if (s.profile.dlpVersion >= 0x0102 && !db.inRom) misc |= 0x80;  // RAM-based
    if (s.profile.IsDlp10()) misc = 0;
    // A database a program on the handheld holds open shows the open bit.
    const std::uint16_t attributes = std::uint16_t(db.attributes | (db.openOnDevice ? palm::kDbAttrOpen : 0));
    w.U8(0).U8(misc).U16(attributes).U32(db.type).U32(db.creator).U16(db.version);
    w.U32(db.modificationNumber);
    std::uint8_t d[8];
    PalmTimeToDlpDate(db.created, d);
    w.Bytes(d, 8);
    PalmTimeToDlpDate(db.modified, d);
    w.Bytes(d, 8);
    PalmTimeToDlpDate(db.backedUp, d);
    w.Bytes(d, 8);
    w.U16(std::uint32_t(index));
    std::string name = db.name.substr(0, 31);
    w.CString(name);
    w.PadEven();
    e[0] = std::uint8_t(e.size());
    return e;
}

DlpServer::Reply DlpServer::Dispatch(State& s, std::uint8_t command, const std::vector<Arg>& args) {
    Reply reply;
    const Profile& p = s.profile;
    const Arg* a0 = args.empty() ? nullptr : &args[0];
    static const Bytes kNoData;  // both branches lvalues: the reader must not see a temporary
    Reader r(a0 ? a0->data : kNoData);
    auto need = [&](bool ok) {
        if (!ok && reply.error == 0) reply.error = palm::kDlpErrArgumentSize;
        return ok;
    };
    auto date = [](palm::PalmTime t) {
        Bytes d(8);
        PalmTimeToDlpDate(t, d.data());
        return d;
    };
    auto dlp11 = [&]() {
        if (p.IsDlp10()) reply.error = palm::kDlpErrIllegalRequest;
        return !p.IsDlp10();
    };

    switch (command) {
        case 0x10: {  // ReadUserInfo
            Bytes out;
            Writer w(out);
            const std::string name = s.user.UserName();
            w.U32(s.user.userId).U32(s.user.viewerId).U32(s.user.lastSyncPc);
            w.Bytes(date(s.userLastGoodSync)).Bytes(date(s.userLastSync));
            w.U8(std::uint32_t(name.size() + 1)).U8(s.user.passwordLength);
            w.CString(name).Bytes(s.user.password, s.user.passwordLength);
            reply.args.push_back({0x20, out});
            break;
        }
        case 0x11: {  // WriteUserInfo
            if (!need(a0 && r.Left() >= 22)) break;
            const std::uint32_t userId = r.U32(), viewerId = r.U32(), pc = r.U32();
            const Bytes d = r.Bytes(8);
            const std::uint8_t flags = r.U8();
            const std::uint8_t nameLength = r.U8();
            Bytes nameBytes = r.Bytes(std::min<std::size_t>(nameLength, r.Left()));
            std::string name(nameBytes.begin(), std::find(nameBytes.begin(), nameBytes.end(), 0));
            if (flags & 0x80) s.user.userId = userId;
            if (flags & 0x40) s.user.lastSyncPc = pc;
            if (flags & 0x20) s.userLastSync = DlpDateToPalmTime(d.data());
            if (flags & 0x10) s.user.SetUserName(name.substr(0, 40));
            if (flags & 0x08) s.user.viewerId = viewerId;
            reply.detail = " name=" + Quote(name) + " flags=" + Hex(flags, 2);
            reply.changed = true;
            break;
        }
        case 0x12: {  // ReadSystemInfo
            Bytes out;
            Writer w(out);
            w.U32(p.romVersion).U32(p.locale).U8(0).U8(std::uint32_t(p.productId.size()));
            w.Bytes(p.productId.data(), p.productId.size());
            reply.args.push_back({0x20, out});
            break;
        }
        case 0x13: {  // GetSysDateTime
            reply.args.push_back({0x20, date(Handheld::Now())});
            break;
        }
        case 0x14:  // SetSysDateTime: the handheld keeps the host's clock
            break;
        case 0x15: {  // ReadStorageInfo
            if (!need(a0 && r.Left() >= 1)) break;
            const unsigned card = r.U8();
            reply.detail = " card=" + std::to_string(card);
            if (card != 0) {
                reply.error = palm::kDlpErrNotFound;
                break;
            }
            Bytes entry;
            Writer e(entry);
            e.U8(0).U8(0).U16(1).Bytes(date(0xB6E74480));  // card 0, version 1, made 2001-02-01
            e.U32(p.romSize).U32(p.ramSize).U32(s.FreeRam());
            e.U8(std::uint32_t(p.cardName.size())).U8(std::uint32_t(p.manufacturer.size()));
            e.Bytes(p.cardName.data(), p.cardName.size()).Bytes(p.manufacturer.data(), p.manufacturer.size());
            e.PadEven();
            entry[0] = std::uint8_t(entry.size());
            Bytes out;
            Writer w(out);
            w.U8(0).U8(0).U8(0).U8(1).Bytes(entry);
            reply.args.push_back({0x20, out});
            break;
        }
        case 0x16: {  // ReadDatabaseList
            if (!need(a0 && r.Left() >= 4)) break;
            const std::uint8_t flags = r.U8();
            const unsigned card = r.U8();
            const unsigned start = r.U16();
            reply.detail = " card=" + std::to_string(card) + " flags=" + Hex(flags, 2) +
                           " start=" + std::to_string(start);
            if (card != 0) {
                reply.error = palm::kDlpErrNotFound;
                break;
            }
            const bool ram = flags & 0x80, rom = flags & 0x40;
            const std::size_t limit = (p.multiEntryList && (flags & 0x20)) ? kMaxListEntries : 1;
            std::vector<std::size_t> hits;
            bool more = false;
            for (std::size_t i = start; i < s.databases.size(); ++i) {
                const Database& db = s.databases[i];
                if (!((db.inRom && rom) || (!db.inRom && ram))) continue;
                if (hits.size() == limit) {
                    more = true;
                    break;
                }
                hits.push_back(i);
            }
            if (hits.empty()) {
                reply.error = palm::kDlpErrNotFound;
                break;
            }
            Bytes out;
            Writer w(out);
            w.U16(std::uint32_t(hits.back())).U8(more ? 1 : 0).U8(std::uint32_t(hits.size()));
            for (std::size_t i : hits) w.Bytes(ListEntry(s, s.databases[i], i));
            reply.detail += " entries=" + std::to_string(hits.size());
            reply.args.push_back({0x20, out});
            break;
        }
        case 0x17: {  // OpenDatabase
            if (!need(a0 && r.Left() >= 3)) break;
            const unsigned card = r.U8();
            const std::uint8_t mode = r.U8();
            const std::string name = r.CString();
            reply.detail = " card=" + std::to_string(card) + " mode=" + Hex(mode, 2) + " name=" + Quote(name);
            if (!need(r.Ok())) break;
            if (FaultedName(name, reply)) break;
            Database* db = card == 0 ? s.FindDatabase(name) : nullptr;
            if (!db) {
                reply.error = palm::kDlpErrNotFound;
                break;
            }
            const bool wantsWrite = mode & (kModeWrite | kModeExclusive);
            if (wantsWrite && db->inRom) {
                reply.error = palm::kDlpErrReadOnly;
                break;
            }
            bool conflict = db->openOnDevice && wantsWrite;
            for (const auto& [h, o] : open_)
                if (o.name == db->name && (wantsWrite || (o.mode & (kModeWrite | kModeExclusive))))
                    conflict = true;
            if (conflict) {
                reply.error = palm::kDlpErrAlreadyOpen;
                break;
            }
            if (open_.size() >= kMaxOpen) {
                reply.error = palm::kDlpErrTooManyOpen;
                break;
            }
            while (open_.count(nextHandle_) || nextHandle_ == 0) ++nextHandle_;
            const std::uint8_t handle = nextHandle_++;
            open_[handle] = {db->name, mode, false};
            reply.detail += " handle=" + std::to_string(handle);
            reply.args.push_back({0x20, {handle}});
            break;
        }
        case 0x18: {  // CreateDatabase
            if (!need(a0 && r.Left() >= 15)) break;
            Database db;
            db.creator = r.U32();
            db.type = r.U32();
            const unsigned card = r.U8();
            r.U8();
            db.attributes = r.U16();
            db.version = r.U16();
            db.name = r.CString();
            reply.detail = " name=" + Quote(db.name) + " type=" + Code(db.type) +
                           " creator=" + Code(db.creator) + " attributes=" + Hex(db.attributes, 4);
            if (!need(r.Ok())) break;
            if (FaultedName(db.name, reply)) break;
            if (card != 0 || db.name.empty() || db.name.size() > 31) {
                reply.error = palm::kDlpErrParameter;
                break;
            }
            if (s.FindDatabase(db.name)) {
                reply.error = palm::kDlpErrAlreadyExists;
                break;
            }
            if (s.FreeRam() < 256) {
                reply.error = palm::kDlpErrMemory;
                break;
            }
            if (open_.size() >= kMaxOpen) {
                reply.error = palm::kDlpErrTooManyOpen;
                break;
            }
            db.attributes &= std::uint16_t(~palm::kDbAttrOpen);
            db.created = db.modified = Handheld::Now();
            const std::string name = db.name;
            s.AddDatabase(std::move(db));
            while (open_.count(nextHandle_) || nextHandle_ == 0) ++nextHandle_;
            const std::uint8_t handle = nextHandle_++;
            open_[handle] = {name, kModeRead | kModeWrite, true};
            reply.detail += " handle=" + std::to_string(handle);
            reply.args.push_back({0x20, {handle}});
            reply.changed = true;
            break;
        }
        case 0x19: {  // CloseDatabase / CloseAllDatabases
            if (!a0 || a0->id == 0x21) {
                reply.detail = " all";
                while (!open_.empty()) CloseHandle(s, open_.begin()->first);
                reply.changed = true;
                break;
            }
            if (!need(r.Left() >= 1)) break;
            const std::uint8_t handle = r.U8();
            reply.detail = " handle=" + std::to_string(handle);
            if (!open_.count(handle)) {
                reply.error = palm::kDlpErrParameter;
                break;
            }
            reply.changed = open_[handle].modified;
            CloseHandle(s, handle);
            break;
        }
        case 0x1A: {  // DeleteDatabase
            if (!need(a0 && r.Left() >= 3)) break;
            const unsigned card = r.U8();
            r.U8();
            const std::string name = r.CString();
            reply.detail = " card=" + std::to_string(card) + " name=" + Quote(name);
            if (!need(r.Ok())) break;
            if (FaultedName(name, reply)) break;
            Database* db = card == 0 ? s.FindDatabase(name) : nullptr;
            if (!db) {
                reply.error = palm::kDlpErrNotFound;
                break;
            }
            if (db->inRom) {
                reply.error = palm::kDlpErrReadOnly;
                break;
            }
            bool isOpen = db->openOnDevice;
            for (const auto& [h, o] : open_)
                if (o.name == db->name) isOpen = true;
            if (isOpen) {
                reply.error = palm::kDlpErrAlreadyOpen;
                break;
            }
            s.databases.erase(s.databases.begin() + (db - s.databases.data()));
            reply.changed = true;
            break;
        }
        case 0x1B:
        case 0x1D: {  // ReadAppInfoBlock / ReadSortInfoBlock
            if (!need(a0 && r.Left() >= 6)) break;
            const std::uint8_t handle = r.U8();
            r.U8();
            const unsigned offset = r.U16();
            const unsigned length = r.U16();
            Database* db = ByHandle(s, handle, reply, false);
            if (!db) break;
            const Bytes& block = command == 0x1B ? db->appInfo : db->sortInfo;
            if (block.empty()) {
                reply.error = palm::kDlpErrNotFound;
                break;
            }
            const std::size_t from = std::min<std::size_t>(offset, block.size());
            const std::size_t n =
                std::min<std::size_t>(length == 0xFFFF ? block.size() : length, block.size() - from);
            Bytes out;
            Writer w(out);
            w.U16(std::uint32_t(n)).Bytes(block.data() + from, n);
            reply.detail += " size=" + std::to_string(n);
            reply.args.push_back({0x20, out});
            break;
        }
        case 0x1C:
        case 0x1E: {  // WriteAppInfoBlock / WriteSortInfoBlock
            if (!need(a0 && r.Left() >= 4)) break;
            const std::uint8_t handle = r.U8();
            r.U8();
            const unsigned length = r.U16();
            Database* db = ByHandle(s, handle, reply, true);
            if (!db) break;
            Bytes data = r.Bytes(std::min<std::size_t>(length, r.Left()));
            reply.detail += " size=" + std::to_string(data.size());
            if (data.size() > s.FreeRam()) {
                reply.error = palm::kDlpErrMemory;
                break;
            }
            (command == 0x1C ? db->appInfo : db->sortInfo) = std::move(data);
            break;
        }
        case 0x20: {  // ReadRecord by id (0x20) or by index (0x21)
            if (!need(a0 && r.Left() >= 8)) break;
            const std::uint8_t handle = r.U8();
            r.U8();
            const bool byIndex = a0->id == 0x21;
            std::uint32_t key = byIndex ? r.U16() : r.U32();
            const unsigned offset = r.U16();
            const unsigned maxLength = r.U16();
            Database* db = ByHandle(s, handle, reply, false);
            reply.detail += (byIndex ? " index=" : " id=") + std::to_string(key);
            if (!db) break;
            if (db->IsResource()) {
                reply.error = palm::kDlpErrParameter;
                break;
            }
            std::size_t index = 0;
            if (byIndex) {
                index = key;
            } else {
                index = db->records.size();
                for (std::size_t i = 0; i < db->records.size(); ++i)
                    if (db->records[i].id == key) index = i;
            }
            if (index >= db->records.size()) {
                reply.error = palm::kDlpErrNotFound;
                break;
            }
            const Record& rec = db->records[index];
            const std::size_t from = std::min<std::size_t>(offset, rec.data.size());
            const std::size_t n = std::min<std::size_t>(maxLength, rec.data.size() - from);
            Bytes out;
            Writer w(out);
            w.U32(rec.id).U16(std::uint32_t(index)).U16(std::uint32_t(rec.data.size()));
            w.U8(rec.attributes).U8(rec.category).Bytes(rec.data.data() + from, n);
            reply.args.push_back({0x20, out});
            break;
        }
        case 0x21: {  // WriteRecord
            if (!need(a0 && r.Left() >= 8)) break;
            const std::uint8_t handle = r.U8();
            r.U8();
            std::uint32_t id = r.U32();
            const std::uint8_t attributes = r.U8();
            const std::uint8_t category = r.U8();
            Bytes data = r.Rest();
            Database* db = ByHandle(s, handle, reply, true);
            reply.detail += " id=" + std::to_string(id) + " size=" + std::to_string(data.size());
            if (!db) break;
            // Like DmNewRecord, the handheld has no records of zero bytes.
            if (db->IsResource() || data.empty()) {
                reply.error = palm::kDlpErrParameter;
                break;
            }
            if (data.size() + 16 > s.FreeRam()) {
                reply.error = palm::kDlpErrMemory;
                break;
            }
            Record* existing = nullptr;
            if (id != 0)
                for (auto& rec : db->records)
                    if (rec.id == id) existing = &rec;
            if (!existing) {
                if (id == 0) {
                    // New unique ids come from the database's seed, never reused.
                    do {
                        id = (++db->uniqueIdSeed) & 0x00FFFFFF;
                    } while (id == 0 || std::any_of(db->records.begin(), db->records.end(),
                                                    [&](const Record& x) { return x.id == id; }));
                }
                db->records.push_back(Record{id, 0, 0, {}});
                existing = &db->records.back();
            }
            existing->attributes = attributes & std::uint8_t(~0x20);  // never busy
            existing->category = category & 0x0F;
            existing->data = std::move(data);
            Bytes out;
            Writer(out).U32(id);
            reply.args.push_back({0x20, out});
            break;
        }
        case 0x22: {  // DeleteRecord
            if (!need(a0 && r.Left() >= 6)) break;
            const std::uint8_t handle = r.U8();
            const std::uint8_t flags = r.U8();
            const std::uint32_t id = r.U32();
            Database* db = ByHandle(s, handle, reply, true);
            reply.detail += " flags=" + Hex(flags, 2) + " id=" + std::to_string(id);
            if (!db) break;
            auto& recs = db->records;
            const std::size_t before = recs.size();
            if (flags & 0x80) {
                recs.clear();
            } else if (flags & 0x40) {
                recs.erase(std::remove_if(recs.begin(), recs.end(),
                                          [&](const Record& x) { return x.category == (id & 0x0F); }),
                           recs.end());
            } else {
                recs.erase(
                    std::remove_if(recs.begin(), recs.end(), [&](const Record& x) { return x.id == id; }),
                    recs.end());
                if (recs.size() == before) reply.error = palm::kDlpErrNotFound;
            }
            break;
        }
        case 0x23: {  // ReadResource by index (0x20) or by type and id (0x21)
            if (!need(a0 && r.Left() >= 8)) break;
            const std::uint8_t handle = r.U8();
            r.U8();
            const bool byType = a0->id == 0x21;
            std::size_t index = 0;
            FourCharCode type = 0;
            unsigned id = 0;
            if (byType) {
                type = r.U32();
                id = r.U16();
            } else {
                index = r.U16();
            }
            const unsigned offset = r.U16();
            const unsigned maxLength = r.U16();
            if (!need(r.Ok())) break;
            Database* db = ByHandle(s, handle, reply, false);
            reply.detail += byType ? " type=" + Code(type) + " id=" + std::to_string(id)
                                   : " index=" + std::to_string(index);
            if (!db) break;
            if (!db->IsResource()) {
                reply.error = palm::kDlpErrParameter;
                break;
            }
            if (byType) {
                index = db->resources.size();
                for (std::size_t i = 0; i < db->resources.size(); ++i)
                    if (db->resources[i].type == type && db->resources[i].id == id) {
                        index = i;
                        break;
                    }
            }
            if (index >= db->resources.size()) {
                reply.error = palm::kDlpErrNotFound;
                break;
            }
            const Resource& res = db->resources[index];
            const std::size_t from = std::min<std::size_t>(offset, res.data.size());
            const std::size_t n = std::min<std::size_t>(maxLength, res.data.size() - from);
            Bytes out;
            Writer w(out);
            w.U32(res.type).U16(res.id).U16(std::uint32_t(index)).U16(std::uint32_t(res.data.size()));
            w.Bytes(res.data.data() + from, n);
            reply.args.push_back({0x20, out});
            break;
        }
        case 0x24: {  // WriteResource
            if (!need(a0 && r.Left() >= 10)) break;
            const std::uint8_t handle = r.U8();
            r.U8();
            const FourCharCode type = r.U32();
            const std::uint16_t id = r.U16();
            const unsigned size = r.U16();
            Bytes data = r.Bytes(std::min<std::size_t>(size, r.Left()));
            Database* db = ByHandle(s, handle, reply, true);
            reply.detail +=
                " type=" + Code(type) + " id=" + std::to_string(id) + " size=" + std::to_string(data.size());
            if (!db) break;
            if (!db->IsResource() || data.empty()) {
                reply.error = palm::kDlpErrParameter;
                break;
            }
            if (data.size() + 16 > s.FreeRam()) {
                reply.error = palm::kDlpErrMemory;
                break;
            }
            auto it = std::find_if(db->resources.begin(), db->resources.end(),
                                   [&](const Resource& x) { return x.type == type && x.id == id; });
            if (it != db->resources.end())
                it->data = std::move(data);
            else
                db->resources.push_back({type, id, std::move(data)});
            break;
        }
        case 0x25: {  // DeleteResource
            if (!need(a0 && r.Left() >= 8)) break;
            const std::uint8_t handle = r.U8();
            const std::uint8_t flags = r.U8();
            const FourCharCode type = r.U32();
            const std::uint16_t id = r.U16();
            Database* db = ByHandle(s, handle, reply, true);
            if (!db) break;
            auto& res = db->resources;
            const std::size_t before = res.size();
            if (flags & 0x80)
                res.clear();
            else
                res.erase(std::remove_if(res.begin(), res.end(),
                                         [&](const Resource& x) { return x.type == type && x.id == id; }),
                          res.end());
            if (!(flags & 0x80) && res.size() == before) reply.error = palm::kDlpErrNotFound;
            break;
        }
        case 0x26: {  // CleanUpDatabase: purge deleted records
            if (!need(a0 && r.Left() >= 1)) break;
            Database* db = ByHandle(s, r.U8(), reply, true);
            if (!db) break;
            auto& recs = db->records;
            recs.erase(std::remove_if(recs.begin(), recs.end(),
                                      [](const Record& x) { return x.attributes & palm::kRecAttrDeleted; }),
                       recs.end());
            break;
        }
        case 0x27: {  // TidyDatabase: the sync flags of the records are reset
            if (!need(a0 && r.Left() >= 1)) break;
            Database* db = ByHandle(s, r.U8(), reply, true);
            if (!db) break;
            for (auto& rec : db->records) rec.attributes &= std::uint8_t(~0x40);
            break;
        }
        case 0x28:
            return CallApplication(s, args);
        case 0x29:  // ResetSystem: after the session
            s.resetRequested = true;
            reply.changed = true;
            break;
        case 0x2A: {  // AddSyncLogEntry
            std::string text =
                a0 ? std::string(a0->data.begin(), std::find(a0->data.begin(), a0->data.end(), 0))
                   : std::string();
            reply.detail = " text=" + Quote(text);
            break;
        }
        case 0x2B: {  // ReadOpenDatabaseInfo
            if (!need(a0 && r.Left() >= 1)) break;
            Database* db = ByHandle(s, r.U8(), reply, false);
            if (!db) break;
            const std::size_t n = db->IsResource() ? db->resources.size() : db->records.size();
            Bytes out;
            Writer(out).U16(std::uint32_t(n));
            reply.detail += " count=" + std::to_string(n);
            reply.args.push_back({0x20, out});
            break;
        }
        case 0x2E:  // BeginOperation
            break;
        case 0x2F:  // EndConnection: the session ends after the answer (Serve)
            break;
        case 0x34: {  // ReadAppPreference
            if (!dlp11() || !need(a0 && r.Left() >= 10)) break;
            const FourCharCode creator = r.U32();
            const std::uint16_t id = r.U16();
            const unsigned maxSize = r.U16();
            const bool backedUp = r.U8() & 0x80;
            reply.detail = " creator=" + Code(creator) + " id=" + std::to_string(id) +
                           (backedUp ? " saved" : " unsaved");
            const Database* prefs = s.FindDatabase(backedUp ? "Saved Preferences" : "Unsaved Preferences");
            const Resource* res = nullptr;
            if (prefs)
                for (const auto& x : prefs->resources)
                    if (x.type == creator && x.id == id) res = &x;
            if (!res) {
                reply.error = palm::kDlpErrNotFound;
                break;
            }
            const std::uint16_t version =
                res->data.size() >= 2 ? std::uint16_t((res->data[0] << 8) | res->data[1]) : 0;
            const std::size_t actual = res->data.size() > 2 ? res->data.size() - 2 : 0;
            const std::size_t n = std::min<std::size_t>(actual, maxSize);
            Bytes out;
            Writer w(out);
            w.U16(version).U16(std::uint32_t(actual)).U16(std::uint32_t(n));
            if (n) w.Bytes(res->data.data() + 2, n);
            reply.args.push_back({0x20, out});
            break;
        }
        case 0x35: {  // WriteAppPreference
            if (!dlp11() || !need(a0 && r.Left() >= 12)) break;
            const FourCharCode creator = r.U32();
            const std::uint16_t id = r.U16();
            const std::uint16_t version = r.U16();
            const unsigned size = r.U16();
            const bool backedUp = r.U8() & 0x80;
            r.U8();
            Bytes data = r.Bytes(std::min<std::size_t>(size, r.Left()));
            reply.detail = " creator=" + Code(creator) + " id=" + std::to_string(id) +
                           " size=" + std::to_string(data.size());
            const std::string dbName = backedUp ? "Saved Preferences" : "Unsaved Preferences";
            Database* prefs = s.FindDatabase(dbName);
            if (!prefs) {
                Database db;
                db.name = dbName;
                db.type = palm::FourChar("sprf");
                db.creator = palm::kCreatorSystem;
                db.attributes = palm::kDbAttrResource | (backedUp ? palm::kDbAttrBackup : 0);
                db.created = db.modified = Handheld::Now();
                s.AddDatabase(std::move(db));
                prefs = s.FindDatabase(dbName);
            }
            Bytes stored;
            Writer(stored).U16(version).Bytes(data);
            auto it = std::find_if(prefs->resources.begin(), prefs->resources.end(),
                                   [&](const Resource& x) { return x.type == creator && x.id == id; });
            if (it != prefs->resources.end())
                it->data = std::move(stored);
            else
                prefs->resources.push_back({creator, id, std::move(stored)});
            prefs->modified = Handheld::Now();
            ++prefs->modificationNumber;
            reply.changed = true;
            break;
        }
        case 0x38: {  // ReadFeature
            if (!dlp11() || !need(a0 && r.Left() >= 6)) break;
            const FourCharCode creator = r.U32();
            const std::uint16_t number = r.U16();
            reply.detail = " creator=" + Code(creator) + " number=" + std::to_string(number);
            auto it = s.features.find({creator, number});
            if (it == s.features.end()) {
                reply.error = palm::kDlpErrNotFound;
                break;
            }
            Bytes out;
            Writer(out).U32(it->second);
            reply.detail += " value=" + Hex(it->second);
            reply.args.push_back({0x20, out});
            break;
        }
        case 0x39: {  // FindDatabase by name (0x20) or by handle (0x21)
            if (!dlp11() || !need(a0 && r.Left() >= 2)) break;
            const std::uint8_t options = r.U8();
            Database* db = nullptr;
            std::uint8_t handle = 0;
            if (a0->id == 0x21) {
                handle = r.U8();
                db = ByHandle(s, handle, reply, false);
                if (!db) break;
            } else {
                const unsigned card = r.U8();
                const std::string name = r.CString();
                reply.detail = " name=" + Quote(name);
                if (!need(r.Ok())) break;
                if (FaultedName(name, reply)) break;
                db = card == 0 ? s.FindDatabase(name) : nullptr;
                if (!db) {
                    reply.error = palm::kDlpErrNotFound;
                    break;
                }
                for (const auto& [h, o] : open_)
                    if (o.name == db->name) handle = h;
            }
            reply.detail += " options=" + Hex(options, 2);
            const std::size_t index = std::size_t(db - s.databases.data());
            Bytes info;
            Writer w(info);
            w.U8(0).U8(0).U32(db->localId).U32(handle).Bytes(ListEntry(s, *db, index));
            Bytes sizes;
            std::uint32_t data = 0, maxRec = 0;
            if (db->IsResource())
                for (const auto& x : db->resources) {
                    data += std::uint32_t(x.data.size());
                    maxRec = std::max<std::uint32_t>(maxRec, std::uint32_t(x.data.size()));
                }
            else
                for (const auto& x : db->records) {
                    data += std::uint32_t(x.data.size());
                    maxRec = std::max<std::uint32_t>(maxRec, std::uint32_t(x.data.size()));
                }
            const std::uint32_t count =
                std::uint32_t(db->IsResource() ? db->resources.size() : db->records.size());
            Writer(sizes)
                .U32(count)
                .U32(db->MemorySize())
                .U32(data)
                .U32(std::uint32_t(db->appInfo.size()))
                .U32(std::uint32_t(db->sortInfo.size()))
                .U32(maxRec);
            if ((options & 0x40) && !(options & 0x80)) {
                reply.args.push_back({0x20, sizes});
            } else {
                if (!(options & 0x80)) info.resize(10);
                reply.args.push_back({0x20, info});
                if (options & 0x40) reply.args.push_back({0x21, sizes});
            }
            break;
        }
        case 0x3A: {  // SetDatabaseInfo
            if (!need(a0 && r.Left() >= 40)) break;
            const std::uint8_t handle = r.U8();
            r.U8();
            const std::uint16_t clear = r.U16();
            const std::uint16_t set = r.U16();
            const std::uint16_t version = r.U16();
            const Bytes created = r.Bytes(8), modified = r.Bytes(8), backedUp = r.Bytes(8);
            const FourCharCode type = r.U32(), creator = r.U32();
            Bytes nameArea = r.Rest();
            std::string name(nameArea.begin(), std::find(nameArea.begin(), nameArea.end(), 0));
            Database* db = ByHandle(s, handle, reply, false);
            reply.detail += " clear=" + Hex(clear, 4) + " set=" + Hex(set, 4) +
                            (name.empty() ? "" : " name=" + Quote(name));
            if (!db) break;
            if (db->inRom) {
                reply.error = palm::kDlpErrReadOnly;
                break;
            }
            if (!name.empty() && name != db->name) {
                if (name.size() > 31) {
                    reply.error = palm::kDlpErrParameter;
                    break;
                }
                if (s.FindDatabase(name)) {
                    reply.error = palm::kDlpErrAlreadyExists;
                    break;
                }
                for (auto& [h, o] : open_)
                    if (o.name == db->name) o.name = name;
                db->name = name;
            }
            const std::uint16_t keep = palm::kDbAttrResource | palm::kDbAttrOpen;
            db->attributes =
                std::uint16_t((db->attributes & keep) | (((db->attributes & ~clear) | set) & ~keep));
            db->version = version;
            if (created[0] || created[1]) db->created = DlpDateToPalmTime(created.data());
            if (modified[0] || modified[1]) db->modified = DlpDateToPalmTime(modified.data());
            if (backedUp[0] || backedUp[1]) db->backedUp = DlpDateToPalmTime(backedUp.data());
            if (type) db->type = type;
            if (creator) db->creator = creator;
            reply.changed = true;
            break;
        }
        default:
            if (command >= 0x41 && command <= 0x5C && command != 0x46 && command != 0x47) {
                if (!p.dlpCardRequests) {
                    reply.error = palm::kDlpErrIllegalRequest;
                    break;
                }
                CardService::Result cr = cards_.Handle(s, command, a0 ? a0->data : Bytes{}, false);
                reply.card = true;
                reply.error = cr.error;
                reply.detail = cr.detail;
                reply.changed = cr.changed;
                if (cr.error == 0 && !cr.answer.empty()) reply.args.push_back({0x20, cr.answer});
                break;
            }
            reply.error = palm::kDlpErrIllegalRequest;
            break;
    }
    if (reply.error) reply.args.clear();
    return reply;
}

bool DlpServer::HelperCall(State& s, std::uint16_t action, const Bytes& data, std::uint32_t& result,
                           Bytes& answer, std::string& detail, bool& changed) {
    const Profile& p = s.profile;
    Reader r(data);
    result = 0;
    detail += " action=" + std::to_string(action);
    if (action == 240) {  // ROM start and size
        Writer(answer).U32(p.romStart).U32(p.helperReportedRomSize ? p.helperReportedRomSize : p.romSize);
        return true;
    }
    if (action == 241) {  // ROM bytes
        const std::uint32_t address = r.U32();
        std::uint32_t length = std::min<std::uint32_t>(r.U32(), 32768);
        detail += " address=" + Hex(address, 8) + " length=" + std::to_string(length);
        if (!r.Ok() || address < p.romStart || address >= p.romStart + s.rom.size()) return true;
        const std::size_t from = address - p.romStart;
        length = std::uint32_t(std::min<std::size_t>(length, s.rom.size() - from));
        answer.assign(s.rom.begin() + std::ptrdiff_t(from), s.rom.begin() + std::ptrdiff_t(from + length));
        return true;
    }
    if (action == 32 || (action >= 65 && action <= 92)) {
        if (!p.cardSupport) {
            result = palm::kCardFileErrorBase + kCardUnimplemented;
            return true;
        }
        CardService::Result cr = cards_.Handle(s, action, data, true);
        detail += cr.detail;
        changed = cr.changed;
        result = cr.error ? std::uint32_t(palm::kCardFileErrorBase + cr.error) : 0;
        if (!cr.error) answer = std::move(cr.answer);
        return true;
    }
    result = palm::kCardFileErrorBase + kCardUnimplemented;
    return true;
}

DlpServer::Reply DlpServer::CallApplication(State& s, const std::vector<Arg>& args) {
    Reply reply;
    if (args.empty()) {
        reply.error = palm::kDlpErrArgumentMissing;
        return reply;
    }
    Reader r(args[0].data);
    const bool dlp10Form = args[0].id == 0x20;
    FourCharCode creator = r.U32(), type = palm::kTypeApplication;
    std::uint16_t action;
    std::size_t length;
    if (dlp10Form) {
        action = r.U16();
        length = r.U16();
    } else {
        type = r.U32();
        action = r.U16();
        length = r.U32();
        r.Skip(8);
    }
    if (!r.Ok()) {
        reply.error = palm::kDlpErrArgumentSize;
        return reply;
    }
    Bytes data = r.Bytes(std::min(length, r.Left()));
    reply.detail = " creator=" + Code(creator) + " type=" + Code(type);
    const Database* app = nullptr;
    for (const auto& db : s.databases)
        if (db.creator == creator && db.type == type) app = &db;
    if (!app) {
        reply.detail += " action=" + std::to_string(action);
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    std::uint32_t result = 0;
    Bytes answer;
    if (creator == palm::kCreatorHelper && type == palm::kTypeApplication) {
        HelperCall(s, action, data, result, answer, reply.detail, reply.changed);
        if (answer.size() > 65535 - 32) answer.resize(65535 - 32);
    } else {
        reply.detail += " action=" + std::to_string(action);
    }
    if (result) reply.detail += " result=" + Hex(result);
    Bytes out;
    Writer w(out);
    if (dlp10Form) {
        w.U16(action).U16(result).U16(std::uint32_t(answer.size())).Bytes(answer);
    } else {
        w.U32(result).U32(std::uint32_t(answer.size())).Zeros(8).Bytes(answer);
    }
    reply.args.push_back({0x20, out});
    return reply;
}

Bytes DlpServer::RemoteCall(State& s, const Bytes& request, std::string& detail) {
    Bytes answer;
    Writer w(answer);
    Reader r(request);
    r.Skip(4);
    const std::uint16_t trap = r.U16();
    r.Skip(8);
    const unsigned count = r.U16();
    detail = " trap=" + Hex(trap, 4);
    if (!s.profile.remoteCalls) {
        w.U8(0xAD).U8(0).U16(palm::kDlpErrNotSupported).U16(0);
        return answer;
    }
    struct Param {
        bool byRef;
        std::uint8_t size;
        Bytes value;
    };
    std::vector<Param> params;
    for (unsigned i = 0; i < count && r.Ok(); ++i) {
        Param p;
        p.byRef = r.U8() != 0;
        p.size = r.U8();
        p.value = r.Bytes(p.size);
        if (p.size % 2) r.U8();
        params.push_back(std::move(p));
    }
    if (!r.Ok()) {
        w.U8(0xAD).U8(0).U16(palm::kDlpErrArgumentSize).U16(0);
        return answer;
    }
    std::uint32_t d0 = 0;
    auto valueOf = [](const Bytes& b) {
        std::uint32_t v = 0;
        for (auto x : b) v = (v << 8) | x;
        return v;
    };
    if (trap == 0xA27B) {  // FtrGet(creator, number, &value); parameters arrive last first
        const Param* creator = nullptr;
        const Param* number = nullptr;
        Param* value = nullptr;
        for (auto& p : params) {
            if (p.byRef && p.size == 4)
                value = &p;
            else if (!p.byRef && p.size == 4)
                creator = &p;
            else if (!p.byRef && p.size == 2)
                number = &p;
        }
        if (creator && number && value) {
            const FourCharCode c = valueOf(creator->value);
            const std::uint16_t n = std::uint16_t(valueOf(number->value));
            detail += " FtrGet creator=" + Code(c) + " number=" + std::to_string(n);
            auto it = s.features.find({c, n});
            if (it == s.features.end()) {
                d0 = kFtrNotFound;
            } else {
                PutU32(value->value.data(), it->second);
                detail += " value=" + Hex(it->second);
            }
        } else {
            d0 = kFtrNotFound;
        }
    } else if (trap == 0xA220) {  // WinDrawChars(chars, length, x, y)
        for (const auto& p : params)
            if (p.byRef) {
                std::string text(p.value.begin(), p.value.end());
                s.screenText.push_back(text);
                detail += " WinDrawChars text=" + Quote(text);
            }
    }
    w.U8(0xAD).U8(1).U16(0).U16(0).U16(trap).U32(d0).U32(0).U16(std::uint32_t(params.size()));
    for (const auto& p : params) {
        w.U8(p.byRef ? 1 : 0).U8(p.size).Bytes(p.value);
        if (p.size % 2) w.U8(0);
    }
    return answer;
}

bool DlpServer::Serve(const Bytes& request, SessionEnd& end) {
    ++requestNumber_;
    const Faults& f = options_.faults;
    if (request.size() < 2) {
        shared_.Log("Invalid size=" + std::to_string(request.size()) + " -> ignored");
        return true;
    }
    const std::uint8_t command = request[0];
    if (f.hangUpAtRequest > 0 && requestNumber_ == f.hangUpAtRequest) {
        shared_.Log(CommandText(command) + " -> hung up");
        end = SessionEnd::HungUp;
        return false;
    }
    if (f.answerDelay.count() > 0) {
        // A slow handheld: tickles keep the desktop waiting when asked for.
        const auto until = std::chrono::steady_clock::now() + f.answerDelay;
        while (std::chrono::steady_clock::now() < until && !shared_.stop) {
            auto step = until - std::chrono::steady_clock::now();
            if (f.tickleInterval.count() > 0)
                step = std::min<std::chrono::steady_clock::duration>(step, f.tickleInterval);
            std::this_thread::sleep_for(step);
            if (f.tickleInterval.count() > 0 && std::chrono::steady_clock::now() < until) transport_.Tickle();
        }
    }
    const bool errorFlag = f.errorFlagOnAnswer > 0 && requestNumber_ == f.errorFlagOnAnswer;

    if (command == 0x2D) {  // remote call: a raw message, not argument-wrapped
        std::string detail;
        Bytes answer = hh_.Locked([&](State& s) { return RemoteCall(s, request, detail); });
        const int error = answer.size() >= 4 ? (answer[2] << 8) | answer[3] : 0;
        shared_.Log("RemoteCall" + detail + " -> " + ErrorText(error, false));
        if (!transport_.Send(answer, errorFlag)) {
            end = transport_.HungUp() ? SessionEnd::HungUp : SessionEnd::SendFailed;
            return false;
        }
        return true;
    }

    std::vector<Arg> args;
    if (!ParseArgs(request, args)) {
        shared_.Log(CommandText(command) + " malformed -> " + ErrorText(palm::kDlpErrBadWrapper, false));
        return transport_.Send(BuildAnswer(command, palm::kDlpErrBadWrapper, {}), errorFlag);
    }

    if ((command == 0x46 || command == 0x47) &&
        hh_.Locked([](State& s) { return s.profile.dlpCardRequests; })) {
        // Card file write and read move their data outside the answer.
        static const Bytes kNoData;
        Reader r(args.empty() ? kNoData : args[0].data);
        const std::uint32_t ref = r.U32();
        const std::uint32_t length = r.U32();
        const std::string name = CommandText(command);
        const std::string detail = " ref=" + Hex(ref) + " length=" + std::to_string(length);
        if (!r.Ok()) {
            shared_.Log(name + detail + " -> " + ErrorText(palm::kDlpErrArgumentSize, false));
            return transport_.Send(BuildAnswer(command, palm::kDlpErrArgumentSize, {}), errorFlag);
        }
        if (command == 0x46) {
            const int check = cards_.CheckWritable(ref);
            if (check) {
                shared_.Log(name + detail + " -> " + ErrorText(check, true));
                return transport_.Send(BuildAnswer(command, check, {}), errorFlag);
            }
            if (!transport_.Send(BuildAnswer(command, 0, {}), errorFlag)) {
                end = transport_.HungUp() ? SessionEnd::HungUp : SessionEnd::SendFailed;
                return false;
            }
            Bytes data;
            const RecvStatus st = transport_.ReceiveRaw(length, data, options_.idleTimeout);
            if (st != RecvStatus::Ok) {
                shared_.Log(name + detail + " -> no data");
                end = st == RecvStatus::Timeout ? SessionEnd::IdleTimeout : SessionEnd::LineClosed;
                return false;
            }
            const int error = hh_.Locked([&](State& s) { return cards_.Write(s, ref, data); });
            shared_.Log(name + detail + " -> " + ErrorText(error, true));
            if (!error) hh_.Changed();
            return transport_.Send(BuildAnswer(command, error, {}), false);
        }
        Bytes data;
        const int error = hh_.Locked([&](State& s) { return cards_.Read(s, ref, length, data); });
        shared_.Log(name + detail + " -> " + ErrorText(error, true));
        if (error) return transport_.Send(BuildAnswer(command, error, {}), errorFlag);
        Bytes count;
        Writer(count).U32(std::uint32_t(data.size()));
        if (!transport_.Send(BuildAnswer(command, 0, {{0x20, count}}), errorFlag)) {
            end = transport_.HungUp() ? SessionEnd::HungUp : SessionEnd::SendFailed;
            return false;
        }
        for (std::size_t off = 0; off < data.size();) {
            const std::size_t n = std::min<std::size_t>(32768, data.size() - off);
            if (!transport_.Send(
                    Bytes(data.begin() + std::ptrdiff_t(off), data.begin() + std::ptrdiff_t(off + n)),
                    false)) {
                end = transport_.HungUp() ? SessionEnd::HungUp : SessionEnd::SendFailed;
                return false;
            }
            off += n;
        }
        return true;
    }

    // Real handhelds keep the desktop waiting with a tickle during slow work.
    if (options_.longOperationTickle.count() > 0) {
        bool slow = command == 0x54 || command == 0x41 || command == 0x42;
        if (command == 0x28 && !args.empty() && args[0].data.size() >= 10) {
            const std::size_t at = args[0].id == 0x20 ? 4 : 8;
            const unsigned action = (args[0].data[at] << 8) | args[0].data[at + 1];
            slow = action == 241 || action == 84 || action == 65 || action == 66;
        }
        if (slow) transport_.Tickle();
    }
    Reply reply = hh_.Locked([&](State& s) { return Dispatch(s, command, args); });
    if (command == 0x2F && args.size() && args[0].data.size() >= 2) {
        const unsigned status = (args[0].data[0] << 8) | args[0].data[1];
        reply.detail = " status=" + std::to_string(status);
        hh_.Locked([&](State& s) {
            if (status == 0) s.userLastGoodSync = s.userLastSync ? s.userLastSync : Handheld::Now();
            while (!open_.empty()) CloseHandle(s, open_.begin()->first);
            return 0;
        });
        reply.changed = true;
    }
    shared_.Log(CommandText(command) + reply.detail + " -> " + ErrorText(reply.error, reply.card));
    if (reply.changed) hh_.Changed();
    const Bytes answer = BuildAnswer(command, reply.error, reply.args);
    if (!transport_.Send(answer, errorFlag)) {
        end = transport_.HungUp() ? SessionEnd::HungUp : SessionEnd::SendFailed;
        return false;
    }
    if (command == 0x2F) {
        end = SessionEnd::EndConnection;
        return false;
    }
    return true;
}

SessionEnd FromStatus(RecvStatus st) {
    switch (st) {
        case RecvStatus::Timeout:
            return SessionEnd::IdleTimeout;
        case RecvStatus::Closed:
            return SessionEnd::LineClosed;
        case RecvStatus::Stopped:
            return SessionEnd::Stopped;
        case RecvStatus::HungUp:
            return SessionEnd::HungUp;
        case RecvStatus::Abort:
            return SessionEnd::Aborted;
        case RecvStatus::Protocol:
            return SessionEnd::ProtocolError;
        case RecvStatus::Ok:
            break;
    }
    return SessionEnd::None;
}

// Adds the session's counters to the runner's and clears them, so Stats()
// follows a running session request by request.
void MergeCounters(Simulator::Counters& counters, Simulator::Shared& shared) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto& c = shared.counters;
    c.packetsSent += counters.packetsSent;
    c.packetsReceived += counters.packetsReceived;
    c.bytesSent += counters.bytesSent;
    c.bytesReceived += counters.bytesReceived;
    c.resends += counters.resends;
    c.receiveErrors += counters.receiveErrors;
    c.duplicatesReceived += counters.duplicatesReceived;
    counters = Simulator::Counters{};
}

SessionEnd Serve(Transport& transport, Handheld& hh, Simulator::Shared& shared,
                 Simulator::Counters* counters) {
    DlpServer server(hh, shared, transport);
    for (;;) {
        Bytes request;
        const RecvStatus st = transport.Receive(request, shared.options.idleTimeout);
        if (st != RecvStatus::Ok) return FromStatus(st);
        SessionEnd end = SessionEnd::None;
        const bool more = server.Serve(request, end);
        if (counters) MergeCounters(*counters, shared);
        if (!more) return end == SessionEnd::None ? SessionEnd::SendFailed : end;
    }
}

SessionEnd SerialSession(Line& line, Handheld& hh, Simulator::Shared& shared, Simulator::Counters& counters) {
    const SessionOptions& o = shared.options;
    PadpTransport padp(line, o, counters);
    const Profile profile = hh.Locked([](State& s) { return s.profile; });
    // The wake-up: type 1, flags 0, version, reserved, the highest rate.
    Bytes wakeup;
    Writer(wakeup)
        .U8(1)
        .U8(0)
        .U8(profile.dlpVersion >> 8)
        .U8(profile.dlpVersion & 0xFF)
        .U16(0)
        .U32(profile.maxBaud);
    RecvStatus st = padp.SendWakeup(wakeup, o.wakeupInterval, o.wakeupAttempts);
    if (st != RecvStatus::Ok) return st == RecvStatus::Timeout ? SessionEnd::IdleTimeout : FromStatus(st);
    Bytes cmp;
    st = padp.Receive(cmp, std::max(o.idleTimeout, milliseconds(1000)));
    if (st != RecvStatus::Ok) return FromStatus(st);
    if (cmp.size() < 10 || cmp[0] == 3 || cmp[0] != 2) {
        shared.Log(cmp.size() >= 2 && cmp[0] == 3 ? "CmpAbort reason=" + Hex(cmp[1], 2) : "CmpInvalid");
        return cmp.size() >= 1 && cmp[0] == 3 ? SessionEnd::Aborted : SessionEnd::ProtocolError;
    }
    std::uint32_t baud = 9600;
    if (cmp[1] & 0x80)
        baud = (std::uint32_t(cmp[6]) << 24) | (std::uint32_t(cmp[7]) << 16) | (cmp[8] << 8) | cmp[9];
    if (baud == 0) baud = 9600;
    shared.Log("CmpInit rate=" + std::to_string(baud));
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.negotiatedBaud = baud;
    }
    // The init was acknowledged at the old rate; from now on the new one.
    line.SetBaud(baud);
    return Serve(padp, hh, shared, &counters);
}

SessionEnd NetworkSession(Line& line, Handheld& hh, Simulator::Shared& shared,
                          Simulator::Counters& counters) {
    const SessionOptions& o = shared.options;
    NetTransport net(line, o, counters);
    if (!net.SendHello()) return net.HungUp() ? SessionEnd::HungUp : SessionEnd::LineClosed;
    // The desktop's two handshake messages, each answered with one packet.
    for (int i = 0; i < 2; ++i) {
        Bytes message;
        const RecvStatus st = net.Receive(message, std::max(o.idleTimeout, milliseconds(1000)));
        if (st != RecvStatus::Ok) return FromStatus(st);
        Bytes answer;
        Writer w(answer);
        w.U8(i == 0 ? 0x92 : 0x93).U8(0x01).Zeros(6).U8(0).U8(0x20).U16(0);
        const std::size_t tail = message.size() > 14 ? message.size() - 14 : 0;
        w.U16(std::uint32_t(tail)).Bytes(message.data() + (message.size() - tail), tail);
        if (!net.Send(answer, false)) return net.HungUp() ? SessionEnd::HungUp : SessionEnd::LineClosed;
    }
    shared.Log("NetHandshake");
    return Serve(net, hh, shared, &counters);
}

// A transport that plays a list of requests and collects the answers.
class ScriptTransport : public Transport {
  public:
    ScriptTransport(Line& line, const SessionOptions& options, Simulator::Counters& counters,
                    const std::vector<Bytes>& script)
        : Transport(line, options, counters), script_(script) {}
    RecvStatus Receive(Bytes& message, milliseconds) override {
        if (next_ >= script_.size()) return RecvStatus::Closed;
        message = script_[next_++];
        return RecvStatus::Ok;
    }
    bool Send(const Bytes& message, bool) override {
        sent.push_back(message);
        return true;
    }
    RecvStatus ReceiveRaw(std::size_t length, Bytes& data, milliseconds t) override {
        const RecvStatus st = Receive(data, t);
        if (st == RecvStatus::Ok && data.size() > length) data.resize(length);
        return st;
    }
    void Tickle() override {}
    std::vector<Bytes> sent;

  private:
    const std::vector<Bytes>& script_;
    std::size_t next_ = 0;
};

}  // namespace

std::vector<Bytes> ServeRequests(Handheld& handheld, const std::vector<Bytes>& requests) {
    Simulator::Shared shared;
    Simulator::Counters counters;
    Line none(-1, -1, false);
    ScriptTransport transport(none, shared.options, counters, requests);
    Serve(transport, handheld, shared, nullptr);
    return std::move(transport.sent);
}

std::vector<Bytes> DecodeSlpStream(const std::uint8_t* data, std::size_t size, std::uint64_t* errors) {
    SlpDecoder decoder;
    std::deque<SlpPacket> packets;
    decoder.Feed(data, size, packets);
    if (errors) *errors += decoder.Errors();
    std::vector<Bytes> bodies;
    for (auto& p : packets) bodies.push_back(std::move(p.body));
    return bodies;
}

void Simulator::Shared::Log(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(line);
    }
    changed.notify_all();
    if (options.logSink) options.logSink(line);
}

void Simulator::Shared::SessionDone(SessionEnd end) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++sessionsEnded;
        lastEnd = end;
    }
    changed.notify_all();
}

SessionEnd RunSession(Line& line, Handheld& hh, Simulator::Shared& shared, Framing framing) {
    hh.Locked([](State& s) { return ++s.sessions; });
    Simulator::Counters counters;
    const SessionEnd end = framing == Framing::Network ? NetworkSession(line, hh, shared, counters)
                                                       : SerialSession(line, hh, shared, counters);
    MergeCounters(counters, shared);
    hh.FlushState();
    return end;
}

}  // namespace sim
