// Requests about whole databases: the list, opening, creating, closing and
// deleting, the application- and sort-info blocks, finding one and changing
// its header.

#include <algorithm>

#include "../internal.h"
#include "../log_text.h"
#include "handlers.h"

namespace sim::dlp {

namespace {

// Upper bound on entries in one list answer, used only when the profile supports it and the caller
// sets kListMultiple; otherwise the limit is one entry.
constexpr std::size_t kMaxListEntries = 24;

// DlpReadDatabaseList flags.
constexpr std::uint8_t kListRam = 0x80;
constexpr std::uint8_t kListRom = 0x40;
constexpr std::uint8_t kListMultiple = 0x20;

// DlpFindDatabase options.
constexpr std::uint8_t kFindSizes = 0x40;
constexpr std::uint8_t kFindEntry = 0x80;

// Builds the entry that both ReadDatabaseList and FindDatabase send for a database. index must be
// its position in s.databases, because callers use that number to continue a listing.
Bytes ListEntry(const State& s, const Database& db, std::size_t index) {
    Bytes e;
    Writer w(e);
    std::uint8_t misc = db.miscFlags;
    if (s.profile.dlpVersion >= 0x0102 && !db.inRom) misc |= 0x80;  // RAM-based
    // Has to come after the RAM bit is added: a DLP 1.0 handheld reports no misc flags at all,
    // neither that bit nor the stored ones.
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
    // The fixed fields take 44 bytes, so with the name cut to 31 characters the whole entry stays
    // well below the 255 its length byte can hold.
    std::string name = db.name.substr(0, 31);
    w.CString(name);
    w.PadEven();
    // The length counts the whole entry, itself and the padding included, so it can only be filled
    // in now over the 0 written first.
    e[0] = std::uint8_t(e.size());
    return e;
}

// Lets one read handler and one write handler serve both kinds of block. Any request other than
// the two named here is taken to mean the sort info.
bool IsInfoBlockOfApp(Request request) {
    return request == Request::ReadAppInfoBlock || request == Request::WriteAppInfoBlock;
}

}  // namespace

// Scans s.databases from the requested index and collects matches up to the limit. The answer
// carries the index of the last match, so a caller continues at that index plus one. With RAM
// databases at 0, 1 and 2, start 0 and a limit of one, the answer is last index 0, more 1, count
// 1, and the next request starts at 1.
Reply ReadDatabaseList(State& s, Session&, Request, const Args& args) {
    Reply reply;
    const Profile& p = s.profile;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 4)) return reply;
    const std::uint8_t flags = r.U8();
    const unsigned card = r.U8();
    const unsigned start = r.U16();
    reply.detail =
        " card=" + std::to_string(card) + " flags=" + Hex(flags, 2) + " start=" + std::to_string(start);
    // Card 0 is the only card with databases; another number gets the same error as a list without
    // matches.
    if (card != 0) {
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    // Both bits may be set to list RAM and ROM together. With neither set nothing matches, and the
    // request ends as not found.
    const bool ram = flags & kListRam, rom = flags & kListRom;
    const std::size_t limit = (p.multiEntryList && (flags & kListMultiple)) ? kMaxListEntries : 1;
    std::vector<std::size_t> hits;
    bool more = false;
    for (std::size_t i = start; i < s.databases.size(); ++i) {
        const Database& db = s.databases[i];
        if (!((db.inRom && rom) || (!db.inRom && ram))) continue;
        // Tested after the filter, so the flag means that another matching database follows, not
        // just another database of the wrong kind.
        if (hits.size() == limit) {
            more = true;
            break;
        }
        hits.push_back(i);
    }
    // A start past the end also lands here, so running off the list is an error and not an empty
    // answer. It also guarantees that hits.back() below has an element.
    if (hits.empty()) {
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    Bytes out;
    Writer w(out);
    w.U16(std::uint32_t(hits.back())).U8(more ? 1 : 0).U8(std::uint32_t(hits.size()));
    for (std::size_t i : hits) w.Bytes(ListEntry(s, s.databases[i], i));
    reply.detail += " entries=" + std::to_string(hits.size());
    reply.args.push_back({kArgFirst, out});
    return reply;
}

// Runs every check before it touches the session, so a refused open leaves no handle behind. The
// handle in the answer is what the later requests pass to ByHandle.
Reply OpenDatabase(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 3)) return reply;
    const unsigned card = r.U8();
    const std::uint8_t mode = r.U8();
    const std::string name = r.CString();
    reply.detail = " card=" + std::to_string(card) + " mode=" + Hex(mode, 2) + " name=" + Quote(name);
    if (!FirstArg::Need(reply, r.Ok())) return reply;
    // Comes before the lookup, so a configured fault is reported even when no database has that
    // name.
    if (session.FaultedName(name, reply)) return reply;
    Database* db = card == 0 ? s.FindDatabase(name) : nullptr;
    if (!db) {
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    // Exclusive access counts as writing, both for the ROM check and for conflicts, even when the
    // write bit itself is not set.
    const bool wantsWrite = mode & (kModeWrite | kModeExclusive);
    if (wantsWrite && db->inRom) {
        reply.error = palm::kDlpErrReadOnly;
        return reply;
    }
    // Readers share a database; a writer conflicts with any other open.
    bool conflict = db->openOnDevice && wantsWrite;
    // Earlier opens in this same session count too. Two read opens of one database succeed, but a
    // read open after a write open is refused, as is a write open after a read open.
    for (const auto& [h, o] : session.open)
        if (o.name == db->name && (wantsWrite || (o.mode & (kModeWrite | kModeExclusive)))) conflict = true;
    if (conflict) {
        reply.error = palm::kDlpErrAlreadyOpen;
        return reply;
    }
    // Session::Open does not check the limit itself, so it has to be asked for first.
    if (session.Full()) {
        reply.error = palm::kDlpErrTooManyOpen;
        return reply;
    }
    const std::uint8_t handle = session.Open(db->name, mode, false);
    reply.detail += " handle=" + std::to_string(handle);
    reply.args.push_back({kArgFirst, {handle}});
    return reply;
}

// Creates an empty database and leaves it open for reading and writing. The minimum of 15 bytes is
// 14 of fixed fields plus at least one for the name.
Reply CreateDatabase(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 15)) return reply;
    Database db;
    db.creator = r.U32();
    db.type = r.U32();
    const unsigned card = r.U8();
    r.U8();
    db.attributes = r.U16();
    db.version = r.U16();
    db.name = r.CString();
    reply.detail = " name=" + Quote(db.name) + " type=" + Code(db.type) + " creator=" + Code(db.creator) +
                   " attributes=" + Hex(db.attributes, 4);
    if (!FirstArg::Need(reply, r.Ok())) return reply;
    if (session.FaultedName(db.name, reply)) return reply;
    if (card != 0 || db.name.empty() || db.name.size() > 31) {
        reply.error = palm::kDlpErrParameter;
        return reply;
    }
    if (s.FindDatabase(db.name)) {
        reply.error = palm::kDlpErrAlreadyExists;
        return reply;
    }
    if (s.FreeRam() < 256) {
        reply.error = palm::kDlpErrMemory;
        return reply;
    }
    // Checked before the database is added; otherwise a session without a spare handle would get
    // an error and still leave a new database behind.
    if (session.Full()) {
        reply.error = palm::kDlpErrTooManyOpen;
        return reply;
    }
    // The open bit is not stored: ListEntry adds it from openOnDevice, and a stored copy would
    // show the database as open for good.
    db.attributes &= std::uint16_t(~palm::kDbAttrOpen);
    db.created = db.modified = Handheld::Now();
    // The next line moves db away, name included, and Open still needs the name.
    const std::string name = db.name;
    s.AddDatabase(std::move(db));
    // Opened as already modified, so closing it raises the modification number even if nothing is
    // written to it.
    const std::uint8_t handle = session.Open(name, kModeRead | kModeWrite, true);
    reply.detail += " handle=" + std::to_string(handle);
    reply.args.push_back({kArgFirst, {handle}});
    reply.changed = true;
    return reply;
}

// Also CloseAllDatabases: no argument, or the second argument id.
Reply CloseDatabase(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    // The null test must come first, as the id is read through the same pointer.
    if (!in.arg || in.arg->id == kArgSecond) {
        reply.detail = " all";
        session.CloseAll(s);
        reply.changed = true;
        return reply;
    }
    if (!FirstArg::Need(reply, r.Left() >= 1)) return reply;
    const std::uint8_t handle = r.U8();
    reply.detail = " handle=" + std::to_string(handle);
    if (!session.open.count(handle)) {
        reply.error = palm::kDlpErrParameter;
        return reply;
    }
    // Read before the close, which erases the session entry holding the flag. Closing an
    // unmodified database changes nothing on the handheld.
    reply.changed = session.open[handle].modified;
    session.Close(s, handle);
    return reply;
}

// Removes a RAM database that nobody holds open, whether a program on the handheld or this
// session.
Reply DeleteDatabase(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 3)) return reply;
    const unsigned card = r.U8();
    r.U8();
    const std::string name = r.CString();
    reply.detail = " card=" + std::to_string(card) + " name=" + Quote(name);
    if (!FirstArg::Need(reply, r.Ok())) return reply;
    if (session.FaultedName(name, reply)) return reply;
    Database* db = card == 0 ? s.FindDatabase(name) : nullptr;
    if (!db) {
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    if (db->inRom) {
        reply.error = palm::kDlpErrReadOnly;
        return reply;
    }
    bool isOpen = db->openOnDevice;
    // Session entries refer to databases by name, so deleting an open one would leave a handle
    // that leads nowhere.
    for (const auto& [h, o] : session.open)
        if (o.name == db->name) isOpen = true;
    if (isOpen) {
        reply.error = palm::kDlpErrAlreadyOpen;
        return reply;
    }
    // FindDatabase returned a pointer into this vector, so the subtraction gives the index to
    // erase. db must not be used after this.
    s.databases.erase(s.databases.begin() + (db - s.databases.data()));
    reply.changed = true;
    return reply;
}

// Answers with a 16-bit count followed by that many bytes, for the app info or the sort info
// depending on the request.
Reply ReadInfoBlock(State& s, Session& session, Request request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 6)) return reply;
    const std::uint8_t handle = r.U8();
    r.U8();
    const unsigned offset = r.U16();
    const unsigned length = r.U16();
    Database* db = session.ByHandle(s, handle, reply, false);
    if (!db) return reply;
    const Bytes& block = IsInfoBlockOfApp(request) ? db->appInfo : db->sortInfo;
    // A missing block is an error, while an offset past the end of an existing block succeeds with
    // zero bytes.
    if (block.empty()) {
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    const std::size_t from = std::min<std::size_t>(offset, block.size());
    // A length of 0xFFFF asks for everything from the offset on. For a 100-byte block and offset
    // 90, that gives min(100, 10) = 10 bytes; with offset 200, from becomes 100 and the count is
    // 0.
    const std::size_t n =
        std::min<std::size_t>(length == 0xFFFF ? block.size() : length, block.size() - from);
    Bytes out;
    Writer w(out);
    w.U16(std::uint32_t(n)).Bytes(block.data() + from, n);
    reply.detail += " size=" + std::to_string(n);
    reply.args.push_back({kArgFirst, out});
    return reply;
}

// Replaces the whole block; there is no offset for a partial write.
Reply WriteInfoBlock(State& s, Session& session, Request request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 4)) return reply;
    const std::uint8_t handle = r.U8();
    r.U8();
    const unsigned length = r.U16();
    // Asking for write access makes ByHandle refuse ROM databases and read-only handles, and also
    // mark the database and the reply as changed.
    Database* db = session.ByHandle(s, handle, reply, true);
    if (!db) return reply;
    // A length larger than the data that arrived is cut to what is there. Zero length empties the
    // block, which ReadInfoBlock then reports as not found.
    Bytes data = r.Bytes(std::min<std::size_t>(length, r.Left()));
    reply.detail += " size=" + std::to_string(data.size());
    if (data.size() > s.FreeRam()) {
        reply.error = palm::kDlpErrMemory;
        return reply;
    }
    (IsInfoBlockOfApp(request) ? db->appInfo : db->sortInfo) = std::move(data);
    return reply;
}

Reply ReadOpenDatabaseInfo(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 1)) return reply;
    Database* db = session.ByHandle(s, r.U8(), reply, false);
    if (!db) return reply;
    // A database holds either resources or records, so the count comes from whichever list its
    // kind uses.
    const std::size_t n = db->IsResource() ? db->resources.size() : db->records.size();
    Bytes out;
    Writer(out).U16(std::uint32_t(n));
    reply.detail += " count=" + std::to_string(n);
    reply.args.push_back({kArgFirst, out});
    return reply;
}

// By name (first argument id) or by handle (second argument id).
Reply FindDatabase(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    // The version test comes first, so a DLP 1.0 handheld answers that the request is illegal
    // whatever the argument looks like.
    if (!Dlp11(s.profile, reply) || !FirstArg::Need(reply, in.arg && r.Left() >= 2)) return reply;
    const std::uint8_t options = r.U8();
    Database* db = nullptr;
    std::uint8_t handle = 0;
    if (in.arg->id == kArgSecond) {
        handle = r.U8();
        db = session.ByHandle(s, handle, reply, false);
        if (!db) return reply;
    } else {
        const unsigned card = r.U8();
        const std::string name = r.CString();
        reply.detail = " name=" + Quote(name);
        if (!FirstArg::Need(reply, r.Ok())) return reply;
        if (session.FaultedName(name, reply)) return reply;
        db = card == 0 ? s.FindDatabase(name) : nullptr;
        if (!db) {
            reply.error = palm::kDlpErrNotFound;
            return reply;
        }
        // Reports the handle if this session has the database open. Otherwise it stays 0, which
        // Session::Open never gives out. With several opens, the last one visited is reported.
        for (const auto& [h, o] : session.open)
            if (o.name == db->name) handle = h;
    }
    reply.detail += " options=" + Hex(options, 2);
    const std::size_t index = std::size_t(db - s.databases.data());
    Bytes info;
    Writer w(info);
    // The two zero bytes, the local id and the handle make a 10-byte head; the list entry follows
    // it.
    w.U8(0).U8(0).U32(db->localId).U32(handle).Bytes(ListEntry(s, *db, index));
    Bytes sizes;
    // Totals count only the contents of the records or resources; MemorySize supplies the separate
    // figure for the whole database.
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
    const std::uint32_t count = std::uint32_t(db->IsResource() ? db->resources.size() : db->records.size());
    Writer(sizes)
        .U32(count)
        .U32(db->MemorySize())
        .U32(data)
        .U32(std::uint32_t(db->appInfo.size()))
        .U32(std::uint32_t(db->sortInfo.size()))
        .U32(maxRec);
    // Sizes move to the first argument when they are asked for alone. Options 0x40 give just the
    // sizes, 0x80 the head with the list entry, 0xC0 both in two arguments, and 0 only the head.
    if ((options & kFindSizes) && !(options & kFindEntry)) {
        reply.args.push_back({kArgFirst, sizes});
    } else {
        // Without the entry option, everything after the 10-byte head is dropped.
        if (!(options & kFindEntry)) info.resize(10);
        reply.args.push_back({kArgFirst, info});
        if (options & kFindSizes) reply.args.push_back({kArgSecond, sizes});
    }
    return reply;
}

// Changes the header fields of an open database. The 40 bytes required are 8 up to the version, 24
// for three dates and 8 for type and creator; the name after them is optional.
Reply SetDatabaseInfo(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 40)) return reply;
    const std::uint8_t handle = r.U8();
    r.U8();
    const std::uint16_t clear = r.U16();
    const std::uint16_t set = r.U16();
    const std::uint16_t version = r.U16();
    const Bytes created = r.Bytes(8), modified = r.Bytes(8), backedUp = r.Bytes(8);
    const palm::FourCharCode type = r.U32(), creator = r.U32();
    Bytes nameArea = r.Rest();
    // The name ends at the first zero byte, or at the end of the argument if there is none. An
    // empty name keeps the current one.
    std::string name(nameArea.begin(), std::find(nameArea.begin(), nameArea.end(), 0));
    // Asks without write access, so a handle opened only for reading is enough here; that is why
    // ROM is checked separately below.
    Database* db = session.ByHandle(s, handle, reply, false);
    reply.detail +=
        " clear=" + Hex(clear, 4) + " set=" + Hex(set, 4) + (name.empty() ? "" : " name=" + Quote(name));
    if (!db) return reply;
    if (db->inRom) {
        reply.error = palm::kDlpErrReadOnly;
        return reply;
    }
    // Sending the current name back is not a rename, and would otherwise fail because the name
    // already exists.
    if (!name.empty() && name != db->name) {
        if (name.size() > 31) {
            reply.error = palm::kDlpErrParameter;
            return reply;
        }
        if (s.FindDatabase(name)) {
            reply.error = palm::kDlpErrAlreadyExists;
            return reply;
        }
        // Open handles find their database by name, so they must be renamed along with it, and
        // before db->name is overwritten, since the comparison needs the old name.
        for (auto& [h, o] : session.open)
            if (o.name == db->name) o.name = name;
        db->name = name;
    }
    const std::uint16_t keep = palm::kDbAttrResource | palm::kDbAttrOpen;
    // The resource and open bits keep their stored values whatever is sent. Among the others,
    // clearing comes first, so a bit in both masks ends up set: stored 0x0018 with clear 0x0008
    // and set 0x0040 gives 0x0050, if none of these is a kept bit.
    db->attributes = std::uint16_t((db->attributes & keep) | (((db->attributes & ~clear) | set) & ~keep));
    db->version = version;
    // A date whose first two bytes are zero means leave it as it is. Type and creator use zero the
    // same way, while the version has no such value and is overwritten each time.
    if (created[0] || created[1]) db->created = DlpDateToPalmTime(created.data());
    if (modified[0] || modified[1]) db->modified = DlpDateToPalmTime(modified.data());
    if (backedUp[0] || backedUp[1]) db->backedUp = DlpDateToPalmTime(backedUp.data());
    if (type) db->type = type;
    if (creator) db->creator = creator;
    reply.changed = true;
    return reply;
}

}  // namespace sim::dlp
