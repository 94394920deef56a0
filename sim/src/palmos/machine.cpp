// Loading a program, its memory and the system-call dispatch.
#include "machine.h"

#include <algorithm>
#include <cstring>

namespace sim::palmos {

namespace {

// Runs a 68k program against simulated system calls. Run finds the database, Load lays out code,
// globals, stack and launch data in one flat memory, and the processor then executes until the
// program returns, fails or uses up its budget. System calls arrive as exceptions: OnException
// reads the trap word and Dispatch picks the handler. Memory, the heap maps and the registers are
// shared by all these steps. Failures on the way are thrown as Stop and become the result's end
// and message in Run.
constexpr palm::FourCharCode kTypeCode = 0x636F6465;  // 'code'
constexpr palm::FourCharCode kTypeData = 0x64617461;  // 'data'
constexpr std::uint16_t kTrapWord = 0x4E4F;
constexpr std::uint16_t kLineFWord = 0xF000;
// PtrNew and FreeChunk must round sizes by this same step, or freed ranges would not match the
// allocated ones.
constexpr std::uint32_t kChunkAlign = 4;
// Limits each side of A5, which also keeps the sum of both far from overflowing 32 bits.
constexpr std::uint32_t kMaxGlobals = 1u << 20;
constexpr std::uint16_t kLaunchFlagsNormal = 0x0004 | 0x0008;  // new globals, UI application
constexpr std::uint32_t kLaunchBlockSize = 28;

struct TrapNameRow {
    std::uint16_t trap;
    const char* name;
};

// Rows must be in ascending trap order, since TrapName searches them by halves.
constexpr TrapNameRow kTrapNames[] = {
#include "trap_names.inc"
};

const Resource* FindResource(const Database& db, palm::FourCharCode type, std::uint16_t id) {
    for (const auto& r : db.resources)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

// Reads past the end give 0, so a short code resource 0 yields zero sizes instead of an overrun.
std::uint32_t Be32(const Bytes& b, std::size_t at) {
    return at + 4 <= b.size() ? std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
                                    std::uint32_t(b[at + 2]) << 8 | b[at + 3]
                              : 0;
}

}  // namespace

const char* TrapName(std::uint16_t trap) {
    const auto* end = std::end(kTrapNames);
    const auto* it = std::lower_bound(std::begin(kTrapNames), end, trap,
                                      [](const TrapNameRow& r, std::uint16_t t) { return r.trap < t; });
    return it != end && it->trap == trap ? it->name : "unknown trap";
}

// ---- arguments -------------------------------------------------------------

std::uint16_t Args::U16() {
    // Each read moves on along the stack, so a handler must fetch its arguments in order and with
    // their right widths.
    std::uint16_t v = m_.U16(at_);
    at_ += 2;
    return v;
}

std::uint32_t Args::U32() {
    std::uint32_t v = m_.U32(at_);
    at_ += 4;
    return v;
}

// ---- memory ----------------------------------------------------------------

Machine::Machine(State& s, const LaunchRequest& r, LaunchResult& res)
    : state(s),
      request(r),
      result(res),
      memory(kMemorySize, 0),
      cpu(memory),
      cards(r.cards ? *r.cards : ownCards) {
    // The heap starts as one free range up to the end of memory.
    free_[kHeapBase] = kMemorySize - kHeapBase;
    // The key is the trap in the upper half and the selector in the lower. Selector 0xFFFF, also
    // what -1 becomes, marks a trap without one, and Dispatch tries that key first. A later table
    // replaces an earlier row with the same key.
    for (const auto& row : SystemTraps())
        traps_[std::uint32_t(row.trap) << 16 | std::uint16_t(row.selector)] = row;
    for (const auto& row : ScreenTraps())
        traps_[std::uint32_t(row.trap) << 16 | std::uint16_t(row.selector)] = row;
    for (const auto& row : VfsTraps())
        traps_[std::uint32_t(row.trap) << 16 | std::uint16_t(row.selector)] = row;
}

const std::uint8_t* Machine::Source(std::uint32_t a, std::uint32_t n) {
    // The ROM sits where the profile says; programs read it with MemMove.
    const Profile& p = state.profile;
    // Compares by subtraction, since a + n could wrap at 32 bits. Only reads look here; writes go
    // straight to Dest and so do not change the ROM image.
    if (a >= p.romStart && a - p.romStart <= state.rom.size() && n <= state.rom.size() - (a - p.romStart))
        return state.rom.data() + (a - p.romStart);
    return Dest(a, n);
}

std::uint8_t* Machine::Dest(std::uint32_t a, std::uint32_t n) {
    // The address is tested first so that the subtraction cannot wrap. Addresses below the stack
    // are refused unless the length is 0, so an empty copy passes whatever low pointer comes with
    // it.
    if (a > kMemorySize || n > kMemorySize - a || (a < kStackBottom && n))
        throw Stop{LaunchResult::End::Fault,
                   "bad pointer " + Hex(a, 8) + " (" + std::to_string(n) + " bytes) passed to a system call"};
    return memory.data() + a;
}

std::uint8_t Machine::U8(std::uint32_t a) {
    return *Source(a, 1);
}
std::uint16_t Machine::U16(std::uint32_t a) {
    const std::uint8_t* p = Source(a, 2);
    // Values are put together byte by byte, high byte first, which makes the result independent of
    // the host's byte order.
    return std::uint16_t(p[0] << 8 | p[1]);
}
std::uint32_t Machine::U32(std::uint32_t a) {
    const std::uint8_t* p = Source(a, 4);
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void Machine::Put8(std::uint32_t a, std::uint32_t v) {
    *Dest(a, 1) = std::uint8_t(v);
}
void Machine::Put16(std::uint32_t a, std::uint32_t v) {
    std::uint8_t* p = Dest(a, 2);
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
void Machine::Put32(std::uint32_t a, std::uint32_t v) {
    std::uint8_t* p = Dest(a, 4);
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// Each byte passes the address check, so a text that runs out of memory ends the program with a
// fault. Without a zero the text stops after max bytes.
std::string Machine::CString(std::uint32_t a, std::uint32_t max) {
    std::string s;
    for (std::uint32_t i = 0; i < max; ++i) {
        std::uint8_t c = U8(a + i);
        if (!c) return s;
        s.push_back(char(c));
    }
    return s;
}

void Machine::PutCString(std::uint32_t a, const std::string& s, std::uint32_t room) {
    if (!room) return;
    // One byte of the room is kept for the terminator: "Hello" with room 4 is stored as "Hel" and
    // a zero.
    std::uint32_t n = std::min<std::uint32_t>(std::uint32_t(s.size()), room - 1);
    std::uint8_t* p = Dest(a, n + 1);
    std::memcpy(p, s.data(), n);
    p[n] = 0;
}

// ---- heap ------------------------------------------------------------------

std::uint32_t Machine::PtrNew(std::uint32_t size) {
    // Even size 0 takes four bytes, so each chunk has an address of its own. Size 10 takes 12.
    std::uint32_t want = std::max<std::uint32_t>(kChunkAlign, (size + kChunkAlign - 1) & ~(kChunkAlign - 1));
    if (size > kMemorySize) return 0;
    // First fit: the lowest free range that is large enough is split, and its rest goes back into
    // the map.
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second < want) continue;
        std::uint32_t at = it->first, left = it->second - want;
        free_.erase(it);
        if (left) free_[at + want] = left;
        // Keeps the size asked for, not the rounded one; FreeChunk works out the rounding again.
        chunks_[at] = Chunk{size, 0, 0};
        // Cleared memory is relied on by Load, which writes only the globals and launch fields
        // that are not zero.
        std::memset(memory.data() + at, 0, want);
        return at;
    }
    return 0;
}

// A handle is the address of a master slot in memory that holds the chunk's address. Freed slots
// are used again before new ones are taken; 0 means no slot or no room.
std::uint32_t Machine::HandleNew(std::uint32_t size) {
    std::uint32_t master;
    if (!freeMasters_.empty()) {
        master = freeMasters_.back();
        freeMasters_.pop_back();
    } else if (nextMaster_ < kMasterEnd) {
        master = nextMaster_;
        nextMaster_ += 4;
    } else {
        return 0;
    }
    std::uint32_t p = PtrNew(size);
    if (!p) {
        // Gives the slot back, or each failed allocation would use one up.
        freeMasters_.push_back(master);
        return 0;
    }
    // Chunk and slot point at each other; HandleChunk accepts a handle only while both links
    // agree.
    chunks_[p].handle = master;
    Put32(master, p);
    return master;
}

Chunk* Machine::FindChunk(std::uint32_t ptr) {
    auto it = chunks_.find(ptr);
    return it == chunks_.end() ? nullptr : &it->second;
}

Chunk* Machine::HandleChunk(std::uint32_t handle, std::uint32_t* ptr) {
    // Only aligned addresses among the slots handed out so far can be handles.
    if (handle < kMasterBase || handle >= nextMaster_ || (handle & 3)) return nullptr;
    std::uint32_t p = U32(handle);
    Chunk* c = FindChunk(p);
    // The program can overwrite a slot, so the chunk found must name this handle as its own.
    if (!c || c->handle != handle) return nullptr;
    if (ptr) *ptr = p;
    return c;
}

bool Machine::FreeChunk(std::uint32_t ptr) {
    auto it = chunks_.find(ptr);
    // An unknown pointer, such as one already freed, changes nothing.
    if (it == chunks_.end()) return false;
    std::uint32_t size =
        std::max<std::uint32_t>(kChunkAlign, (it->second.size + kChunkAlign - 1) & ~(kChunkAlign - 1));
    if (it->second.handle) {
        // Clearing the slot makes the old handle stop matching until the slot is used again.
        Put32(it->second.handle, 0);
        freeMasters_.push_back(it->second.handle);
    }
    chunks_.erase(it);
    // Joins the range with its free neighbours, the following one first. With 100..119 and
    // 140..151 free, freeing 20 bytes at 120 first makes 32 bytes at 120, then 52 at 100.
    auto next = free_.lower_bound(ptr);
    if (next != free_.end() && ptr + size == next->first) {
        size += next->second;
        next = free_.erase(next);
    }
    if (next != free_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == ptr) {
            prev->second += size;
            return true;
        }
    }
    free_[ptr] = size;
    return true;
}

// The sum over all free ranges; PtrNew can still fail below it when no single range is large
// enough.
std::uint32_t Machine::FreeBytes() const {
    std::uint32_t n = 0;
    for (const auto& [at, size] : free_) n += size;
    return n;
}

// ---- loading and running ---------------------------------------------------

std::uint32_t Machine::LoadResource(const Resource& r) {
    std::uint32_t h = HandleNew(std::uint32_t(r.data.size()));
    if (!h)
        throw Stop{LaunchResult::End::BadProgram,
                   "no room for resource " + Code(r.type) + " " + std::to_string(r.id)};
    std::uint32_t p = U32(h);
    std::memcpy(memory.data() + p, r.data.data(), r.data.size());
    resourceHandles[{r.type, r.id}] = h;
    return h;
}

// Code 1 is entered at its first byte. Code 0 sizes the A5 world (globals
// below A5, the jump table above); data 0 fills the globals: a long, then
// three blocks of (offset from A5, compressed bytes ending in 0).
void Machine::Load() {
    const Resource* code1 = FindResource(*app, kTypeCode, 1);
    if (!code1 || code1->data.empty())
        throw Stop{LaunchResult::End::NotFound, "database " + Quote(app->name) + " has no code resource 1"};
    std::uint32_t h = LoadResource(*code1);
    Chunk* c = HandleChunk(h);
    c->locks = 1;
    std::uint32_t entry = U32(h);

    // Without code resource 0 these stay 0, and A5 then points at a block of just four bytes.
    std::uint32_t above = 0, below = 0, jtSize = 0, jtOffset = 0;
    const Resource* code0 = FindResource(*app, kTypeCode, 0);
    if (code0) {
        above = Be32(code0->data, 0);
        below = Be32(code0->data, 4);
        jtSize = Be32(code0->data, 8);
        jtOffset = Be32(code0->data, 12);
        // The jump table must fit both the resource after its 16-byte header and the space above
        // A5: with 40 bytes above and offset 32, at most 8. The size limits come first so the
        // later sums stay small.
        if (above > kMaxGlobals || below > kMaxGlobals ||
            jtSize > code0->data.size() - std::min<std::size_t>(16, code0->data.size()) || jtOffset > above ||
            jtSize > above - jtOffset)
            throw Stop{LaunchResult::End::BadProgram, "code resource 0 asks for an impossible A5 world"};
    }
    // With 100 bytes below and 40 above, 144 are allocated and A5 lies 100 bytes in.
    std::uint32_t world = PtrNew(above + below + 4);
    if (!world) throw Stop{LaunchResult::End::BadProgram, "no room for the globals"};
    std::uint32_t a5 = world + below;
    if (jtSize) std::memcpy(memory.data() + a5 + jtOffset, code0->data.data() + 16, jtSize);
    if (const Resource* data0 = FindResource(*app, kTypeData, 0)) {
        const Bytes& d = data0->data;
        // Skips the leading long, which is not used here.
        std::size_t at = 4;
        for (int block = 0; block < 3 && at + 4 <= d.size(); ++block) {
            std::int32_t offset = std::int32_t(Be32(d, at));
            at += 4;
            // The offset is signed, negative for globals below A5, and 64 bits keep the sum from
            // wrapping before put checks it.
            std::int64_t to = std::int64_t(a5) + offset;
            auto put = [&](std::uint8_t v) {
                if (to < world || to >= std::int64_t(world) + above + below)
                    throw Stop{LaunchResult::End::BadProgram, "data resource 0 writes outside the globals"};
                memory[std::size_t(to++)] = v;
            };
            while (at < d.size()) {
                std::uint8_t b = d[at++];
                if (b == 0) break;
                // The highest set bit picks the form and the bits below it give the count, so the
                // tests must run from the top. 0x82 copies 3 bytes, 0x43 writes 4 zeros, 0x21
                // repeats the next byte 3 times and 0x12 writes 3 bytes of 0xFF.
                if (b & 0x80) {
                    for (int i = 0; i < (b & 0x7F) + 1 && at < d.size(); ++i) put(d[at++]);
                } else if (b & 0x40) {
                    for (int i = 0; i < (b & 0x3F) + 1; ++i) put(0);
                } else if (b & 0x20) {
                    std::uint8_t v = at < d.size() ? d[at++] : 0;
                    for (int i = 0; i < (b & 0x1F) + 2; ++i) put(v);
                } else if (b & 0x10) {
                    for (int i = 0; i < (b & 0x0F) + 1; ++i) put(0xFF);
                } else {
                    // 1 to 4: fixed patterns with a few literal bytes
                    static const int kLiterals[] = {0, 2, 3, 3, 4};
                    // Refuses 5 to 15, which also keeps the index into kLiterals in range.
                    if (b > 4) throw Stop{LaunchResult::End::BadProgram, "data resource 0 is not understood"};
                    std::uint8_t lit[4] = {};
                    for (int i = 0; i < kLiterals[b]; ++i) lit[i] = at < d.size() ? d[at++] : 0;
                    std::vector<std::uint8_t> out;
                    // Each pattern expands to eight bytes: 1 followed by 12 34 gives 00 00 00 00
                    // FF FF 12 34.
                    switch (b) {
                        case 1:
                            out = {0, 0, 0, 0, 0xFF, 0xFF, lit[0], lit[1]};
                            break;
                        case 2:
                            out = {0, 0, 0, 0, 0xFF, lit[0], lit[1], lit[2]};
                            break;
                        case 3:
                            out = {0xA9, 0xF0, 0, 0, lit[0], lit[1], 0, lit[2]};
                            break;
                        default:
                            out = {0xA9, 0xF0, 0, lit[0], lit[1], lit[2], 0, lit[3]};
                            break;
                    }
                    for (std::uint8_t v : out) put(v);
                }
            }
        }
    }

    // The exit stub PilotMain's caller returns to.
    memory[kExitStub] = kLineFWord >> 8;
    memory[kExitStub + 1] = kLineFWord & 0xFF;
    cpu.setSr(m68k::kSrS | m68k::kSrInterruptMask);
    cpu.a[7] = kStackTop - 16;
    // Pushes the stub as return address. When the program returns, the processor meets the line-F
    // word there and OnException ends the run.
    cpu.a[7] -= 4;
    Put32(cpu.a[7], kExitStub);
    cpu.a[5] = a5;
    cpu.pc = entry;

    // The launch block of a call from the desktop.
    std::uint32_t block = 0;
    if (request.launchCode == kLaunchCallApplication) {
        // An empty block is passed as a null pointer with size 0.
        std::uint32_t data = request.block.empty() ? 0 : PtrNew(std::uint32_t(request.block.size()));
        if (data) std::memcpy(memory.data() + data, request.block.data(), request.block.size());
        block = launchBlock = PtrNew(kLaunchBlockSize);
        Put16(block, kLaunchBlockSize);
        Put16(block + 2, request.action);
        Put32(block + 4, data);
        Put32(block + 8, std::uint32_t(request.block.size()));
        Put32(block + 12, 0x00D1E700);  // the desktop's reference, handed back in the reply
    }
    appInfo = PtrNew(60);
    Put16(appInfo, request.launchCode);
    Put32(appInfo + 2, block);
    Put16(appInfo + 6, request.launchCode == kLaunchNormal ? kLaunchFlagsNormal : 0);
}

bool Machine::OnException(unsigned vector) {
    if (vector == m68k::kVecTrapBase + 15) {
        std::uint16_t trap = std::uint16_t(cpu.read16(cpu.pc));
        // Steps over the trap word behind the TRAP instruction, or the processor would execute it
        // as code.
        cpu.pc += 2;
        Dispatch(trap);
        return true;
    }
    // Only the line-F word at the stub means a normal end; one elsewhere falls through to the
    // fault below.
    if (vector == m68k::kVecLineF && cpu.pc == kExitStub) {
        finished_ = true;
        cpu.requestStop();
        return true;
    }
    std::string what = m68k::vectorName(vector);
    if (vector >= m68k::kVecTrapBase && vector < m68k::kVecTrapBase + 16)
        what = "TRAP #" + std::to_string(vector - m68k::kVecTrapBase);
    throw Stop{LaunchResult::End::Fault, what + " at " + Hex(cpu.instructionAddress(), 6)};
}

void Machine::Dispatch(std::uint16_t trap) {
    auto it = traps_.find(std::uint32_t(trap) << 16 | 0xFFFF);
    int selector = -1;
    if (it == traps_.end()) {
        // Traps that share one number are told apart by the low byte of D2.
        selector = int(cpu.d[2] & 0xFF);
        it = traps_.find(std::uint32_t(trap) << 16 | std::uint32_t(selector));
    }
    if (it == traps_.end()) {
        std::string name = TrapName(trap);
        if (selector >= 0 && (trap == 0xA348 || trap == 0xA3EC || trap == 0xA347))
            name += " selector " + std::to_string(selector);
        throw Stop{LaunchResult::End::Unsupported, "unimplemented system call " + name + " (" + Hex(trap, 4) +
                                                       ") at " + Hex(cpu.instructionAddress(), 6)};
    }
    Call call{*this, Args(*this, cpu.a[7]), {}};
    it->second.fn(call);
    // Logged after the handler has run, to show its detail and D0; a call that throws Stop leaves
    // no entry.
    if (request.log)
        result.calls.push_back(std::string(it->second.name) + call.detail + " -> " + Hex(cpu.d[0], 0));
}

void Machine::Run() {
    app = state.FindDatabase(request.database);
    if (!app) {
        result.end = LaunchResult::End::NotFound;
        result.message = "no database " + Quote(request.database);
        return;
    }
    cpu.setExceptionHook([this](m68k::Cpu&, unsigned vector) { return OnException(vector); });
    try {
        Load();
        m68k::RunResult r = cpu.run(request.budget);
        result.executed = r.executed;
        // Tested before the stop reason, because the stub's own stop request would otherwise look
        // like a fault.
        if (finished_) {
            result.end = LaunchResult::End::Returned;
            result.result = cpu.d[0];
        } else if (r.reason == m68k::StopReason::Budget) {
            result.end = LaunchResult::End::Budget;
            result.message =
                "instruction budget of " + std::to_string(request.budget) + " used up at " + Hex(cpu.pc, 6);
        } else {
            result.end = LaunchResult::End::Fault;
            result.message = r.reason == m68k::StopReason::Halted ? "double fault: the processor halted"
                                                                  : "the processor stopped";
        }
    } catch (const Stop& s) {
        result.end = s.end;
        result.message = s.message;
    }
}

}  // namespace sim::palmos
