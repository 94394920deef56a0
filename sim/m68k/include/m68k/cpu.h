// A 68000 interpreter: the user and supervisor programming model of the
// original 68000 (no 68010+ additions), exact condition codes, the exception
// model with supervisor and user stacks, and an instruction budget.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace m68k {

// Exception vector numbers (vector address = number * 4).
enum Vector : unsigned {
    kVecResetSsp = 0,
    kVecResetPc = 1,
    kVecBusError = 2,
    kVecAddressError = 3,
    kVecIllegal = 4,
    kVecZeroDivide = 5,
    kVecChk = 6,
    kVecTrapv = 7,
    kVecPrivilege = 8,
    kVecTrace = 9,
    kVecLineA = 10,
    kVecLineF = 11,
    kVecTrapBase = 32,  // TRAP #n uses kVecTrapBase + n
};

// Status register bits the 68000 implements.
inline constexpr uint16_t kSrC = 0x0001;
inline constexpr uint16_t kSrV = 0x0002;
inline constexpr uint16_t kSrZ = 0x0004;
inline constexpr uint16_t kSrN = 0x0008;
inline constexpr uint16_t kSrX = 0x0010;
inline constexpr uint16_t kSrInterruptMask = 0x0700;
inline constexpr uint16_t kSrS = 0x2000;
inline constexpr uint16_t kSrT = 0x8000;
inline constexpr uint16_t kSrImplemented = kSrT | kSrS | kSrInterruptMask | 0x001F;

// The 68000 drives 24 address lines: the top byte of an address is ignored.
inline constexpr uint32_t kAddressMask = 0x00FFFFFF;

// Why run() returned.
enum class StopReason {
    Budget,   // the instruction budget is used up
    Stopped,  // a STOP instruction waits for an interrupt that never comes
    Halted,   // double bus/address fault: the 68000 halts
    Host,     // the host asked through requestStop()
};

struct RunResult {
    StopReason reason;
    uint64_t executed;  // instructions executed (an exception counts as one)
};

// A bus or address error raised by a memory access. Host code called from the
// exception hook may throw it too; the core then takes the bus error.
struct Fault {
    unsigned vector;   // kVecBusError or kVecAddressError
    uint32_t address;  // the faulting (24-bit) address
    bool write;
    bool program;  // an instruction fetch
};

const char* vectorName(unsigned vector);

class Cpu {
  public:
    // The address space is [0, memory.size()); accesses beyond it are bus
    // errors. The memory stays owned by the caller and must outlive the core.
    explicit Cpu(std::span<uint8_t> memory);

    // Consulted before every exception. Returning true means the host has
    // dealt with it and execution continues at pc(); false lets the 68000
    // process it through the vector table. For TRAP #n pc() is the word after
    // the TRAP; for illegal and line A/F instructions it is the instruction.
    using ExceptionHook = std::function<bool(Cpu&, unsigned vector)>;
    void setExceptionHook(ExceptionHook hook) { hook_ = std::move(hook); }

    // Supervisor mode, interrupts masked, SSP and PC from vectors 0 and 1.
    void reset();
    RunResult run(uint64_t budget);
    // Ends run() before the next instruction; usable from the hook.
    void requestStop() { stopRequested_ = true; }

    // Registers. a[7] is the active stack pointer.
    uint32_t d[8] = {};
    uint32_t a[8] = {};
    uint32_t pc = 0;

    uint16_t sr() const;
    void setSr(uint16_t value);  // switches stacks when S changes
    uint8_t ccr() const { return static_cast<uint8_t>(sr() & 0x1F); }
    void setCcr(uint8_t value);
    bool supervisor() const { return supervisor_; }
    uint32_t usp() const { return supervisor_ ? otherSp_ : a[7]; }
    uint32_t ssp() const { return supervisor_ ? a[7] : otherSp_; }
    void setUsp(uint32_t v) { (supervisor_ ? otherSp_ : a[7]) = v; }
    void setSsp(uint32_t v) { (supervisor_ ? a[7] : otherSp_) = v; }
    // Address of the instruction being executed (or last executed).
    uint32_t instructionAddress() const { return instructionPc_; }

    std::span<uint8_t> memory() const { return {mem_, size_}; }
    // Memory as the program sees it; these throw Fault like the program's own accesses.
    uint32_t read8(uint32_t addr) const;
    uint32_t read16(uint32_t addr) const;
    uint32_t read32(uint32_t addr) const;
    void write8(uint32_t addr, uint32_t v);
    void write16(uint32_t addr, uint32_t v);
    void write32(uint32_t addr, uint32_t v);

    // Takes an exception as the 68000 does (stack frame, vector fetch), after
    // asking the hook. pushedPc is the program counter saved in the frame.
    void takeException(unsigned vector, uint32_t pushedPc);

  private:
    friend struct Exec;

    uint16_t fetch16();
    uint32_t fetch32();
    void push16(uint32_t v);
    void push32(uint32_t v);
    uint32_t pop16();
    uint32_t pop32();
    void enterSupervisor();
    void groupZero(const Fault& f);

    uint8_t* mem_;
    uint32_t size_;
    ExceptionHook hook_;
    uint32_t otherSp_ = 0;  // USP while in supervisor mode, SSP in user mode
    uint32_t instructionPc_ = 0;
    uint16_t ir_ = 0;
    // Condition codes, each 0 or 1.
    uint32_t x_ = 0, n_ = 0, z_ = 0, v_ = 0, c_ = 0;
    bool supervisor_ = true;
    bool trace_ = false;
    uint8_t interruptMask_ = 7;
    bool stopped_ = false;
    bool stopRequested_ = false;
    bool halted_ = false;
};

}  // namespace m68k
