#pragma once
// Effective-address classes of the 68000 instruction set: which addressing
// modes an instruction accepts. Shared by the interpreter's decoder and the
// generator of the differential test, so both agree on what is legal.

#include <cstdint>

namespace m68k::ea {

// Effective-address classes, one bit per mode (mode 7 split by register).
enum EaBit : std::uint16_t {
    kDn = 1 << 0,
    kAn = 1 << 1,
    kInd = 1 << 2,
    kPost = 1 << 3,
    kPre = 1 << 4,
    kDisp = 1 << 5,
    kIdx = 1 << 6,
    kAbsW = 1 << 7,
    kAbsL = 1 << 8,
    kPcDisp = 1 << 9,
    kPcIdx = 1 << 10,
    kImm = 1 << 11,
};
constexpr std::uint16_t kAll = 0x0FFF;
constexpr std::uint16_t kData = kAll & ~kAn;
constexpr std::uint16_t kMemory = kData & ~kDn;
constexpr std::uint16_t kControl = kInd | kDisp | kIdx | kAbsW | kAbsL | kPcDisp | kPcIdx;
constexpr std::uint16_t kAlterable = kAll & ~(kPcDisp | kPcIdx | kImm);
constexpr std::uint16_t kDataAlt = kData & kAlterable;
constexpr std::uint16_t kMemAlt = kMemory & kAlterable;
constexpr std::uint16_t kCtrlAlt = kControl & kAlterable;

}  // namespace m68k::ea
