// Requests about the handheld itself and its user: user and system
// information, the clock, storage, reset, the sync log, the session's
// begin and end, application preferences and features.

#include <algorithm>

#include "../internal.h"
#include "../log_text.h"
#include "handlers.h"

namespace sim::dlp {

namespace {

// Answers requests by reading or changing the shared State and filling a Reply: arguments to send
// back, an error, a detail text for the log and a mark that state changed. Handlers that need
// input first check its minimum length, and those for preferences and features first ask whether
// the profile supports them. The sync dates link two requests: WriteUserInfo stores the last sync
// date, and EndConnection later copies it as the good one. Preferences live in two ordinary
// resource databases, chosen by the backed-up flag.
const char* PreferencesName(bool backedUp) {
    return backedUp ? "Saved Preferences" : "Unsaved Preferences";
}

}  // namespace

Reply ReadUserInfo(State& s, Session&, Request, const Args&) {
    Reply reply;
    Bytes out;
    Writer w(out);
    const std::string name = s.user.UserName();
    w.U32(s.user.userId).U32(s.user.viewerId).U32(s.user.lastSyncPc);
    w.Bytes(DlpDate(s.userLastGoodSync)).Bytes(DlpDate(s.userLastSync));
    // The name length counts the terminating zero that CString writes: "Ann" is sent as 4. The
    // password follows the name and has no terminator of its own.
    w.U8(std::uint32_t(name.size() + 1)).U8(s.user.passwordLength);
    w.CString(name).Bytes(s.user.password, s.user.passwordLength);
    reply.args.push_back({kArgFirst, out});
    return reply;
}

Reply WriteUserInfo(State& s, Session&, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    // 22 bytes are the fixed part: three longs, an eight-byte date, the flags and the name length.
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 22)) return reply;
    const std::uint32_t userId = r.U32(), viewerId = r.U32(), pc = r.U32();
    const Bytes d = r.Bytes(8);
    const std::uint8_t flags = r.U8();
    const std::uint8_t nameLength = r.U8();
    // The stated length is cut to the bytes that arrived, and the name then ends at its first
    // zero, so a terminator counted in the length is not stored.
    Bytes nameBytes = r.Bytes(std::min<std::size_t>(nameLength, r.Left()));
    std::string name(nameBytes.begin(), std::find(nameBytes.begin(), nameBytes.end(), 0));
    // Each flag bit releases one field; the others are parsed but ignored. Flags 0x90 change the
    // user id (0x80) and the name (0x10) and leave the rest alone.
    if (flags & 0x80) s.user.userId = userId;
    if (flags & 0x40) s.user.lastSyncPc = pc;
    if (flags & 0x20) s.userLastSync = DlpDateToPalmTime(d.data());
    // Only the first 40 characters are stored, while the log shows the name as received.
    if (flags & 0x10) s.user.SetUserName(name.substr(0, 40));
    if (flags & 0x08) s.user.viewerId = viewerId;
    reply.detail = " name=" + Quote(name) + " flags=" + Hex(flags, 2);
    reply.changed = true;
    return reply;
}

Reply ReadSystemInfo(State& s, Session&, Request, const Args&) {
    Reply reply;
    const Profile& p = s.profile;
    Bytes out;
    Writer w(out);
    w.U32(p.romVersion).U32(p.locale).U8(0).U8(std::uint32_t(p.productId.size()));
    w.Bytes(p.productId.data(), p.productId.size());
    reply.args.push_back({kArgFirst, out});
    return reply;
}

Reply GetSysDateTime(State&, Session&, Request, const Args&) {
    Reply reply;
    reply.args.push_back({kArgFirst, DlpDate(Handheld::Now())});
    return reply;
}

// The handheld keeps the host's clock.
Reply SetSysDateTime(State&, Session&, Request, const Args&) {
    return {};
}

Reply ReadStorageInfo(State& s, Session&, Request, const Args& args) {
    Reply reply;
    const Profile& p = s.profile;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 1)) return reply;
    const unsigned card = r.U8();
    reply.detail = " card=" + std::to_string(card);
    // Card 0 is the only one; another number is answered as not found.
    if (card != 0) {
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    Bytes entry;
    Writer e(entry);
    // The leading zero holds the place of the entry's length, which is known only once both names
    // are written.
    e.U8(0).U8(0).U16(1).Bytes(DlpDate(0xB6E74480));  // card 0, version 1, made 2001-02-01
    e.U32(p.romSize).U32(p.ramSize).U32(s.FreeRam());
    e.U8(std::uint32_t(p.cardName.size())).U8(std::uint32_t(p.manufacturer.size()));
    e.Bytes(p.cardName.data(), p.cardName.size()).Bytes(p.manufacturer.data(), p.manufacturer.size());
    e.PadEven();
    // Set after the padding so that the length includes it. The fixed part is 26 bytes, so names
    // of 5 and 4 characters make 35, padded to 36.
    entry[0] = std::uint8_t(entry.size());
    Bytes out;
    Writer w(out);
    w.U8(0).U8(0).U8(0).U8(1).Bytes(entry);
    reply.args.push_back({kArgFirst, out});
    return reply;
}

// Takes effect after the session.
Reply ResetSystem(State& s, Session&, Request, const Args&) {
    Reply reply;
    // Only notes the wish; the handler itself resets nothing, so later requests of the session
    // still find the state intact.
    s.resetRequested = true;
    reply.changed = true;
    return reply;
}

Reply AddSyncLogEntry(State&, Session&, Request, const Args& args) {
    Reply reply;
    const Arg* a0 = FirstArg(args).arg;
    // The text ends at its first zero. A missing argument counts as an empty text, not as an
    // error, and the text goes only into the request's detail.
    std::string text =
        a0 ? std::string(a0->data.begin(), std::find(a0->data.begin(), a0->data.end(), 0)) : std::string();
    reply.detail = " text=" + Quote(text);
    return reply;
}

Reply BeginOperation(State&, Session&, Request, const Args&) {
    return {};
}

// The session ends after the answer; a status of 0 is a good sync.
Reply EndConnection(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    // Without a two-byte status the answer goes out at once, and neither the sync date nor the
    // session's open items are touched.
    if (args.empty() || args[0].data.size() < 2) return reply;
    const unsigned status = (args[0].data[0] << 8) | args[0].data[1];
    reply.detail = " status=" + std::to_string(status);
    // Prefers the date the desktop wrote through WriteUserInfo; the clock stands in when that date
    // is 0. Any other status keeps the previous good date.
    if (status == 0) s.userLastGoodSync = s.userLastSync ? s.userLastSync : Handheld::Now();
    session.CloseAll(s);
    reply.changed = true;
    return reply;
}

// Preferences are resources (type = creator) of the preference databases,
// their first two bytes the version.
Reply ReadAppPreference(State& s, Session&, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    // The profile check runs first, so a device without this request answers that before its
    // arguments are judged. The ten bytes are creator, id, maximum size, flags and one byte that
    // is not read.
    if (!Dlp11(s.profile, reply) || !FirstArg::Need(reply, in.arg && r.Left() >= 10)) return reply;
    const palm::FourCharCode creator = r.U32();
    const std::uint16_t id = r.U16();
    const unsigned maxSize = r.U16();
    const bool backedUp = r.U8() & 0x80;
    reply.detail =
        " creator=" + Code(creator) + " id=" + std::to_string(id) + (backedUp ? " saved" : " unsaved");
    const Database* prefs = s.FindDatabase(PreferencesName(backedUp));
    const Resource* res = nullptr;
    if (prefs)
        for (const auto& x : prefs->resources)
            if (x.type == creator && x.id == id) res = &x;
    if (!res) {
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    // With 00 03 41 42 43 stored and a maximum of 2, the version is 3, the actual size 3 and the
    // bytes returned 41 42. Data shorter than two bytes gives version 0 and size 0.
    const std::uint16_t version =
        res->data.size() >= 2 ? std::uint16_t((res->data[0] << 8) | res->data[1]) : 0;
    const std::size_t actual = res->data.size() > 2 ? res->data.size() - 2 : 0;
    const std::size_t n = std::min<std::size_t>(actual, maxSize);
    Bytes out;
    Writer w(out);
    // Both the full and the returned size are sent, so the caller can tell that its maximum cut
    // the data.
    w.U16(version).U16(std::uint32_t(actual)).U16(std::uint32_t(n));
    if (n) w.Bytes(res->data.data() + 2, n);
    reply.args.push_back({kArgFirst, out});
    return reply;
}

Reply WriteAppPreference(State& s, Session&, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!Dlp11(s.profile, reply) || !FirstArg::Need(reply, in.arg && r.Left() >= 12)) return reply;
    const palm::FourCharCode creator = r.U32();
    const std::uint16_t id = r.U16();
    const std::uint16_t version = r.U16();
    const unsigned size = r.U16();
    const bool backedUp = r.U8() & 0x80;
    // Steps over the byte after the flags; the data starts behind it, at offset 12.
    r.U8();
    // Takes no more than what arrived, so the size logged and stored may be below the size
    // announced.
    Bytes data = r.Bytes(std::min<std::size_t>(size, r.Left()));
    reply.detail =
        " creator=" + Code(creator) + " id=" + std::to_string(id) + " size=" + std::to_string(data.size());
    const std::string dbName = PreferencesName(backedUp);
    Database* prefs = s.FindDatabase(dbName);
    // The database is made on the first write. Only the saved one gets the backup attribute.
    if (!prefs) {
        Database db;
        db.name = dbName;
        db.type = palm::FourChar("sprf");
        db.creator = palm::kCreatorSystem;
        db.attributes = palm::kDbAttrResource | (backedUp ? palm::kDbAttrBackup : 0);
        db.created = db.modified = Handheld::Now();
        s.AddDatabase(std::move(db));
        // Looked up again because the local database was moved into the state; the changes below
        // must reach the state's own copy.
        prefs = s.FindDatabase(dbName);
    }
    Bytes stored;
    // The version goes in front of the data, where ReadAppPreference expects it.
    Writer(stored).U16(version).Bytes(data);
    auto it = std::find_if(prefs->resources.begin(), prefs->resources.end(),
                           [&](const Resource& x) { return x.type == creator && x.id == id; });
    // An existing entry is replaced as a whole, so a shorter value leaves no old tail and writing
    // twice adds no duplicate.
    if (it != prefs->resources.end())
        it->data = std::move(stored);
    else
        prefs->resources.push_back({creator, id, std::move(stored)});
    prefs->modified = Handheld::Now();
    ++prefs->modificationNumber;
    reply.changed = true;
    return reply;
}

Reply ReadFeature(State& s, Session&, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!Dlp11(s.profile, reply) || !FirstArg::Need(reply, in.arg && r.Left() >= 6)) return reply;
    const palm::FourCharCode creator = r.U32();
    const std::uint16_t number = r.U16();
    reply.detail = " creator=" + Code(creator) + " number=" + std::to_string(number);
    // The same table serves FtrGet in a remote call, but here a missing feature is an error of the
    // request itself, not a value in D0.
    auto it = s.features.find({creator, number});
    if (it == s.features.end()) {
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    Bytes out;
    Writer(out).U32(it->second);
    reply.detail += " value=" + Hex(it->second);
    reply.args.push_back({kArgFirst, out});
    return reply;
}

}  // namespace sim::dlp
