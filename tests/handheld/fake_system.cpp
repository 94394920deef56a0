/*
 * Loads a program's code into a flat 4 MB memory and runs it on the 68000 interpreter while C++
 * code answers its system calls. Run lays out the code, the stack and the launch parameters and
 * starts the processor. Each call arrives as TRAP #15 in Exception, which garbles the scratch
 * registers and offers it to System, then to the test's Trap. Arguments are read from the emulated
 * stack; results go to D0, A0 or memory. Tests fill features, resources and events before Run and
 * look at fault and unexpected afterwards.
 */
#include "fake_system.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"

namespace handheld_test {
namespace {

constexpr std::uint32_t kReturnStop = 0x1000;  // a STOP: PilotMain returned
// The code has room up to kAppInfo at 0x80000, which is 0x70000 bytes. The stack grows down from
// kStackTop, below the heap.
constexpr std::uint32_t kCodeBase = 0x10000;
constexpr std::uint32_t kStackTop = 0xF0000;
// An odd number, so a program that uses a leftover register as a word address faults at once.
constexpr std::uint32_t kGarbage = 0xDEADBEEF;
constexpr std::uint16_t kAppStopEvent = 22;
constexpr std::uint16_t kEventSize = 24;

}  // namespace

// Returns a copy, since the data belongs to db. A missing file or code resource gives an empty
// vector, which Run reports as a fault.
std::vector<std::uint8_t> ProgramCode(const char* file) {
    const char* dir = std::getenv("TALLOW_BUILD_DIR");
    palm::PalmDbFile db;
    if (db.Open(std::filesystem::path(dir ? dir : ".") / "handheld" / file) != 1) return {};
    for (int i = 0; i < int(db.EntryCount()); ++i) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        palm::FourCharCode type = 0;
        std::uint16_t id = 0;
        if (db.GetResource(i, &data, &size, &type, &id) == 0 && type == palm::FourChar("code") && id == 1)
            return {data, data + size};
    }
    return {};
}

FakeSystem::FakeSystem() : mem_(kMemorySize), cpu_(mem_) {
    cpu_.setExceptionHook([this](m68k::Cpu& c, unsigned vector) { return Exception(c, vector); });
}

// The 68000 is big-endian, so the high byte comes first whatever the host's order.
std::uint32_t FakeSystem::Get16(std::uint32_t a) const {
    return std::uint32_t(mem_[a] << 8 | mem_[a + 1]);
}
std::uint32_t FakeSystem::Get32(std::uint32_t a) const {
    return Get16(a) << 16 | Get16(a + 2);
}
void FakeSystem::Put16(std::uint32_t a, std::uint32_t v) {
    mem_[a] = std::uint8_t(v >> 8);
    mem_[a + 1] = std::uint8_t(v);
}
void FakeSystem::Put32(std::uint32_t a, std::uint32_t v) {
    Put16(a, v >> 16);
    Put16(a + 2, v & 0xFFFF);
}
// Stops at the zero, at the end of memory or after 1000 characters, so a wrong pointer from the
// program gives a short string and not an endless one.
std::string FakeSystem::Text(std::uint32_t a) const {
    std::string s;
    while (a < kMemorySize && mem_[a] && s.size() < 1000) s += char(mem_[a++]);
    return s;
}
void FakeSystem::PutText(std::uint32_t a, const std::string& s) {
    std::copy(s.begin(), s.end(), mem_.begin() + a);
    mem_[a + s.size()] = 0;
}

// Hands out memory in a row, rounded up to four bytes (5 becomes 8), and returns 0 when the heap
// is full. Blocks are not given back, and heap_ carries on over later runs of the same object.
std::uint32_t FakeSystem::Alloc(std::uint32_t size) {
    size = (size + 3) & ~3u;
    if (heap_ + size > kHeapEnd) return 0;
    std::uint32_t p = heap_;
    heap_ += size;
    return p;
}

bool FakeSystem::Run(const std::vector<std::uint8_t>& code, std::uint16_t cmd, std::uint32_t launchBlock) {
    if (code.empty()) {
        fault = "no program code (build the handheld targets)";
        return false;
    }
    std::copy(code.begin(), code.end(), mem_.begin() + kCodeBase);
    Put16(kReturnStop, 0x4E72);  // STOP #$2700
    Put16(kReturnStop + 2, 0x2700);
    // The launch parameters that SysAppStartup hands out: command at 0, pointer to the launch
    // block at 2, flags at 6.
    Put16(kAppInfo, cmd);
    Put32(kAppInfo + 2, launchBlock);
    Put16(kAppInfo + 6, 0);
    // On reset the 68000 takes its stack pointer from address 0 and its start address from address
    // 4, so both must be in place before the reset.
    Put32(0, kStackTop);
    Put32(4, kCodeBase);
    cpu_.reset();
    // Pushes a return address as a subroutine call would. The program's final return then lands on
    // the STOP.
    cpu_.a[7] -= 4;
    Put32(cpu_.a[7], kReturnStop);
    m68k::RunResult r = cpu_.run(50'000'000);
    // A STOP anywhere else, or the limit used up by an endless loop, is a fault. One already noted
    // by Exception is kept, as it tells more.
    if (fault.empty() && (r.reason != m68k::StopReason::Stopped || cpu_.instructionAddress() != kReturnStop))
        fault = "ended for reason " + std::to_string(int(r.reason)) + " at " + std::to_string(cpu_.pc);
    pilotMainResult = cpu_.d[0];
    return fault.empty();
}

bool FakeSystem::Exception(m68k::Cpu& c, unsigned vector) {
    if (vector != m68k::kVecTrapBase + 15) {
        fault = std::string(m68k::vectorName(vector)) + " at " + std::to_string(c.instructionAddress());
        c.requestStop();
        return true;
    }
    // The trap number is the word after the TRAP instruction, so the program counter has to move
    // past it or the number would run as code. The selector in D2 must be read before the
    // registers are garbled.
    std::uint16_t trap = std::uint16_t(c.read16(c.pc));
    c.pc += 2;
    std::uint32_t selector = c.d[2] & 0xFF;
    c.d[0] = c.d[1] = c.d[2] = c.a[0] = c.a[1] = kGarbage;
    if (!System(c, trap) && !Trap(c, trap, selector)) {
        unexpected.push_back("trap " + std::to_string(trap) + " selector " + std::to_string(selector));
        // An unknown call succeeds with 0 so the run can go on; the test finds it in unexpected.
        c.d[0] = 0;
    }
    return true;
}

bool FakeSystem::System(m68k::Cpu& c, std::uint16_t trap) {
    switch (trap) {
        case 0xA08F:  // SysAppStartup
            Put32(Arg32(0), kAppInfo);
            Put32(Arg32(4), 0);
            Put32(Arg32(8), 0);
            c.d[0] = 0;
            return true;
        case 0xA090:  // SysAppExit
            c.d[0] = 0;
            return true;
        case 0xA27B: {  // FtrGet
            auto it = features.find({Arg32(0), std::uint16_t(Arg16(4))});
            if (it != features.end()) Put32(Arg32(6), it->second);
            c.d[0] = it != features.end() ? 0 : 0x0C02;
            return true;
        }
        case 0xA013:  // MemPtrNew
            c.a[0] = Alloc(Arg32(0));
            return true;
        case 0xA012:  // MemChunkFree
            c.d[0] = 0;
            return true;
        case 0xA027:  // MemSet
            std::fill_n(mem_.begin() + Arg32(0), Arg32(4), std::uint8_t(Arg16(8)));
            c.d[0] = 0;
            return true;
        case 0xA026:  // MemMove
            std::copy_n(mem_.begin() + Arg32(4), Arg32(8), mem_.begin() + Arg32(0));
            c.d[0] = 0;
            return true;
        case 0xA060: {  // DmGet1Resource: a handle is [pointer][size]
            std::pair<std::uint32_t, std::uint16_t> key{Arg32(0), std::uint16_t(Arg16(4))};
            auto it = resources.find(key);
            if (it == resources.end()) {
                c.a[0] = 0;
                return true;
            }
            // The bytes are copied into the heap on the first request only. Later requests get the
            // same handle.
            if (!handles_.count(key)) {
                std::uint32_t h = Alloc(8), p = Alloc(std::uint32_t(it->second.size()));
                std::copy(it->second.begin(), it->second.end(), mem_.begin() + p);
                Put32(h, p);
                Put32(h + 4, std::uint32_t(it->second.size()));
                handles_[key] = h;
            }
            c.a[0] = handles_[key];
            return true;
        }
        case 0xA021:  // MemHandleLock
            c.a[0] = Get32(Arg32(0));
            return true;
        case 0xA02D:  // MemHandleSize
            c.d[0] = Get32(Arg32(0) + 4);
            return true;
        case 0xA022:  // MemHandleUnlock
        case 0xA061:  // DmReleaseResource
            c.d[0] = 0;
            return true;
        case 0xA11D: {  // EvtGetEvent
            std::uint32_t e = Arg32(0);
            std::fill_n(mem_.begin() + e, kEventSize, 0);
            // With the queue empty the program is told to stop, so its event loop ends without the
            // test having to add that event.
            Event ev{kAppStopEvent};
            if (!events.empty()) {
                ev = events.front();
                events.pop_front();
            }
            Put16(e, ev.type);
            Put16(e + 4, std::uint16_t(ev.x));
            Put16(e + 6, std::uint16_t(ev.y));
            Put16(e + 8, ev.chr);
            Put16(e + 12, ev.modifiers);
            return true;
        }
        case 0xA0A9:  // SysHandleEvent
            c.d[0] = 0;
            return true;
        default:
            return false;
    }
}

}  // namespace handheld_test
