// Requests about the entries of an open database: records and resources
// read, written and deleted, and the two clean-ups.

#include <algorithm>

#include "../log_text.h"
#include "handlers.h"

namespace sim::dlp {

namespace {

// DlpDeleteRecord / DlpDeleteResource flags.
constexpr std::uint8_t kDeleteAll = 0x80;
// With this flag the id field of a delete request carries a category number in its low four bits
// instead of a record id. kDeleteAll is tested first, so it wins when both bits are set.
constexpr std::uint8_t kDeleteCategory = 0x40;

constexpr std::uint8_t kRecAttrBusy = 0x20;
constexpr std::uint8_t kRecAttrDirty = 0x40;

}  // namespace

// By id (first argument id) or by index (second argument id).
Reply ReadRecord(State& s, Session& session, Request, const Args& args) {
    // The record is found by its 32-bit id or its 16-bit position, and both ways end in one index,
    // so the range check and the answer below are shared.
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 8)) return reply;
    const std::uint8_t handle = r.U8();
    r.U8();
    const bool byIndex = in.arg->id == kArgSecond;
    std::uint32_t key = byIndex ? r.U16() : r.U32();
    const unsigned offset = r.U16();
    const unsigned maxLength = r.U16();
    Database* db = session.ByHandle(s, handle, reply, false);
    // Logged before the null check, so a request with a bad handle still shows which record it
    // asked for.
    reply.detail += (byIndex ? " index=" : " id=") + std::to_string(key);
    if (!db) return reply;
    if (db->IsResource()) {
        reply.error = palm::kDlpErrParameter;
        return reply;
    }
    std::size_t index = 0;
    if (byIndex) {
        index = key;
    } else {
        // The record count stands for "no match", so an unknown id fails the same range check as
        // an index that is too large.
        index = db->records.size();
        for (std::size_t i = 0; i < db->records.size(); ++i)
            if (db->records[i].id == key) index = i;
    }
    if (index >= db->records.size()) {
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    const Record& rec = db->records[index];
    // Both values are clamped so the copy stays within the record. For a 100-byte record, offset
    // 90 and maximum 50 give from 90 and n 10; offset 200 gives from 100 and n 0, which is an
    // answer with a header and no data, not an error.
    const std::size_t from = std::min<std::size_t>(offset, rec.data.size());
    const std::size_t n = std::min<std::size_t>(maxLength, rec.data.size() - from);
    Bytes out;
    Writer w(out);
    // The size sent is that of the whole record, not of the piece that follows, so a desktop
    // reading in pieces can tell how much is left.
    w.U32(rec.id).U16(std::uint32_t(index)).U16(std::uint32_t(rec.data.size()));
    w.U8(rec.attributes).U8(rec.category).Bytes(rec.data.data() + from, n);
    reply.args.push_back({kArgFirst, out});
    return reply;
}

Reply WriteRecord(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    // The eight bytes are handle, one unused byte, id, attributes and category. Whatever follows
    // them is the record's data, without a length field of its own.
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 8)) return reply;
    const std::uint8_t handle = r.U8();
    r.U8();
    std::uint32_t id = r.U32();
    const std::uint8_t attributes = r.U8();
    const std::uint8_t category = r.U8();
    Bytes data = r.Rest();
    // Asking for write access marks the handle modified, which later makes Close bump the
    // database's modification number.
    Database* db = session.ByHandle(s, handle, reply, true);
    reply.detail += " id=" + std::to_string(id) + " size=" + std::to_string(data.size());
    if (!db) return reply;
    // Like DmNewRecord, the handheld has no records of zero bytes.
    if (db->IsResource() || data.empty()) {
        reply.error = palm::kDlpErrParameter;
        return reply;
    }
    // The whole new size counts, even when it replaces an existing record whose old bytes would be
    // given back. With 1000 bytes free, 984 bytes of data pass and 985 do not.
    if (data.size() + 16 > s.FreeRam()) {
        reply.error = palm::kDlpErrMemory;
        return reply;
    }
    // Id 0 asks for a new record. Any other id overwrites the record that has it, or creates one
    // under exactly that id when there is none.
    Record* existing = nullptr;
    if (id != 0)
        for (auto& rec : db->records)
            if (rec.id == id) existing = &rec;
    if (!existing) {
        if (id == 0) {
            // New unique ids come from the database's seed, never reused.
            do {
                // Ids are 24 bits wide. A seed of 0x00FFFFFF steps to 0x01000000, which masks to
                // 0, so the loop runs again and tries 1. Ids already present, such as those the
                // desktop chose itself, are skipped too.
                id = (++db->uniqueIdSeed) & 0x00FFFFFF;
            } while (id == 0 || std::any_of(db->records.begin(), db->records.end(),
                                            [&](const Record& x) { return x.id == id; }));
        }
        db->records.push_back(Record{id, 0, 0, {}});
        // Taken after the push, because growing the vector can move the records and leave an
        // earlier pointer dangling.
        existing = &db->records.back();
    }
    existing->attributes = attributes & std::uint8_t(~kRecAttrBusy);  // never busy
    // Keeps the category within 0 to 15: 0x13 is stored as 3.
    existing->category = category & 0x0F;
    existing->data = std::move(data);
    Bytes out;
    // The id goes back in each successful answer; for a request with id 0 this is how the desktop
    // learns the one assigned.
    Writer(out).U32(id);
    reply.args.push_back({kArgFirst, out});
    return reply;
}

Reply DeleteRecord(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 6)) return reply;
    const std::uint8_t handle = r.U8();
    const std::uint8_t flags = r.U8();
    const std::uint32_t id = r.U32();
    Database* db = session.ByHandle(s, handle, reply, true);
    reply.detail += " flags=" + Hex(flags, 2) + " id=" + std::to_string(id);
    if (!db) return reply;
    auto& recs = db->records;
    const std::size_t before = recs.size();
    if (flags & kDeleteAll) {
        recs.clear();
    } else if (flags & kDeleteCategory) {
        // The id field is the category here, so 0x12 removes the records of category 2. A category
        // without records is not an error.
        recs.erase(std::remove_if(recs.begin(), recs.end(),
                                  [&](const Record& x) { return x.category == (id & 0x0F); }),
                   recs.end());
    } else {
        recs.erase(std::remove_if(recs.begin(), recs.end(), [&](const Record& x) { return x.id == id; }),
                   recs.end());
        // Only deleting by id can fail this way: an unchanged count means no record had the id.
        if (recs.size() == before) reply.error = palm::kDlpErrNotFound;
    }
    return reply;
}

// By index (first argument id) or by type and id (second argument id).
Reply ReadResource(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    // Eight bytes cover the form by index: handle, unused byte, index, offset and maximum length.
    // The form by type needs twelve.
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 8)) return reply;
    const std::uint8_t handle = r.U8();
    r.U8();
    const bool byType = in.arg->id == kArgSecond;
    std::size_t index = 0;
    palm::FourCharCode type = 0;
    unsigned id = 0;
    if (byType) {
        type = r.U32();
        id = r.U16();
    } else {
        index = r.U16();
    }
    const unsigned offset = r.U16();
    const unsigned maxLength = r.U16();
    // Catches a form by type that passed the first check but ended before its last field, before
    // any of the values are used.
    if (!FirstArg::Need(reply, r.Ok())) return reply;
    Database* db = session.ByHandle(s, handle, reply, false);
    reply.detail +=
        byType ? " type=" + Code(type) + " id=" + std::to_string(id) : " index=" + std::to_string(index);
    if (!db) return reply;
    if (!db->IsResource()) {
        reply.error = palm::kDlpErrParameter;
        return reply;
    }
    if (byType) {
        // As in ReadRecord, the count means "no match"; here the first match ends the search.
        index = db->resources.size();
        for (std::size_t i = 0; i < db->resources.size(); ++i)
            if (db->resources[i].type == type && db->resources[i].id == id) {
                index = i;
                break;
            }
    }
    if (index >= db->resources.size()) {
        reply.error = palm::kDlpErrNotFound;
        return reply;
    }
    const Resource& res = db->resources[index];
    const std::size_t from = std::min<std::size_t>(offset, res.data.size());
    const std::size_t n = std::min<std::size_t>(maxLength, res.data.size() - from);
    Bytes out;
    Writer w(out);
    // The index is sent in both forms, so a desktop that asked by type and id also learns the
    // resource's position.
    w.U32(res.type).U16(res.id).U16(std::uint32_t(index)).U16(std::uint32_t(res.data.size()));
    w.Bytes(res.data.data() + from, n);
    reply.args.push_back({kArgFirst, out});
    return reply;
}

Reply WriteResource(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 10)) return reply;
    const std::uint8_t handle = r.U8();
    r.U8();
    const palm::FourCharCode type = r.U32();
    const std::uint16_t id = r.U16();
    const unsigned size = r.U16();
    // The stated size is cut to what arrived: 500 stated with 300 left stores 300 bytes. Bytes
    // beyond the stated size are ignored.
    Bytes data = r.Bytes(std::min<std::size_t>(size, r.Left()));
    Database* db = session.ByHandle(s, handle, reply, true);
    reply.detail +=
        " type=" + Code(type) + " id=" + std::to_string(id) + " size=" + std::to_string(data.size());
    if (!db) return reply;
    if (!db->IsResource() || data.empty()) {
        reply.error = palm::kDlpErrParameter;
        return reply;
    }
    if (data.size() + 16 > s.FreeRam()) {
        reply.error = palm::kDlpErrMemory;
        return reply;
    }
    auto it = std::find_if(db->resources.begin(), db->resources.end(),
                           [&](const Resource& x) { return x.type == type && x.id == id; });
    // Replacing the data in place keeps the resource's index; a new type and id pair goes to the
    // end, so the other indexes stay valid.
    if (it != db->resources.end())
        it->data = std::move(data);
    else
        db->resources.push_back({type, id, std::move(data)});
    return reply;
}

Reply DeleteResource(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    // Type and id must be present even with kDeleteAll, which does not look at them.
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 8)) return reply;
    const std::uint8_t handle = r.U8();
    const std::uint8_t flags = r.U8();
    const palm::FourCharCode type = r.U32();
    const std::uint16_t id = r.U16();
    Database* db = session.ByHandle(s, handle, reply, true);
    if (!db) return reply;
    auto& res = db->resources;
    const std::size_t before = res.size();
    if (flags & kDeleteAll)
        res.clear();
    else
        res.erase(std::remove_if(res.begin(), res.end(),
                                 [&](const Resource& x) { return x.type == type && x.id == id; }),
                  res.end());
    // Deleting everything succeeds on an empty database too; otherwise an unchanged count means no
    // resource matched.
    if (!(flags & kDeleteAll) && res.size() == before) reply.error = palm::kDlpErrNotFound;
    return reply;
}

// Purges the deleted records.
Reply CleanUpDatabase(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 1)) return reply;
    Database* db = session.ByHandle(s, r.U8(), reply, true);
    if (!db) return reply;
    auto& recs = db->records;
    // The remaining records keep their order but move up, so their indexes can change. Finding
    // nothing to purge is a success.
    recs.erase(std::remove_if(recs.begin(), recs.end(),
                              [](const Record& x) { return x.attributes & palm::kRecAttrDeleted; }),
               recs.end());
    return reply;
}

// Resets the sync flags of the records.
Reply TidyDatabase(State& s, Session& session, Request, const Args& args) {
    Reply reply;
    FirstArg in(args);
    Reader& r = in.r;
    if (!FirstArg::Need(reply, in.arg && r.Left() >= 1)) return reply;
    Database* db = session.ByHandle(s, r.U8(), reply, true);
    if (!db) return reply;
    // Clears just the dirty bit, so 0x50 becomes 0x10; the other attributes and the category stay.
    for (auto& rec : db->records) rec.attributes &= std::uint8_t(~kRecAttrDirty);
    return reply;
}

}  // namespace sim::dlp
