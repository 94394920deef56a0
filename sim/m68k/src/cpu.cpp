// The 68000 core: memory access, exceptions and the run loop. The
// instructions themselves are in ops.cpp.
#include "m68k/cpu.h"

#include <utility>

#include "exec.h"

namespace m68k {

const char* vectorName(unsigned vector) {
    switch (vector) {
        case kVecBusError:
            return "bus error";
        case kVecAddressError:
            return "address error";
        case kVecIllegal:
            return "illegal instruction";
        case kVecZeroDivide:
            return "division by zero";
        case kVecChk:
            return "CHK out of bounds";
        case kVecTrapv:
            return "TRAPV overflow";
        case kVecPrivilege:
            return "privilege violation";
        case kVecTrace:
            return "trace";
        case kVecLineA:
            return "line A instruction";
        case kVecLineF:
            return "line F instruction";
        default:
            break;
    }
    // TRAP #0 to #15 occupy vectors 32 to 47 and share one name.
    if (vector >= kVecTrapBase && vector < kVecTrapBase + 16) return "TRAP";
    return "exception";
}

// Memory beyond 16 MB is cut off, because masked addresses cannot reach it. With size_ at most
// 0x1000000, the addr + 3 in the bounds checks cannot wrap around 32 bits.
Cpu::Cpu(std::span<uint8_t> memory)
    : mem_(memory.data()),
      size_(static_cast<uint32_t>(memory.size() > kAddressMask + 1u ? kAddressMask + 1u : memory.size())) {}

// The flags can be shifted straight into place because each holds exactly 0 or 1. Supervisor mode
// with mask 7 and only Z set gives 0x2000 | 0x0700 | 0x04 = 0x2704.
uint16_t Cpu::sr() const {
    return static_cast<uint16_t>((trace_ ? kSrT : 0) | (supervisor_ ? kSrS : 0) | (interruptMask_ << 8) |
                                 (x_ << 4) | (n_ << 3) | (z_ << 2) | (v_ << 1) | c_);
}

void Cpu::setCcr(uint8_t value) {
    x_ = (value >> 4) & 1;
    n_ = (value >> 3) & 1;
    z_ = (value >> 2) & 1;
    v_ = (value >> 1) & 1;
    c_ = value & 1;
}

void Cpu::setSr(uint16_t value) {
    setCcr(static_cast<uint8_t>(value));
    trace_ = (value & kSrT) != 0;
    interruptMask_ = static_cast<uint8_t>((value >> 8) & 7);
    bool s = (value & kSrS) != 0;
    // a[7] and otherSp_ trade places only when S really changes; a swap without a mode change
    // would activate the wrong stack.
    if (s != supervisor_) {
        std::swap(a[7], otherSp_);
        supervisor_ = s;
    }
}

// Callers building a frame must read sr() first, since this overwrites both S and T.
void Cpu::enterSupervisor() {
    if (!supervisor_) {
        std::swap(a[7], otherSp_);
        supervisor_ = true;
    }
    trace_ = false;
}

void Cpu::reset() {
    enterSupervisor();
    interruptMask_ = 7;
    stopped_ = false;
    halted_ = false;
    // A Fault from these two reads goes to the caller of reset(), as no handler is active here.
    a[7] = read32(kVecResetSsp * 4);
    pc = read32(kVecResetPc * 4);
}

uint32_t Cpu::read8(uint32_t addr) const {
    addr &= kAddressMask;
    if (addr >= size_) throw Fault{kVecBusError, addr, false, false};
    return mem_[addr];
}

uint32_t Cpu::read16(uint32_t addr) const {
    addr &= kAddressMask;
    // Alignment is tested before range, so an odd address past the end is an address error, not a
    // bus error.
    if (addr & 1) throw Fault{kVecAddressError, addr, false, false};
    if (addr + 1 >= size_) throw Fault{kVecBusError, addr, false, false};
    return static_cast<uint32_t>(mem_[addr]) << 8 | mem_[addr + 1];
}

uint32_t Cpu::read32(uint32_t addr) const {
    addr &= kAddressMask;
    if (addr & 1) throw Fault{kVecAddressError, addr, false, false};
    if (addr + 3 >= size_) throw Fault{kVecBusError, addr, false, false};
    const uint8_t* p = mem_ + addr;
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void Cpu::write8(uint32_t addr, uint32_t v) {
    addr &= kAddressMask;
    if (addr >= size_) throw Fault{kVecBusError, addr, true, false};
    mem_[addr] = static_cast<uint8_t>(v);
}

void Cpu::write16(uint32_t addr, uint32_t v) {
    addr &= kAddressMask;
    if (addr & 1) throw Fault{kVecAddressError, addr, true, false};
    if (addr + 1 >= size_) throw Fault{kVecBusError, addr, true, false};
    mem_[addr] = static_cast<uint8_t>(v >> 8);
    mem_[addr + 1] = static_cast<uint8_t>(v);
}

void Cpu::write32(uint32_t addr, uint32_t v) {
    // Both checks come before the first store, so a faulting write leaves memory unchanged. Even
    // alignment is enough for a long.
    addr &= kAddressMask;
    if (addr & 1) throw Fault{kVecAddressError, addr, true, false};
    if (addr + 3 >= size_) throw Fault{kVecBusError, addr, true, false};
    uint8_t* p = mem_ + addr;
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint16_t Cpu::fetch16() {
    uint32_t addr = pc & kAddressMask;
    if ((addr & 1) || addr + 1 >= size_)
        throw Fault{(addr & 1) ? kVecAddressError : kVecBusError, addr, false, true};
    // pc moves only after a successful fetch and keeps its top byte; just the access is masked.
    pc += 2;
    return static_cast<uint16_t>(mem_[addr] << 8 | mem_[addr + 1]);
}

uint32_t Cpu::fetch32() {
    // The high word needs its own statement, because the operands of | have no fixed evaluation
    // order in C++.
    uint32_t hi = fetch16();
    return hi << 16 | fetch16();
}

void Cpu::push16(uint32_t v) {
    a[7] -= 2;
    write16(a[7], v);
}

void Cpu::push32(uint32_t v) {
    a[7] -= 4;
    write32(a[7], v);
}

uint32_t Cpu::pop16() {
    uint32_t v = read16(a[7]);
    a[7] += 2;
    return v;
}

uint32_t Cpu::pop32() {
    uint32_t v = read32(a[7]);
    a[7] += 4;
    return v;
}

void Cpu::takeException(unsigned vector, uint32_t pushedPc) {
    // pc is set before the hook runs, so a hook that returns true can leave it or redirect it. The
    // hook still sees the old mode and stack.
    pc = pushedPc;
    if (hook_ && hook_(*this, vector)) return;
    uint16_t old = sr();
    enterSupervisor();
    // The frame is 6 bytes, with SR at the new a[7] and the return address at a[7] + 2.
    push32(pushedPc);
    push16(old);
    pc = read32(vector * 4);
}

// Bus and address errors push the long frame: access information, the access
// address, the instruction register, SR and PC.
void Cpu::groupZero(const Fault& f) {
    pc = instructionPc_ + 2;
    if (hook_ && hook_(*this, f.vector)) return;
    uint16_t old = sr();
    enterSupervisor();
    // Bit 4 marks a read, and the low three bits give the function code: a user data write yields
    // 0x01, a supervisor instruction fetch 0x16.
    uint16_t access =
        static_cast<uint16_t>((f.write ? 0 : 0x10) | (old & kSrS ? 4 : 0) | (f.program ? 2 : 1));
    push32(pc);
    push16(old);
    push16(ir_);
    push32(f.address);
    push16(access);
    pc = read32(f.vector * 4);
}

RunResult Cpu::run(uint64_t budget) {
    const Handler* table = handlerTable();
    uint64_t n = 0;
    // A stop requested before run() is dropped here, whereas halted_ and stopped_ persist across
    // calls.
    stopRequested_ = false;
    if (halted_) return {StopReason::Halted, 0};
    if (stopped_) return {StopReason::Stopped, 0};
    while (n < budget) {
        try {
            for (; n < budget; ++n) {
                if (stopRequested_) return {StopReason::Host, n};
                // Sampled before execution, since the instruction may change T itself: one that
                // sets T is not traced, one that clears it still is.
                bool tracing = trace_;
                instructionPc_ = pc;
                uint16_t op = fetch16();
                ir_ = op;
                table[op](*this, op);
                if (tracing) takeException(kVecTrace, pc);
                // The loop's own increment has not happened yet, hence n + 1.
                if (stopped_) return {StopReason::Stopped, n + 1};
            }
        } catch (const Fault& f) {
            // The throw skipped the loop's increment, so the faulting instruction is counted here.
            ++n;
            try {
                groupZero(f);
            } catch (const Fault&) {
                // A second fault while the frame is stacked or the vector read halts the core
                // until reset().
                halted_ = true;
                return {StopReason::Halted, n};
            }
        }
    }
    // A stop requested by the last instruction in the budget is reported as Host, not Budget.
    return {stopRequested_ ? StopReason::Host : StopReason::Budget, n};
}

}  // namespace m68k
