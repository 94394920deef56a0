#pragma once
// The emulated handheld one program runs in: 16 MB of memory with a stack,
// the master pointers of handles and a heap of chunks; the system-call
// dispatch; the screen. Each group of system calls lives in a traps_*.cpp
// file that adds its rows to the call table.

#include <m68k/cpu.h>
#include <sim/palmos.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../cards.h"
#include "../log_text.h"
#include "system_errors.h"

namespace sim::palmos {

// Memory layout.
inline constexpr std::uint32_t kMemorySize = 16u << 20;
inline constexpr std::uint32_t kExitStub = 0x000100;  // PilotMain returns here (a line F word)
inline constexpr std::uint32_t kStackBottom = 0x010000;
inline constexpr std::uint32_t kStackTop = 0x040000;
inline constexpr std::uint32_t kMasterBase = 0x040000;  // master pointers of handles
inline constexpr std::uint32_t kMasterEnd = 0x050000;
inline constexpr std::uint32_t kHeapBase = 0x050000;

// Ends the program from inside a system call with one line saying why.
struct Stop {
    LaunchResult::End end;
    std::string message;
};

class Machine;

// The arguments of a system call, as the caller left them on the stack:
// 16-bit values as words, 32-bit values and pointers as longs, in C order.
class Args {
  public:
    Args(Machine& m, std::uint32_t at) : m_(m), at_(at) {}
    std::uint16_t U16();
    std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
    std::uint32_t U32();
    std::uint32_t Ptr() { return U32(); }
    std::uint8_t U8() { return static_cast<std::uint8_t>(U16()); }  // bytes travel as words

  private:
    Machine& m_;
    std::uint32_t at_;
};

struct Call {
    Machine& m;
    Args args;
    std::string detail;  // for the log
};

using TrapFn = void (*)(Call&);

struct TrapRow {
    std::uint16_t trap;
    int selector;  // -1: none; else the value of D2 for the dispatching traps
    const char* name;
    TrapFn fn;
};

// Each traps_*.cpp contributes its rows.
std::vector<TrapRow> SystemTraps();
std::vector<TrapRow> ScreenTraps();
std::vector<TrapRow> VfsTraps();

const char* TrapName(std::uint16_t trap);

// A chunk of the heap. Handles have a master pointer; pointers do not.
struct Chunk {
    std::uint32_t size = 0;
    std::uint32_t handle = 0;  // address of the master pointer, 0 for a pointer chunk
    int locks = 0;
};

// A bitmap made by BmpCreate / BmpCreateBitmapV3.
struct BitmapObject {
    int width = 0, height = 0, depth = 0, rowBytes = 0, density = 72;
    std::uint32_t bits = 0;
    bool ownsBits = false;
};

class Machine {
  public:
    Machine(State& state, const LaunchRequest& request, LaunchResult& result);

    void Run();

    // Memory as system calls see it; a bad address stops the program.
    std::uint8_t U8(std::uint32_t a);
    std::uint16_t U16(std::uint32_t a);
    std::uint32_t U32(std::uint32_t a);
    void Put8(std::uint32_t a, std::uint32_t v);
    void Put16(std::uint32_t a, std::uint32_t v);
    void Put32(std::uint32_t a, std::uint32_t v);
    // A range inside emulated memory (or the ROM, for reads), else stops.
    const std::uint8_t* Source(std::uint32_t a, std::uint32_t n);
    std::uint8_t* Dest(std::uint32_t a, std::uint32_t n);
    std::string CString(std::uint32_t a, std::uint32_t max = 4096);
    void PutCString(std::uint32_t a, const std::string& s, std::uint32_t room);

    // Heap. 0 when there is no room.
    std::uint32_t PtrNew(std::uint32_t size);
    std::uint32_t HandleNew(std::uint32_t size);
    bool FreeChunk(std::uint32_t ptr);
    Chunk* FindChunk(std::uint32_t ptr);
    Chunk* HandleChunk(std::uint32_t handle, std::uint32_t* ptr = nullptr);
    std::uint32_t FreeBytes() const;

    void SetResult(std::uint32_t d0) { cpu.d[0] = d0; }
    void SetPointer(std::uint32_t p) {
        cpu.a[0] = p;
        cpu.d[0] = p;
    }

    State& state;
    const LaunchRequest& request;
    LaunchResult& result;
    std::vector<std::uint8_t> memory;
    m68k::Cpu cpu;
    CardService ownCards;
    CardService& cards;

    // Program state the system calls keep.
    const Database* app = nullptr;
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint32_t> resourceHandles;
    std::uint32_t appInfo = 0, launchBlock = 0;
    std::size_t nextEvent = 0;
    int stopEvents = 0;
    std::map<std::uint32_t, BitmapObject> bitmaps;
    // Screen.
    int screenWidth = 160, screenHeight = 160, density = 72;
    bool nativeCoordinates = false;
    std::vector<std::uint32_t> palette;  // 256 entries of 0xRRGGBB
    std::uint32_t foreground = 0x000000, background = 0xFFFFFF;
    // Where drawing may change pixels (WinSetClip), in screen pixels; the
    // whole screen when no clip is set.
    struct ClipRect {
        int left = 0, top = 0, right = 1 << 20, bottom = 1 << 20;  // right and bottom exclusive
        bool Holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    } clip;

  private:
    bool OnException(unsigned vector);
    void Dispatch(std::uint16_t trap);
    void Load();
    std::uint32_t LoadResource(const Resource& r);

    std::map<std::uint32_t, Chunk> chunks_;        // by address
    std::map<std::uint32_t, std::uint32_t> free_;  // address -> size
    std::uint32_t nextMaster_ = kMasterBase;
    std::vector<std::uint32_t> freeMasters_;
    std::unordered_map<std::uint32_t, TrapRow> traps_;
    bool finished_ = false;
};

}  // namespace sim::palmos
