// System calls of the memory, data, feature and system managers, events and
// the desktop link's call-application reply.
#include <cstring>

#include "machine.h"

namespace sim::palmos {

namespace {

// Implements simulated system calls as small handlers, which SystemTraps lists in a table by trap
// number. A handler takes its arguments from c.args in the order the program passed them, works on
// the machine c.m, and leaves a number through SetResult or an address through SetPointer. The
// memory calls share one model: a handle is the address of a long that holds the data address of
// its chunk, and the chunk records its handle and lock count. Resources reach the program through
// the same handles, and c.detail collects the text that describes the call.
constexpr std::uint16_t kDlkCtlSendCallAppReply = 9;
constexpr std::uint32_t kReplyBlockSize = 22;
constexpr std::uint16_t kAppStopEvent = 22;
constexpr std::uint32_t kEventSize = 24;
constexpr std::uint16_t kRamHeaps = 1;
constexpr std::uint32_t kRomHeapOffset = 0x100;  // the first ROM heap, just past the card header
constexpr std::uint32_t kOpenRefBase = 0x00DB0000;

void Ok(Call& c) {
    c.m.SetResult(kErrNone);
}

// ---- memory ----

void MemPtrNew(Call& c) {
    // Reading an argument moves c.args on to the next one, so the reads must follow the program's
    // parameter order, even for values that are not used.
    std::uint32_t size = c.args.U32();
    c.detail = " size=" + std::to_string(size);
    c.m.SetPointer(c.m.PtrNew(size));
}

void MemHandleNew(Call& c) {
    std::uint32_t size = c.args.U32();
    c.detail = " size=" + std::to_string(size);
    c.m.SetPointer(c.m.HandleNew(size));
}

void MemChunkFree(Call& c) {
    std::uint32_t p = c.args.Ptr();
    c.detail = " " + Hex(p, 6);
    c.m.SetResult(c.m.FreeChunk(p) ? kErrNone : kMemErrInvalidParam);
}

void MemHandleFree(Call& c) {
    std::uint32_t h = c.args.Ptr(), p = 0;
    c.detail = " " + Hex(h, 6);
    // The handle is resolved to its chunk first, and the && keeps FreeChunk from running with p
    // still 0 when the handle is bad.
    c.m.SetResult(c.m.HandleChunk(h, &p) && c.m.FreeChunk(p) ? kErrNone : kMemErrInvalidParam);
}

void MemMove(Call& c) {
    std::uint32_t dst = c.args.Ptr(), src = c.args.Ptr();
    // The count is taken as signed, so 0xFFFFFFFF becomes -1 and moves nothing instead of asking
    // for 4 GB. Zero and negative counts still report success.
    std::int32_t n = std::int32_t(c.args.U32());
    c.detail = " " + Hex(dst, 6) + " <- " + Hex(src, 6) + " n=" + std::to_string(n);
    if (n > 0) {
        const std::uint8_t* from = c.m.Source(src, std::uint32_t(n));
        // The ranges may overlap, as when a program shifts a buffer by a few bytes, so this has to
        // be memmove and not memcpy.
        std::memmove(c.m.Dest(dst, std::uint32_t(n)), from, std::size_t(n));
    }
    Ok(c);
}

void MemSet(Call& c) {
    std::uint32_t dst = c.args.Ptr();
    std::int32_t n = std::int32_t(c.args.U32());
    std::uint8_t v = c.args.U8();
    c.detail = " " + Hex(dst, 6) + " n=" + std::to_string(n);
    if (n > 0) std::memset(c.m.Dest(dst, std::uint32_t(n)), v, std::size_t(n));
    Ok(c);
}

void MemHandleLock(Call& c) {
    std::uint32_t h = c.args.Ptr(), p = 0;
    Chunk* chunk = c.m.HandleChunk(h, &p);
    c.detail = " " + Hex(h, 6);
    // A bad handle ends the run as a fault here, while unlocking, sizing or resizing one merely
    // returns an error or 0.
    if (!chunk) throw Stop{LaunchResult::End::Fault, "MemHandleLock of a bad handle " + Hex(h, 8)};
    // Locks are counted, so two locks need two unlocks before MemHandleResize will accept the
    // chunk again.
    ++chunk->locks;
    c.m.SetPointer(p);
}

void MemHandleUnlock(Call& c) {
    std::uint32_t h = c.args.Ptr();
    Chunk* chunk = c.m.HandleChunk(h);
    c.detail = " " + Hex(h, 6);
    // The count stops at 0. An extra unlock changes nothing and still succeeds, because only an
    // unknown handle is an error.
    if (chunk && chunk->locks > 0) --chunk->locks;
    c.m.SetResult(chunk ? kErrNone : kMemErrInvalidParam);
}

void MemHandleSize(Call& c) {
    std::uint32_t h = c.args.Ptr();
    Chunk* chunk = c.m.HandleChunk(h);
    c.m.SetResult(chunk ? chunk->size : 0);
}

void MemPtrSize(Call& c) {
    Chunk* chunk = c.m.FindChunk(c.args.Ptr());
    c.m.SetResult(chunk ? chunk->size : 0);
}

void MemHandleResize(Call& c) {
    std::uint32_t h = c.args.Ptr(), size = c.args.U32(), p = 0;
    Chunk* chunk = c.m.HandleChunk(h, &p);
    c.detail = " " + Hex(h, 6) + " size=" + std::to_string(size);
    if (!chunk) return c.m.SetResult(kMemErrInvalidParam);
    // A locked chunk must stay put, since the program may hold its address, and resizing here
    // means moving to a new chunk.
    if (chunk->locks) return c.m.SetResult(kMemErrChunkLocked);
    // The new chunk is allocated while the old one still exists, so a failure leaves the handle
    // and its data as they were. The heap therefore needs room for both at once, even when
    // shrinking.
    std::uint32_t np = c.m.PtrNew(size);
    if (!np) return c.m.SetResult(kMemErrNotEnoughSpace);
    // Copies the smaller of the two sizes: going from 100 to 40 bytes keeps the first 40, and
    // going from 40 to 100 copies the 40 there are.
    std::memcpy(c.m.memory.data() + np, c.m.memory.data() + p, std::min(size, chunk->size));
    // The old chunk is detached before it is freed, because the handle lives on and is about to
    // name the new chunk.
    chunk->handle = 0;
    c.m.FreeChunk(p);
    c.m.FindChunk(np)->handle = h;
    // The chunk's handle field and the long stored at the handle must name each other, so both are
    // updated. The program keeps the same handle value and sees the new address at its next lock.
    c.m.Put32(h, np);
    c.m.SetResult(kErrNone);
}

void MemCardInfo(Call& c) {
    std::uint16_t card = c.args.U16();
    std::uint32_t name = c.args.Ptr(), manuf = c.args.Ptr(), version = c.args.Ptr(), created = c.args.Ptr(),
                  romSize = c.args.Ptr(), ramSize = c.args.Ptr(), freeBytes = c.args.Ptr();
    const Profile& p = c.m.state.profile;
    // Another card number fails before any output is written. For card 0, each null output pointer
    // below just skips its value.
    if (card != 0) return c.m.SetResult(kSysErrParamErr);
    if (name) c.m.PutCString(name, p.cardName, 32);
    if (manuf) c.m.PutCString(manuf, p.manufacturer, 32);
    if (version) c.m.Put16(version, 1);
    if (created) c.m.Put32(created, 0);
    // A nonzero helperReportedRomSize in the profile takes the place of the real ROM size in this
    // answer.
    if (romSize) c.m.Put32(romSize, p.helperReportedRomSize ? p.helperReportedRomSize : p.romSize);
    if (ramSize) c.m.Put32(ramSize, p.ramSize);
    if (freeBytes) c.m.Put32(freeBytes, c.m.state.FreeRam());
    Ok(c);
}

void MemNumRAMHeaps(Call& c) {
    c.m.SetResult(kRamHeaps);
}

// Heap ids: the RAM heap first, then the ROM's.
void MemHeapID(Call& c) {
    c.args.U16();
    // The id is simply the index passed after the card number, which fits MemHeapPtr: 0 is the RAM
    // heap and 1 the first ROM heap.
    c.m.SetResult(c.args.U16());
}

void MemHeapPtr(Call& c) {
    std::uint16_t id = c.args.U16();
    c.detail = " heap=" + std::to_string(id);
    // With one RAM heap, id 0 gives kHeapBase, and every id from 1 up gives the same ROM address.
    c.m.SetPointer(id < kRamHeaps ? kHeapBase : c.m.state.profile.romStart + kRomHeapOffset);
}

// ---- data manager ----

const Resource* FindAppResource(const Database* db, std::uint32_t type, std::uint16_t id) {
    if (!db) return nullptr;
    // The first match wins if a type and id occur twice.
    for (const auto& r : db->resources)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

std::uint32_t ResourceHandle(Machine& m, const Resource& r) {
    auto it = m.resourceHandles.find({r.type, r.id});
    // A handle given out before is reused, so repeated requests return the same one. It is looked
    // up again because the program may have freed it meanwhile, and then a new copy is made.
    if (it != m.resourceHandles.end() && m.HandleChunk(it->second)) return it->second;
    std::uint32_t h = m.HandleNew(std::uint32_t(r.data.size()));
    if (!h) return 0;
    // The long at the handle is the data address, so the bytes go straight into the new chunk. The
    // program gets this copy, and its writes do not reach the database.
    std::memcpy(m.memory.data() + m.U32(h), r.data.data(), r.data.size());
    m.resourceHandles[{r.type, r.id}] = h;
    return h;
}

void DmGetResource(Call& c) {
    std::uint32_t type = c.args.U32();
    std::uint16_t id = c.args.U16();
    c.detail = " " + Code(type) + " " + std::to_string(id);
    const Resource* r = FindAppResource(c.m.app, type, id);
    c.m.SetPointer(r ? ResourceHandle(c.m, *r) : 0);
}

void DmReleaseResource(Call& c) {
    c.args.Ptr();
    // Nothing is freed: the handle stays in resourceHandles for the next DmGetResource of the same
    // type and id.
    Ok(c);
}

// ---- features ----

void FtrGet(Call& c) {
    std::uint32_t creator = c.args.U32();
    std::uint16_t number = c.args.U16();
    std::uint32_t value = c.args.Ptr();
    c.detail = " " + Code(creator) + " " + std::to_string(number);
    const auto& f = c.m.state.features;
    auto it = f.find({creator, number});
    if (it == f.end()) return c.m.SetResult(kFtrErrNoSuchFeature);
    // A null pointer makes the call a plain test of whether the feature exists. If it does not,
    // the program's variable is left untouched.
    if (value) c.m.Put32(value, it->second);
    c.detail += " = " + Hex(it->second);
    Ok(c);
}

// ---- system ----

void SysAppStartup(Call& c) {
    std::uint32_t appInfoP = c.args.Ptr(), prevGlobalsP = c.args.Ptr(), globalsPtr = c.args.Ptr();
    c.m.Put32(appInfoP, c.m.appInfo);
    c.m.Put32(prevGlobalsP, 0);
    c.m.Put32(globalsPtr, 0);
    c.detail = " cmd=" + std::to_string(c.m.request.launchCode);
    Ok(c);
}

void SysAppExit(Call& c) {
    Ok(c);
}

void SysHandleEvent(Call& c) {
    c.args.Ptr();
    // Zero means the system did not handle the event, so the program goes on to its own handlers.
    c.m.SetResult(0);
}

// The scripted queue, then the stop event (again and again: a program
// that ignores it runs into its budget).
void EvtGetEvent(Call& c) {
    std::uint32_t event = c.args.Ptr();
    AppEvent e;
    if (c.m.nextEvent < c.m.request.events.size())
        e = c.m.request.events[c.m.nextEvent++];
    else
        e.type = kAppStopEvent;
    std::uint8_t* p = c.m.Dest(event, kEventSize);
    // Clears the whole 24-byte record first, so bytes that no field below covers read as 0 and not
    // as leftovers of the previous event.
    std::memset(p, 0, kEventSize);
    c.m.Put16(event, e.type);
    c.m.Put8(event + 2, e.type == 1 || e.type == 3);
    c.m.Put16(event + 4, std::uint16_t(e.x));
    c.m.Put16(event + 6, std::uint16_t(e.y));
    c.m.Put16(event + 8, e.chr);
    c.m.Put16(event + 10, e.keyCode);
    c.m.Put16(event + 12, e.modifiers);
    c.detail = " type=" + std::to_string(e.type);
}

void TimGetTicks(Call& c) {
    // Time follows the run's executed counter and not the host's clock, so it does not depend on
    // how fast the host is.
    c.m.SetResult(std::uint32_t(c.m.cpu.instructionAddress() ? c.m.result.executed : 0));
}

void DlkControl(Call& c) {
    std::uint16_t op = c.args.U16();
    std::uint32_t p1 = c.args.Ptr();
    c.args.Ptr();
    c.detail = " op=" + std::to_string(op);
    if (op != kDlkCtlSendCallAppReply) return c.m.SetResult(kSysErrParamErr);
    // The block opens with its own size, which must be at least 22. The result code follows at
    // offset 2, the data address at 6 and the data length at 10.
    if (c.m.U16(p1) < kReplyBlockSize) return c.m.SetResult(kSysErrParamErr);
    std::uint32_t code = c.m.U32(p1 + 2), data = c.m.U32(p1 + 6), size = c.m.U32(p1 + 10);
    LaunchResult& r = c.m.result;
    r.replied = true;
    r.replyResult = code;
    // With length 0 the data address is never looked at, and assign then leaves the reply data
    // empty. A second reply replaces the first.
    const std::uint8_t* from = size ? c.m.Source(data, size) : nullptr;
    r.replyData.assign(from, from + size);
    c.detail += " result=" + Hex(code) + " size=" + std::to_string(size);
    Ok(c);
}

// ---- strings ----

void StrLen(Call& c) {
    c.m.SetResult(std::uint32_t(c.m.CString(c.args.Ptr(), 65535).size()));
}

void StrCopy(Call& c) {
    std::uint32_t dst = c.args.Ptr(), src = c.args.Ptr();
    // The whole source is read into a host string before anything is written, so overlapping
    // buffers cannot disturb the copy. The room passed on is the length plus one for the
    // terminating zero.
    std::string s = c.m.CString(src, 65535);
    c.m.PutCString(dst, s, std::uint32_t(s.size() + 1));
    c.m.SetPointer(dst);
}

}  // namespace

// Each row holds a trap number, a selector, a name and its handler. The selector is -1 here
// because these traps each stand for one call, unlike the VFS calls, which share a trap.
// DmGet1Resource can use the DmGetResource handler, since only the application's own database is
// searched.
std::vector<TrapRow> SystemTraps() {
    return {
        {0xA013, -1, "MemPtrNew", MemPtrNew},
        {0xA01E, -1, "MemHandleNew", MemHandleNew},
        {0xA012, -1, "MemChunkFree", MemChunkFree},
        {0xA02B, -1, "MemHandleFree", MemHandleFree},
        {0xA026, -1, "MemMove", MemMove},
        {0xA027, -1, "MemSet", MemSet},
        {0xA021, -1, "MemHandleLock", MemHandleLock},
        {0xA022, -1, "MemHandleUnlock", MemHandleUnlock},
        {0xA02D, -1, "MemHandleSize", MemHandleSize},
        {0xA016, -1, "MemPtrSize", MemPtrSize},
        {0xA033, -1, "MemHandleResize", MemHandleResize},
        {0xA004, -1, "MemCardInfo", MemCardInfo},
        {0xA008, -1, "MemNumRAMHeaps", MemNumRAMHeaps},
        {0xA009, -1, "MemHeapID", MemHeapID},
        {0xA00A, -1, "MemHeapPtr", MemHeapPtr},
        {0xA05F, -1, "DmGetResource", DmGetResource},
        {0xA060, -1, "DmGet1Resource", DmGetResource},
        {0xA061, -1, "DmReleaseResource", DmReleaseResource},
        {0xA27B, -1, "FtrGet", FtrGet},
        {0xA08F, -1, "SysAppStartup", SysAppStartup},
        {0xA090, -1, "SysAppExit", SysAppExit},
        {0xA0A9, -1, "SysHandleEvent", SysHandleEvent},
        {0xA11D, -1, "EvtGetEvent", EvtGetEvent},
        {0xA0F7, -1, "TimGetTicks", TimGetTicks},
        {0xA2A7, -1, "DlkControl", DlkControl},
        {0xA0C7, -1, "StrLen", StrLen},
        {0xA0C5, -1, "StrCopy", StrCopy},
    };
}

}  // namespace sim::palmos
