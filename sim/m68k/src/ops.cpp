// The 68000 instruction set. Each opcode word maps to one handler; which
// addressing modes an instruction accepts is decided once, when the table is
// built, so a handler never sees an encoding the 68000 would reject.
#include <array>
#include <memory>
#include <utility>

#include "exec.h"
#include "m68k/ea_classes.h"

namespace m68k {

namespace {

// Operand sizes in bytes.
template <int S>
constexpr uint32_t kMask = S == 1   ? 0xFFu
                           : S == 2 ? 0xFFFFu
                                    : 0xFFFFFFFFu;
// The sign bit of an S-byte operand. N is read straight from it, and the carry, borrow and
// overflow formulas in add and sub keep only this bit.
template <int S>
constexpr uint32_t kMsb = S == 1   ? 0x80u
                          : S == 2 ? 0x8000u
                                   : 0x80000000u;
template <int S>
constexpr int kBits = S * 8;

// Ignores everything above the low S bytes, so callers may pass a whole opcode or extension word
// and get just its low part. For S = 1, 0x1280 becomes 0xFFFFFF80; for S = 4 the value passes
// through.
template <int S>
constexpr uint32_t signExtend(uint32_t v) {
    if constexpr (S == 1) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
    if constexpr (S == 2) return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
    return v;
}

using namespace m68k::ea;

// Tests the mode and register in the low six bits of op against a bit set. Modes 0 to 6 use bits 0
// to 6, and mode 7 uses bit 7 + reg for registers 0 to 4, so the immediate form 0x3C (mode 7,
// register 4) tests bit 11. Mode 7 with registers 5 to 7 maps to 16 and is refused whatever the
// set holds.
bool eaIn(unsigned op, uint16_t allowed) {
    unsigned mode = (op >> 3) & 7, reg = op & 7;
    unsigned bit = mode < 7 ? mode : (reg <= 4 ? 7 + reg : 16);
    return bit < 16 && (allowed >> bit) & 1;
}

}  // namespace

// Holds the handlers, the helpers they share and the decoder that chooses among them. A handler
// takes its registers and modes from the opcode and reads extension words with fetch calls, so the
// order of those calls must match the order of the words in the instruction stream. Size,
// operation and direction are template arguments fixed at decode time.
struct Exec {
    // ---- flags -------------------------------------------------------------

    template <int S>
    static void logicFlags(Cpu& c, uint32_t r) {
        // Only N, Z, V and C are written. X survives, as the 68000 requires for moves and logic
        // operations.
        c.n_ = (r & kMsb<S>) != 0;
        c.z_ = (r & kMask<S>) == 0;
        c.v_ = 0;
        c.c_ = 0;
    }

    // d + s + x; the extended form keeps Z set only if it already was.
    template <int S, bool Extended>
    static uint32_t add(Cpu& c, uint32_t s, uint32_t d, uint32_t x) {
        s &= kMask<S>;
        d &= kMask<S>;
        uint32_t r = (d + s + x) & kMask<S>;
        // Signed overflow: both operands differ in sign from the result.
        c.v_ = ((s ^ r) & (d ^ r) & kMsb<S>) != 0;
        // Carry out of the top bit: both operands had it set, or at least one did and the result
        // lost it. This holds with x added in too.
        c.c_ = (((s & d) | (~r & (s | d))) & kMsb<S>) != 0;
        c.x_ = c.c_;
        c.n_ = (r & kMsb<S>) != 0;
        // In a multi-word sum Z then describes the whole number, provided it was set before the
        // first step: one nonzero part clears it and later zero parts cannot bring it back.
        if (Extended)
            c.z_ = r == 0 ? c.z_ : 0;
        else
            c.z_ = r == 0;
        return r;
    }

    // d - s - x
    template <int S, bool Extended>
    static uint32_t sub(Cpu& c, uint32_t s, uint32_t d, uint32_t x) {
        s &= kMask<S>;
        d &= kMask<S>;
        uint32_t r = (d - s - x) & kMask<S>;
        // Signed overflow: the operands differ in sign and the result's sign is not that of d.
        c.v_ = ((s ^ d) & (r ^ d) & kMsb<S>) != 0;
        c.c_ = (((s & ~d) | (r & ~d) | (s & r)) & kMsb<S>) != 0;
        c.x_ = c.c_;
        c.n_ = (r & kMsb<S>) != 0;
        if (Extended)
            c.z_ = r == 0 ? c.z_ : 0;
        else
            c.z_ = r == 0;
        return r;
    }

    // Sets flags for d - s and drops the difference. sub also writes X, which a compare must leave
    // alone, so X is saved around the call.
    template <int S>
    static void cmp(Cpu& c, uint32_t s, uint32_t d) {
        uint32_t x = c.x_;
        sub<S, false>(c, s, d, 0);
        c.x_ = x;
    }

    // Evaluates a 4-bit condition code. The mask lets callers pass op >> 8 with the line number
    // still attached. The signed tests compare N and V directly, which works because the
    // arithmetic here stores both as 0 or 1: after 0x80 - 0x01 on bytes N = 0 and V = 1, so case
    // 13, less than, holds.
    static bool cond(const Cpu& c, unsigned cc) {
        switch (cc & 15) {
            case 0:
                return true;
            case 1:
                return false;
            case 2:
                return !c.c_ && !c.z_;
            case 3:
                return c.c_ || c.z_;
            case 4:
                return !c.c_;
            case 5:
                return c.c_;
            case 6:
                return !c.z_;
            case 7:
                return c.z_;
            case 8:
                return !c.v_;
            case 9:
                return c.v_;
            case 10:
                return !c.n_;
            case 11:
                return c.n_;
            case 12:
                return c.n_ == c.v_;
            case 13:
                return c.n_ != c.v_;
            case 14:
                return !c.z_ && c.n_ == c.v_;
            default:
                return c.z_ || c.n_ != c.v_;
        }
    }

    // ---- memory and effective addresses -------------------------------------

    template <int S>
    static uint32_t read(Cpu& c, uint32_t addr) {
        if constexpr (S == 1) return c.read8(addr);
        if constexpr (S == 2) return c.read16(addr);
        return c.read32(addr);
    }

    template <int S>
    static void write(Cpu& c, uint32_t addr, uint32_t v) {
        if constexpr (S == 1) c.write8(addr, v);
        if constexpr (S == 2) c.write16(addr, v);
        if constexpr (S == 4) c.write32(addr, v);
    }

    // Brief extension word: register, W/L, 8-bit displacement.
    static uint32_t indexed(Cpu& c, uint32_t base) {
        uint16_t ext = c.fetch16();
        unsigned r = (ext >> 12) & 7;
        uint32_t index = (ext & 0x8000) ? c.a[r] : c.d[r];
        if (!(ext & 0x0800)) index = signExtend<2>(index);
        return base + index + signExtend<1>(ext);
    }

    // Address of a memory operand (modes 2 to 7, not immediate).
    template <int S>
    static uint32_t address(Cpu& c, unsigned mode, unsigned reg) {
        switch (mode) {
            case 2:
                return c.a[reg];
            case 3: {
                uint32_t addr = c.a[reg];
                // A byte step on A7 is 2 rather than 1, which keeps the stack pointer even. The
                // predecrement case does the same.
                c.a[reg] += (S == 1 && reg == 7) ? 2 : S;
                return addr;
            }
            case 4:
                c.a[reg] -= (S == 1 && reg == 7) ? 2 : S;
                return c.a[reg];
            case 5: {
                uint32_t base = c.a[reg];
                return base + signExtend<2>(c.fetch16());
            }
            case 6:
                return indexed(c, c.a[reg]);
            default:
                break;
        }
        switch (reg) {
            case 0:
                // A short absolute address is sign-extended, so 0x8000 means 0xFFFF8000 and the
                // form reaches both ends of the address space.
                return signExtend<2>(c.fetch16());
            case 1:
                return c.fetch32();
            case 2: {
                // PC-relative operands count from the extension word itself. The PC is copied
                // first because the fetch moves it, and C++ leaves the order within a single sum
                // unspecified.
                uint32_t base = c.pc;
                return base + signExtend<2>(c.fetch16());
            }
            default: {
                uint32_t base = c.pc;
                return indexed(c, base);
            }
        }
    }

    template <int S>
    static uint32_t immediate(Cpu& c) {
        // A byte immediate still occupies a whole word in the stream; only its low half counts.
        if constexpr (S == 1) return c.fetch16() & 0xFF;
        if constexpr (S == 2) return c.fetch16();
        return c.fetch32();
    }

    // Reads an operand of any mode.
    template <int S>
    static uint32_t readEa(Cpu& c, unsigned mode, unsigned reg) {
        if (mode == 0) return c.d[reg] & kMask<S>;
        if (mode == 1) return c.a[reg] & kMask<S>;
        if (mode == 7 && reg == 4) return immediate<S>(c);
        return read<S>(c, address<S>(c, mode, reg));
    }

    // Replaces only the bits under mask. Byte and word results written to a data register must
    // leave the rest of it unchanged.
    static void setLow(uint32_t& r, uint32_t v, uint32_t mask) { r = (r & ~mask) | (v & mask); }

    // An alterable operand located once, for read-modify-write.
    struct Loc {
        // Meaningful only when reg is -1; locate stores 0 for a data register.
        uint32_t addr;
        int reg;  // 0-7 data register, -1 memory
    };

    // Works out the operand's place once, so that get followed by put neither fetches extension
    // words twice nor steps an address register twice. It has no address register case; quick
    // handles mode 1 itself before coming here.
    template <int S>
    static Loc locate(Cpu& c, unsigned mode, unsigned reg) {
        if (mode == 0) return {0, static_cast<int>(reg)};
        return {address<S>(c, mode, reg), -1};
    }

    template <int S>
    static uint32_t get(Cpu& c, Loc l) {
        return l.reg >= 0 ? c.d[l.reg] & kMask<S> : read<S>(c, l.addr);
    }

    // A data register keeps its bits above S bytes, while memory receives just S bytes.
    template <int S>
    static void put(Cpu& c, Loc l, uint32_t v) {
        if (l.reg >= 0)
            setLow(c.d[l.reg], v, kMask<S>);
        else
            write<S>(c, l.addr, v);
    }

    template <int S>
    static void writeEa(Cpu& c, unsigned mode, unsigned reg, uint32_t v) {
        put<S>(c, locate<S>(c, mode, reg), v);
    }

    // A false result means the privilege exception has already been taken, with the instruction's
    // own address. The caller must then return at once, so the check comes before any fetch,
    // operand access or state change.
    static bool privileged(Cpu& c) {
        if (c.supervisor_) return true;
        c.takeException(kVecPrivilege, c.instructionPc_);
        return false;
    }

    // ---- exceptions ---------------------------------------------------------

    static void illegal(Cpu& c, uint16_t) { c.takeException(kVecIllegal, c.instructionPc_); }
    static void lineA(Cpu& c, uint16_t) { c.takeException(kVecLineA, c.instructionPc_); }
    static void lineF(Cpu& c, uint16_t) { c.takeException(kVecLineF, c.instructionPc_); }
    // The low four bits choose one of 16 vectors: 0x4E43 uses kVecTrapBase + 3.
    static void trap(Cpu& c, uint16_t op) { c.takeException(kVecTrapBase + (op & 15), c.pc); }
    static void trapv(Cpu& c, uint16_t) {
        if (c.v_) c.takeException(kVecTrapv, c.pc);
    }

    // ---- line 0: immediates, bits, MOVEP -------------------------------------

    enum ImmOp { kOri = 0, kAndi = 1, kSubi = 2, kAddi = 3, kEori = 5, kCmpi = 6 };

    template <int S, int Op>
    static void immOp(Cpu& c, uint16_t op) {
        // The immediate comes before the operand's own extension words in the stream, so it has to
        // be fetched before locate runs.
        uint32_t src = immediate<S>(c);
        Loc l = locate<S>(c, (op >> 3) & 7, op & 7);
        uint32_t d = get<S>(c, l);
        uint32_t r;
        switch (Op) {
            case kOri:
                r = d | src;
                break;
            case kAndi:
                r = d & src;
                break;
            case kEori:
                r = d ^ src;
                break;
            case kSubi:
                // sub and add have set the flags already, so these cases return instead of
                // reaching logicFlags, which would clear V and C.
                put<S>(c, l, sub<S, false>(c, src, d, 0));
                return;
            case kAddi:
                put<S>(c, l, add<S, false>(c, src, d, 0));
                return;
            default:
                // CMPI only sets flags; the operand is never written back.
                cmp<S>(c, src, d);
                return;
        }
        logicFlags<S>(c, r);
        put<S>(c, l, r);
    }

    template <int Op>
    static void immToCcr(Cpu& c, uint16_t) {
        uint8_t src = static_cast<uint8_t>(c.fetch16());
        uint8_t cur = c.ccr();
        c.setCcr(Op == kOri ? cur | src : Op == kAndi ? cur & src : cur ^ src);
    }

    template <int Op>
    static void immToSr(Cpu& c, uint16_t) {
        // The check precedes the fetch, so in user mode neither the immediate is consumed nor SR
        // touched.
        if (!privileged(c)) return;
        uint16_t src = c.fetch16();
        uint16_t cur = c.sr();
        c.setSr(static_cast<uint16_t>((Op == kOri    ? cur | src
                                       : Op == kAndi ? cur & src
                                                     : cur ^ src) &
                                      kSrImplemented));
    }

    // The values equal bits 7 and 6 of the opcode, as decodeLine0 relies on.
    enum BitOp { kBtst = 0, kBchg = 1, kBclr = 2, kBset = 3 };

    // The bit number wraps at 32 for a data register and at 8 for memory, where a single byte is
    // accessed: number 10 means bit 10 of a register but bit 2 of a byte. Z reports the bit as it
    // was before any change.
    template <int Op>
    static void bitOp(Cpu& c, unsigned mode, unsigned reg, uint32_t bit) {
        if (mode == 0) {
            uint32_t m = 1u << (bit & 31);
            uint32_t& r = c.d[reg];
            c.z_ = (r & m) == 0;
            if (Op == kBchg) r ^= m;
            if (Op == kBclr) r &= ~m;
            if (Op == kBset) r |= m;
            return;
        }
        uint32_t m = 1u << (bit & 7);
        // BTST takes its own path because it must not write, and because its operand may be an
        // immediate, which readEa handles and address does not.
        if (Op == kBtst) {
            c.z_ = (readEa<1>(c, mode, reg) & m) == 0;
            return;
        }
        // The address is kept for both the read and the write, so predecrement and postincrement
        // happen once.
        uint32_t addr = address<1>(c, mode, reg);
        uint32_t v = c.read8(addr);
        c.z_ = (v & m) == 0;
        if (Op == kBchg) v ^= m;
        if (Op == kBclr) v &= ~m;
        if (Op == kBset) v |= m;
        c.write8(addr, v);
    }

    template <int Op>
    static void bitDynamic(Cpu& c, uint16_t op) {
        bitOp<Op>(c, (op >> 3) & 7, op & 7, c.d[(op >> 9) & 7]);
    }

    template <int Op>
    static void bitStatic(Cpu& c, uint16_t op) {
        // The word with the bit number precedes any extension words of the operand, so it is
        // fetched before bitOp computes the address.
        uint32_t bit = c.fetch16() & 0xFF;
        bitOp<Op>(c, (op >> 3) & 7, op & 7, bit);
    }

    // Moves a register to or from every second byte of memory, highest byte first, which suits
    // 8-bit devices on one half of a 16-bit bus. Storing the long 0x11223344 at 0x1001 puts 0x11
    // there, 0x22 at 0x1003, 0x33 at 0x1005 and 0x44 at 0x1007. Flags are untouched.
    static void movep(Cpu& c, uint16_t op) {
        uint32_t addr = c.a[op & 7] + signExtend<2>(c.fetch16());
        uint32_t& dx = c.d[(op >> 9) & 7];
        switch ((op >> 6) & 7) {
            case 4:
                // The word form replaces only the low half of the register.
                setLow(dx, c.read8(addr) << 8 | c.read8(addr + 2), 0xFFFF);
                break;
            case 5:
                dx = c.read8(addr) << 24 | c.read8(addr + 2) << 16 | c.read8(addr + 4) << 8 |
                     c.read8(addr + 6);
                break;
            case 6:
                c.write8(addr, dx >> 8);
                c.write8(addr + 2, dx);
                break;
            default:
                c.write8(addr, dx >> 24);
                c.write8(addr + 2, dx >> 16);
                c.write8(addr + 4, dx >> 8);
                c.write8(addr + 6, dx);
                break;
        }
    }

    // ---- MOVE ----------------------------------------------------------------

    template <int S>
    static void move(Cpu& c, uint16_t op) {
        // The source is finished, side effects included, before the destination is located. That
        // matches the order of extension words and makes (A0)+ to (A0)+ copy to the next element.
        uint32_t v = readEa<S>(c, (op >> 3) & 7, op & 7);
        logicFlags<S>(c, v);
        writeEa<S>(c, (op >> 6) & 7, (op >> 9) & 7, v);
    }

    template <int S>
    static void movea(Cpu& c, uint16_t op) {
        // A word source fills all 32 bits by sign extension, and no flags change. The register is
        // written after the operand is read, so in MOVEA.L (A0)+,A0 the loaded value replaces the
        // incremented one.
        c.a[(op >> 9) & 7] = signExtend<S>(readEa<S>(c, (op >> 3) & 7, op & 7));
    }

    static void moveq(Cpu& c, uint16_t op) {
        // The low opcode byte is the operand: 0x70FF loads D0 with 0xFFFFFFFF and sets N.
        uint32_t v = signExtend<1>(op);
        c.d[(op >> 9) & 7] = v;
        logicFlags<4>(c, v);
    }

    // ---- line 4 ----------------------------------------------------------------

    template <int S>
    static void negx(Cpu& c, uint16_t op) {
        Loc l = locate<S>(c, (op >> 3) & 7, op & 7);
        // Computes 0 - operand - X in extended form, so Z can only be cleared and a multi-word
        // negation can be chained from the low end.
        put<S>(c, l, sub<S, true>(c, get<S>(c, l), 0, c.x_));
    }

    // The result is known, so the flags are set directly and the old operand is never read. X
    // keeps its value.
    template <int S>
    static void clr(Cpu& c, uint16_t op) {
        writeEa<S>(c, (op >> 3) & 7, op & 7, 0);
        c.n_ = 0;
        c.z_ = 1;
        c.v_ = 0;
        c.c_ = 0;
    }

    template <int S>
    static void neg(Cpu& c, uint16_t op) {
        Loc l = locate<S>(c, (op >> 3) & 7, op & 7);
        // Subtracting from zero sets C for any nonzero operand. The byte 0x80 has no positive
        // counterpart: it stays 0x80 and sets V as well.
        put<S>(c, l, sub<S, false>(c, get<S>(c, l), 0, 0));
    }

    template <int S>
    static void notOp(Cpu& c, uint16_t op) {
        Loc l = locate<S>(c, (op >> 3) & 7, op & 7);
        uint32_t r = ~get<S>(c, l) & kMask<S>;
        logicFlags<S>(c, r);
        put<S>(c, l, r);
    }

    // There is no privilege check because the 68000 lets user code read SR; only writing it is
    // restricted.
    static void moveFromSr(Cpu& c, uint16_t op) { writeEa<2>(c, (op >> 3) & 7, op & 7, c.sr()); }
    static void moveToCcr(Cpu& c, uint16_t op) {
        // The operand is a full word in memory, of which the low byte is used.
        c.setCcr(static_cast<uint8_t>(readEa<2>(c, (op >> 3) & 7, op & 7)));
    }
    static void moveToSr(Cpu& c, uint16_t op) {
        // Checked before the operand is read, so a refused instruction leaves its address register
        // unstepped.
        if (!privileged(c)) return;
        c.setSr(static_cast<uint16_t>(readEa<2>(c, (op >> 3) & 7, op & 7) & kSrImplemented));
    }

    // Decimal arithmetic on packed bytes. N follows the result and V is left
    // clear; the 68000 documents both as undefined.
    static uint32_t bcdAdd(Cpu& c, uint32_t s, uint32_t d) {
        int lo = static_cast<int>((s & 0xF) + (d & 0xF) + c.x_);
        int r = static_cast<int>((s & 0xF0) + (d & 0xF0)) + lo;
        if (lo > 9) r += 6;
        bool carry = r > 0x99;
        if (carry) r += 0x60;
        return bcdFlags(c, static_cast<uint32_t>(r), carry);
    }

    // Computes d - s - X, taking 6 more from each digit that borrows. For 0x20 - 0x35 with X
    // clear, lo is -5 and r is -21; the corrections bring it to -27 and then -123, whose low byte
    // is 0x85. With the borrow that reads as 20 - 35 + 100.
    static uint32_t bcdSub(Cpu& c, uint32_t s, uint32_t d) {
        int lo = static_cast<int>(d & 0xF) - static_cast<int>(s & 0xF) - static_cast<int>(c.x_);
        int r = static_cast<int>(d & 0xFF) - static_cast<int>(s & 0xFF) - static_cast<int>(c.x_);
        if (lo < 0) r -= 6;
        bool borrow = r < 0;
        if (borrow) r -= 0x60;
        return bcdFlags(c, static_cast<uint32_t>(r), borrow);
    }

    static uint32_t bcdFlags(Cpu& c, uint32_t r, bool carry) {
        r &= 0xFF;
        // X carries into the next byte of a longer decimal number, and Z is only ever cleared here
        // so that it covers the whole chain.
        c.c_ = c.x_ = carry;
        if (r) c.z_ = 0;
        c.n_ = (r & 0x80) != 0;
        c.v_ = 0;
        return r;
    }

    static void nbcd(Cpu& c, uint16_t op) {
        Loc l = locate<1>(c, (op >> 3) & 7, op & 7);
        // Subtracts the operand and X from zero: 0x01 with X clear becomes 0x99 with a borrow.
        put<1>(c, l, bcdSub(c, get<1>(c, l), 0));
    }

    static void swap(Cpu& c, uint16_t op) {
        uint32_t& r = c.d[op & 7];
        r = r << 16 | r >> 16;
        logicFlags<4>(c, r);
    }

    static void pea(Cpu& c, uint16_t op) {
        // Only the address is computed; nothing is read from it. It is taken before the push, so
        // an address based on A7 uses the stack pointer from before the instruction.
        uint32_t addr = address<4>(c, (op >> 3) & 7, op & 7);
        c.push32(addr);
    }

    static void extW(Cpu& c, uint16_t op) {
        uint32_t& r = c.d[op & 7];
        // The upper word of the register is preserved, and the word-sized flags ignore it.
        setLow(r, signExtend<1>(r), 0xFFFF);
        logicFlags<2>(c, r);
    }

    static void extL(Cpu& c, uint16_t op) {
        uint32_t& r = c.d[op & 7];
        r = signExtend<2>(r);
        logicFlags<4>(c, r);
    }

    // Numbers the registers as a MOVEM list does: 0 to 7 are D0 to D7, 8 to 15 are A0 to A7. It
    // returns a reference, so it serves loads as well as stores.
    static uint32_t& regOf(Cpu& c, unsigned i) { return i < 8 ? c.d[i] : c.a[i - 8]; }

    // Stores the listed registers so that D0 has the lowest address and A7 the highest in every
    // mode. Predecrement walks downward, so there both the list and the loop run from A7 to D0. No
    // flags change.
    template <int S>
    static void movemStore(Cpu& c, uint16_t op) {
        // The register list comes before the operand's extension words and must be fetched first.
        uint16_t list = c.fetch16();
        unsigned mode = (op >> 3) & 7, reg = op & 7;
        if (mode == 4) {
            // Bit 0 names A7 here; the register itself is stored with its value before the instruction.
            uint32_t addr = c.a[reg];
            for (unsigned i = 0; i < 16; ++i) {
                if (!(list >> i & 1)) continue;
                addr -= S;
                write<S>(c, addr, regOf(c, 15 - i));
            }
            // Written back once at the end, so the loop above still sees the original register if
            // it is in the list.
            c.a[reg] = addr;
            return;
        }
        uint32_t addr = address<S>(c, mode, reg);
        for (unsigned i = 0; i < 16; ++i) {
            if (!(list >> i & 1)) continue;
            write<S>(c, addr, regOf(c, i));
            addr += S;
        }
    }

    template <int S>
    static void movemLoad(Cpu& c, uint16_t op) {
        uint16_t list = c.fetch16();
        unsigned mode = (op >> 3) & 7, reg = op & 7;
        // Postincrement reads the register directly, because address would step it by one element
        // however many are loaded. The running address stays local, so loading the base register
        // does not disturb later reads.
        uint32_t addr = mode == 3 ? c.a[reg] : address<S>(c, mode, reg);
        for (unsigned i = 0; i < 16; ++i) {
            if (!(list >> i & 1)) continue;
            // Word loads are sign-extended into the whole register, data registers included.
            regOf(c, i) = signExtend<S>(read<S>(c, addr));
            addr += S;
        }
        // This comes last, so if the base register is in the list, the final address replaces the
        // value loaded into it.
        if (mode == 3) c.a[reg] = addr;
    }

    template <int S>
    static void tst(Cpu& c, uint16_t op) {
        logicFlags<S>(c, readEa<S>(c, (op >> 3) & 7, op & 7));
    }

    static void tas(Cpu& c, uint16_t op) {
        Loc l = locate<1>(c, (op >> 3) & 7, op & 7);
        uint32_t v = get<1>(c, l);
        // The flags describe the byte before bit 7 is set. That is how a program learns whether
        // the lock was already held.
        logicFlags<1>(c, v);
        put<1>(c, l, v | 0x80);
    }

    // Saves the old frame pointer, makes the register point at the saved copy, then moves A7 by
    // the signed displacement. A displacement of 0xFFF8 is -8 and reserves eight bytes for locals.
    static void link(Cpu& c, uint16_t op) {
        unsigned r = op & 7;
        c.push32(c.a[r]);
        c.a[r] = c.a[7];
        c.a[7] += signExtend<2>(c.fetch16());
    }

    static void unlk(Cpu& c, uint16_t op) {
        unsigned r = op & 7;
        // A7 goes back to the frame first, which drops the locals and leaves the saved register on
        // top for the pop.
        c.a[7] = c.a[r];
        c.a[r] = c.pop32();
    }

    static void moveUsp(Cpu& c, uint16_t op) {
        if (!privileged(c)) return;
        // Bit 3 gives the direction: set copies the user stack pointer to An. The privilege check
        // ensures supervisor mode, in which otherSp_ is the user's pointer and A7 the
        // supervisor's.
        if (op & 8)
            c.a[op & 7] = c.otherSp_;
        else
            c.otherSp_ = c.a[op & 7];
    }

    static void resetOp(Cpu& c, uint16_t) { privileged(c); }
    static void nop(Cpu&, uint16_t) {}

    // The new SR is the word after the opcode, fetched only once privilege is confirmed.
    static void stop(Cpu& c, uint16_t) {
        if (!privileged(c)) return;
        c.setSr(static_cast<uint16_t>(c.fetch16() & kSrImplemented));
        c.stopped_ = true;
    }

    static void rte(Cpu& c, uint16_t) {
        if (!privileged(c)) return;
        // SR and PC both come off the stack before setSr, because the restored SR may select user
        // mode, where A7 is another pointer.
        uint16_t sr = static_cast<uint16_t>(c.pop16());
        uint32_t pc = c.pop32();
        c.setSr(sr & kSrImplemented);
        c.pc = pc;
    }

    static void rts(Cpu& c, uint16_t) { c.pc = c.pop32(); }

    static void rtr(Cpu& c, uint16_t) {
        // A full word is popped but only the condition codes are restored, so RTR needs no
        // privilege.
        c.setCcr(static_cast<uint8_t>(c.pop16()));
        c.pc = c.pop32();
    }

    static void jsr(Cpu& c, uint16_t op) {
        // Locating the target consumes its extension words, so the PC pushed next is the return
        // address. It also means a target based on A7 uses the stack pointer from before the push.
        uint32_t target = address<4>(c, (op >> 3) & 7, op & 7);
        c.push32(c.pc);
        c.pc = target;
    }

    static void jmp(Cpu& c, uint16_t op) { c.pc = address<4>(c, (op >> 3) & 7, op & 7); }

    // Traps unless 0 <= Dn <= bound, all taken as signed words. With a bound of 10, 10 passes, 11
    // traps with N clear and -1 traps with N set. A value in range leaves the flags alone.
    static void chk(Cpu& c, uint16_t op) {
        int32_t bound = static_cast<int16_t>(readEa<2>(c, (op >> 3) & 7, op & 7));
        int32_t v = static_cast<int16_t>(c.d[(op >> 9) & 7]);
        if (v < 0) {
            c.n_ = 1;
            c.takeException(kVecChk, c.pc);
        } else if (v > bound) {
            c.n_ = 0;
            c.takeException(kVecChk, c.pc);
        }
    }

    // Stores the address itself, with no memory access and no flag changes. The size argument has
    // no effect in the modes that LEA accepts.
    static void lea(Cpu& c, uint16_t op) { c.a[(op >> 9) & 7] = address<4>(c, (op >> 3) & 7, op & 7); }

    // ---- line 5 ----------------------------------------------------------------

    template <int S, bool Sub>
    static void quick(Cpu& c, uint16_t op) {
        uint32_t q = (op >> 9) & 7;
        // The three-bit field has no use for zero, so zero encodes 8 and the range is 1 to 8.
        if (q == 0) q = 8;
        unsigned mode = (op >> 3) & 7, reg = op & 7;
        // An address register changes as a full 32-bit value even for the word size, and no flags
        // change. The byte form never gets here, since decode refuses it.
        if (mode == 1) {
            c.a[reg] = Sub ? c.a[reg] - q : c.a[reg] + q;
            return;
        }
        Loc l = locate<S>(c, mode, reg);
        uint32_t d = get<S>(c, l);
        put<S>(c, l, Sub ? sub<S, false>(c, q, d, 0) : add<S, false>(c, q, d, 0));
    }

    static void scc(Cpu& c, uint16_t op) {
        writeEa<1>(c, (op >> 3) & 7, op & 7, cond(c, op >> 8) ? 0xFF : 0);
    }

    // Leaves the loop when the condition holds, otherwise counts down and branches until the low
    // word reaches -1. A counter of 2 therefore runs the loop body three times.
    static void dbcc(Cpu& c, uint16_t op) {
        uint32_t base = c.pc;
        // Fetched before the condition is tested, so that a loop exit continues after the
        // displacement and not at it.
        uint32_t disp = signExtend<2>(c.fetch16());
        if (cond(c, op >> 8)) return;
        uint32_t& r = c.d[op & 7];
        uint32_t count = (r - 1) & 0xFFFF;
        setLow(r, count, 0xFFFF);
        // A counter of 0 wraps to 0xFFFF and falls through. Only the low word counts; the upper
        // half of the register is kept.
        if (count != 0xFFFF) c.pc = base + disp;
    }

    // ---- line 6 ----------------------------------------------------------------

    static void bcc(Cpu& c, uint16_t op) {
        // Displacements count from just after the opcode word, so the base is saved before a
        // possible fetch moves the PC.
        uint32_t base = c.pc;
        uint32_t disp = signExtend<1>(op);
        // A zero byte in the opcode means that a 16-bit displacement follows.
        if ((op & 0xFF) == 0) disp = signExtend<2>(c.fetch16());
        unsigned cc = (op >> 8) & 15;
        // Condition 1 is "never", useless for a branch, so its encoding serves as BSR. The pushed
        // PC already lies past any displacement word.
        if (cc == 1) {  // BSR
            c.push32(c.pc);
            c.pc = base + disp;
        } else if (cond(c, cc)) {
            c.pc = base + disp;
        }
    }

    // ---- lines 8, 9, B, C, D: arithmetic and logic ---------------------------

    enum AluOp { kOr, kAnd, kEor, kAdd, kSub, kCmp };

    // Sets the flags and returns the new destination value. The arithmetic cases return early with
    // flags from add, sub or cmp; a compare hands d back unchanged.
    template <int S, int Op>
    static uint32_t alu(Cpu& c, uint32_t s, uint32_t d) {
        switch (Op) {
            case kOr:
                d |= s;
                break;
            case kAnd:
                d &= s;
                break;
            case kEor:
                d ^= s;
                break;
            case kAdd:
                return add<S, false>(c, s, d, 0);
            case kSub:
                return sub<S, false>(c, s, d, 0);
            default:
                cmp<S>(c, s, d);
                return d;
        }
        logicFlags<S>(c, d);
        return d & kMask<S>;
    }

    // <ea> op Dn -> Dn
    template <int S, int Op>
    static void aluToReg(Cpu& c, uint16_t op) {
        uint32_t s = readEa<S>(c, (op >> 3) & 7, op & 7);
        uint32_t& dn = c.d[(op >> 9) & 7];
        uint32_t r = alu<S, Op>(c, s, dn & kMask<S>);
        // A compare must not write its destination. Other results replace only the low S bytes.
        if (Op != kCmp) setLow(dn, r, kMask<S>);
    }

    // Dn op <ea> -> <ea>
    template <int S, int Op>
    static void aluToEa(Cpu& c, uint16_t op) {
        uint32_t s = c.d[(op >> 9) & 7] & kMask<S>;
        // Located once for both the read and the write. EOR also arrives here with a data register
        // as destination, which Loc covers.
        Loc l = locate<S>(c, (op >> 3) & 7, op & 7);
        put<S>(c, l, alu<S, Op>(c, s, get<S>(c, l)));
    }

    // ADDA, SUBA, CMPA: the source is sign-extended and the whole register takes part.
    template <int S, int Op>
    static void aluAddr(Cpu& c, uint16_t op) {
        // The operand is read before the register is used, so in ADDA.L (A0)+,A0 the already
        // incremented A0 is added to. A word operand of 0xFFFF counts as -1.
        uint32_t s = signExtend<S>(readEa<S>(c, (op >> 3) & 7, op & 7));
        uint32_t& an = c.a[(op >> 9) & 7];
        if (Op == kAdd) an += s;
        if (Op == kSub) an -= s;
        // CMPA compares all 32 bits whatever the operand size. It is the only one of the three
        // that sets flags.
        if (Op == kCmp) cmp<4>(c, s, an);
    }

    // ADDX, SUBX, ABCD, SBCD: Dy,Dx or -(Ay),-(Ax).
    template <int S, int Op>
    static uint32_t extendedOp(Cpu& c, uint32_t s, uint32_t d) {
        // X is passed in here, whereas the decimal helpers below read it from the CPU themselves.
        if constexpr (Op == kAdd) return add<S, true>(c, s, d, c.x_);
        if constexpr (Op == kSub) return sub<S, true>(c, s, d, c.x_);
        if constexpr (Op == kOr) return bcdSub(c, s, d);  // SBCD sits in the OR row
        return bcdAdd(c, s, d);                           // ABCD in the AND row
    }

    template <int S, int Op>
    static void extended(Cpu& c, uint16_t op) {
        unsigned rx = (op >> 9) & 7, ry = op & 7;
        // Bit 3 clear means both operands are data registers.
        if (!(op & 8)) {
            setLow(c.d[rx], extendedOp<S, Op>(c, c.d[ry], c.d[rx]), kMask<S>);
            return;
        }
        // The source register is decremented and read before the destination register moves. If
        // both are the same register, the two operands are adjacent elements. Working downward
        // suits long numbers stored highest part first.
        uint32_t s = read<S>(c, address<S>(c, 4, ry));
        uint32_t addr = address<S>(c, 4, rx);
        write<S>(c, addr, extendedOp<S, Op>(c, s, read<S>(c, addr)));
    }

    template <int S>
    static void cmpm(Cpu& c, uint16_t op) {
        // The source is read and stepped first, so naming one register twice compares two
        // consecutive elements. Flags follow destination minus source.
        uint32_t s = read<S>(c, address<S>(c, 3, op & 7));
        uint32_t d = read<S>(c, address<S>(c, 3, (op >> 9) & 7));
        cmp<S>(c, s, d);
    }

    static void exg(Cpu& c, uint16_t op) {
        unsigned rx = (op >> 9) & 7, ry = op & 7;
        // Bits 7 to 3 tell which register files take part. decodeAlu admits only 0x08, 0x09 and
        // 0x11, so the default case is the mixed form, with rx in the data file and ry in the
        // address file.
        switch ((op >> 3) & 0x1F) {
            case 0x08:
                std::swap(c.d[rx], c.d[ry]);
                break;
            case 0x09:
                std::swap(c.a[rx], c.a[ry]);
                break;
            default:
                std::swap(c.d[rx], c.a[ry]);
                break;
        }
    }

    template <bool Signed>
    static void mul(Cpu& c, uint16_t op) {
        // Two words give a full 32-bit product, which replaces the whole register and cannot
        // overflow: the unsigned maximum is 0xFFFE0001. V and C thus end up clear.
        uint32_t s = readEa<2>(c, (op >> 3) & 7, op & 7);
        uint32_t& dn = c.d[(op >> 9) & 7];
        uint32_t r;
        if (Signed)
            r = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(s)) *
                                      static_cast<int32_t>(static_cast<int16_t>(dn)));
        else
            r = (s & 0xFFFF) * (dn & 0xFFFF);
        dn = r;
        logicFlags<4>(c, r);
    }

    // On overflow the register is kept and V set; N and Z are undefined on
    // the 68000 and are left as they were.
    template <bool Signed>
    static void div(Cpu& c, uint16_t op) {
        uint32_t s = readEa<2>(c, (op >> 3) & 7, op & 7);
        uint32_t& dn = c.d[(op >> 9) & 7];
        // Division by zero leaves the register as it was and raises the exception with the address
        // of the next instruction.
        if ((s & 0xFFFF) == 0) {
            c.c_ = 0;
            c.takeException(kVecZeroDivide, c.pc);
            return;
        }
        c.c_ = 0;
        if (Signed) {
            // 64 bits are used because -2147483648 / -1 does not fit in 32. The range check then
            // reports it as an ordinary overflow.
            int64_t dividend = static_cast<int32_t>(dn);
            int64_t divisor = static_cast<int16_t>(s);
            int64_t q = dividend / divisor;
            int64_t rem = dividend % divisor;
            if (q < -32768 || q > 32767) {
                c.v_ = 1;
                return;
            }
            // The remainder goes in the upper word, the quotient in the lower. C++ rounds toward
            // zero and gives the remainder the dividend's sign, as the 68000 does: -7 / 2 is -3
            // remainder -1, stored as 0xFFFFFFFD.
            dn = (static_cast<uint32_t>(rem) & 0xFFFF) << 16 | (static_cast<uint32_t>(q) & 0xFFFF);
            logicFlags<2>(c, static_cast<uint32_t>(q));
        } else {
            uint32_t divisor = s & 0xFFFF;
            uint32_t q = dn / divisor;
            uint32_t rem = dn % divisor;
            if (q > 0xFFFF) {
                c.v_ = 1;
                return;
            }
            // The remainder is below a 16-bit divisor and the quotient has just been checked, so
            // the halves cannot overlap.
            dn = rem << 16 | q;
            logicFlags<2>(c, q);
        }
    }

    // ---- line E: shifts and rotates --------------------------------------------

    enum ShiftKind { kAs = 0, kLs = 1, kRox = 2, kRo = 3 };

    // Moves one bit per step, so counts beyond the operand width need no special case and no C++
    // shift exceeds its type. ASL of byte 0x40 by 2 passes through 0x80, which changes the sign
    // and sets V, and ends at 0 with C, X and Z set.
    template <int S, int Kind, bool Left>
    static uint32_t shift(Cpu& c, uint32_t v, unsigned count) {
        v &= kMask<S>;
        uint32_t carry = 0;
        uint32_t overflow = 0;
        uint32_t x = c.x_;
        for (unsigned i = 0; i < count; ++i) {
            if (Left) {
                carry = (v & kMsb<S>) != 0;
                uint32_t in = Kind == kRo ? carry : Kind == kRox ? x : 0;
                uint32_t nv = ((v << 1) | in) & kMask<S>;
                // Only an arithmetic left shift can set V, and it does so if the sign changes at
                // any step, even if a later step restores it.
                if (Kind == kAs && ((nv ^ v) & kMsb<S>)) overflow = 1;
                v = nv;
            } else {
                carry = v & 1;
                // The bit entering at the top: the one that fell out for a plain rotate, X for a
                // rotate through X, a copy of the sign for an arithmetic shift, zero for a logical
                // one.
                uint32_t in = Kind == kRo ? carry : Kind == kRox ? x : Kind == kAs ? (v & kMsb<S>) != 0 : 0;
                v = (v >> 1) | (in ? kMsb<S> : 0);
            }
            // X is part of the ring in this kind, so each step feeds the bit just expelled to the
            // next.
            if (Kind == kRox) x = carry;
        }
        c.n_ = (v & kMsb<S>) != 0;
        c.z_ = v == 0;
        c.v_ = overflow;
        // With a zero count nothing was expelled: C is cleared, or takes X for a rotate through X,
        // and X itself stays.
        if (count == 0) {
            c.c_ = Kind == kRox ? c.x_ : 0;
        } else {
            c.c_ = carry;
            // Plain rotates do not involve X.
            if (Kind != kRo) c.x_ = carry;
        }
        return v;
    }

    template <int S, int Kind, bool Left>
    static void shiftReg(Cpu& c, uint16_t op) {
        unsigned field = (op >> 9) & 7;
        // With bit 5 set the count is a data register modulo 64, possibly zero. Otherwise it is
        // the field itself, where 0 stands for 8. The count is read before the target changes,
        // since both may be the same register.
        unsigned count = (op & 0x20) ? c.d[field] & 63 : (field ? field : 8);
        uint32_t& r = c.d[op & 7];
        setLow(r, shift<S, Kind, Left>(c, r, count), kMask<S>);
    }

    template <int Kind, bool Left>
    static void shiftMem(Cpu& c, uint16_t op) {
        uint32_t addr = address<2>(c, (op >> 3) & 7, op & 7);
        // Memory shifts work on a word and move it by exactly one bit.
        c.write16(addr, shift<2, Kind, Left>(c, c.read16(addr), 1));
    }

    // ---- decoding ----------------------------------------------------------------

    static Handler decode(unsigned op);
    static Handler decodeLine0(unsigned op);
    static Handler decodeLine4(unsigned op);
    static Handler decodeAlu(unsigned op, int line);
    static Handler decodeShift(unsigned op);
};

namespace {

// Turns the opcode's size field, 0 to 2, into a template argument. Value 3 would be taken as long,
// so decoders must deal with it first; the same goes for the other size helpers and pick.
template <int Op>
Handler immBySize(unsigned size) {
    switch (size) {
        case 0:
            return Exec::immOp<1, Op>;
        case 1:
            return Exec::immOp<2, Op>;
        default:
            return Exec::immOp<4, Op>;
    }
}

template <int Op>
Handler aluRegBySize(unsigned size) {
    switch (size) {
        case 0:
            return Exec::aluToReg<1, Op>;
        case 1:
            return Exec::aluToReg<2, Op>;
        default:
            return Exec::aluToReg<4, Op>;
    }
}

template <int Op>
Handler aluEaBySize(unsigned size) {
    switch (size) {
        case 0:
            return Exec::aluToEa<1, Op>;
        case 1:
            return Exec::aluToEa<2, Op>;
        default:
            return Exec::aluToEa<4, Op>;
    }
}

template <int Op>
Handler extendedBySize(unsigned size) {
    switch (size) {
        case 0:
            return Exec::extended<1, Op>;
        case 1:
            return Exec::extended<2, Op>;
        default:
            return Exec::extended<4, Op>;
    }
}

template <int Kind, bool Left>
Handler shiftBySize(unsigned size) {
    switch (size) {
        case 0:
            return Exec::shiftReg<1, Kind, Left>;
        case 1:
            return Exec::shiftReg<2, Kind, Left>;
        default:
            return Exec::shiftReg<4, Kind, Left>;
    }
}

// Adds the direction as a second compile-time choice, so the handler tests neither kind nor
// direction at run time.
template <int Kind>
Handler shiftDir(unsigned size, bool left) {
    return left ? shiftBySize<Kind, true>(size) : shiftBySize<Kind, false>(size);
}

template <int Kind>
Handler shiftMemDir(bool left) {
    return left ? Exec::shiftMem<Kind, true> : Exec::shiftMem<Kind, false>;
}

Handler pick(unsigned size, Handler b, Handler w, Handler l) {
    return size == 0 ? b : size == 1 ? w : l;
}

}  // namespace

// Bit 8 separates bit operations with a register number, and MOVEP, from the immediate group. The
// order of the tests matters, because several instructions live in encodings that another would
// treat as an invalid operand.
Handler Exec::decodeLine0(unsigned op) {
    unsigned size = (op >> 6) & 3;
    if (op & 0x0100) {
        // Bit operations do not accept an address register, so mode 1 in this group is free to
        // mean MOVEP.
        if (((op >> 3) & 7) == 1) return movep;
        unsigned kind = (op >> 6) & 3;
        // BTST only reads, so it accepts more operands than the three that write back. The static
        // form below also excludes the immediate mode.
        if (kind == kBtst) return eaIn(op, kData) ? Handler(bitDynamic<kBtst>) : illegal;
        if (!eaIn(op, kDataAlt)) return illegal;
        return kind == kBchg   ? Handler(bitDynamic<kBchg>)
               : kind == kBclr ? bitDynamic<kBclr>
                               : bitDynamic<kBset>;
    }
    unsigned which = (op >> 9) & 7;
    if (which == 4) {
        unsigned kind = (op >> 6) & 3;
        if (kind == kBtst) return eaIn(op, kData & ~kImm) ? Handler(bitStatic<kBtst>) : illegal;
        if (!eaIn(op, kDataAlt)) return illegal;
        return kind == kBchg   ? Handler(bitStatic<kBchg>)
               : kind == kBclr ? bitStatic<kBclr>
                               : bitStatic<kBset>;
    }
    if (which == 7 || size == 3) return illegal;
    // An immediate cannot be a destination, so this pattern names CCR for the byte size and SR for
    // the word size. 0x027C has operation 1 and size 1, which makes it ANDI to SR. It has to be
    // recognised before the operand check below.
    if ((op & 0x3F) == 0x3C && (which == kOri || which == kAndi || which == kEori)) {
        if (size == 0)
            return which == kOri ? immToCcr<kOri> : which == kAndi ? immToCcr<kAndi> : immToCcr<kEori>;
        if (size == 1)
            return which == kOri ? immToSr<kOri> : which == kAndi ? immToSr<kAndi> : immToSr<kEori>;
        return illegal;
    }
    if (!eaIn(op, kDataAlt)) return illegal;
    switch (which) {
        case kOri:
            return immBySize<kOri>(size);
        case kAndi:
            return immBySize<kAndi>(size);
        case kSubi:
            return immBySize<kSubi>(size);
        case kAddi:
            return immBySize<kAddi>(size);
        case kEori:
            return immBySize<kEori>(size);
        default:
            return immBySize<kCmpi>(size);
    }
}

// With bit 8 set only CHK and LEA exist. Otherwise bits 11 to 8 choose a row, and size 3, which is
// no operand size, often marks an unrelated instruction in the same row.
Handler Exec::decodeLine4(unsigned op) {
    unsigned size = (op >> 6) & 3;
    unsigned mode = (op >> 3) & 7;
    if (op & 0x0100) {
        if (size == 2) return eaIn(op, kData) ? chk : illegal;
        if (size == 3) return eaIn(op, kControl) ? lea : illegal;
        return illegal;
    }
    switch ((op >> 8) & 0xF) {
        case 0x0:
            if (size == 3) return eaIn(op, kDataAlt) ? moveFromSr : illegal;
            return eaIn(op, kDataAlt) ? pick(size, negx<1>, negx<2>, negx<4>) : illegal;
        case 0x2:
            if (size == 3) return illegal;
            return eaIn(op, kDataAlt) ? pick(size, clr<1>, clr<2>, clr<4>) : illegal;
        case 0x4:
            if (size == 3) return eaIn(op, kData) ? moveToCcr : illegal;
            return eaIn(op, kDataAlt) ? pick(size, neg<1>, neg<2>, neg<4>) : illegal;
        case 0x6:
            if (size == 3) return eaIn(op, kData) ? moveToSr : illegal;
            return eaIn(op, kDataAlt) ? pick(size, notOp<1>, notOp<2>, notOp<4>) : illegal;
        // The size field does not mean a size here: 0 is NBCD, 1 is SWAP or PEA, and 2 and 3 are
        // EXT for data registers and MOVEM to memory otherwise.
        case 0x8:
            if (size == 0) return eaIn(op, kDataAlt) ? nbcd : illegal;
            if (size == 1) return mode == 0 ? Handler(swap) : eaIn(op, kControl) ? pea : illegal;
            if (mode == 0) return size == 2 ? extW : extL;
            // Predecrement is allowed only for storing and postincrement only for loading, in row
            // 0xC.
            return eaIn(op, kCtrlAlt | kPre) ? (size == 2 ? movemStore<2> : movemStore<4>) : illegal;
        case 0xA:
            // The word the architecture reserves as the ILLEGAL instruction.
            if (op == 0x4AFC) return illegal;
            if (size == 3) return eaIn(op, kDataAlt) ? tas : illegal;
            return eaIn(op, kDataAlt) ? pick(size, tst<1>, tst<2>, tst<4>) : illegal;
        case 0xC:
            if (size < 2) return illegal;
            return eaIn(op, kControl | kPost) ? (size == 2 ? movemLoad<2> : movemLoad<4>) : illegal;
        case 0xE:
            if (size == 2) return eaIn(op, kControl) ? jsr : illegal;
            if (size == 3) return eaIn(op, kControl) ? jmp : illegal;
            if (size == 0) return illegal;
            switch ((op >> 3) & 7) {
                // The trap number takes four bits and reaches into the mode field, so two mode
                // values lead here. MOVE USP likewise covers two, as its direction is bit 3.
                case 0:
                case 1:
                    return trap;
                case 2:
                    return link;
                case 3:
                    return unlk;
                case 4:
                case 5:
                    return moveUsp;
                case 6:
                    switch (op & 7) {
                        case 0:
                            return resetOp;
                        case 1:
                            return nop;
                        case 2:
                            return stop;
                        case 3:
                            return rte;
                        case 5:
                            return rts;
                        case 6:
                            return trapv;
                        case 7:
                            return rtr;
                        default:
                            return illegal;
                    }
                default:
                    return illegal;
            }
        default:
            return illegal;
    }
}

// Bit 8 normally makes the operand the destination. That direction has no use for modes 0 and 1 in
// most rows, so the extended, decimal, exchange and CMPM forms occupy them and are tested before
// the general case.
Handler Exec::decodeAlu(unsigned op, int line) {
    unsigned size = (op >> 6) & 3;
    unsigned mode = (op >> 3) & 7;
    bool toEa = (op & 0x0100) != 0;
    switch (line) {
        case 0x8:
        case 0xC: {
            bool isOr = line == 0x8;
            if (size == 3) {
                if (!eaIn(op, kData)) return illegal;
                // With size 3, bit 8 selects signed or unsigned instead of a direction.
                if (isOr) return toEa ? div<true> : div<false>;
                return toEa ? mul<true> : mul<false>;
            }
            if (toEa && size == 0 && mode <= 1) return isOr ? extended<1, kOr> : extended<1, kAnd>;
            if (toEa && !isOr && mode <= 1) {
                unsigned opmode = (op >> 3) & 0x1F;
                // Size and mode together name the three exchange forms; the remaining combination,
                // 0x10, has no meaning. In the OR row such encodings drop through to the memory
                // check, which refuses them.
                if (opmode == 0x08 || opmode == 0x09 || opmode == 0x11) return exg;
                return illegal;
            }
            if (toEa) {
                if (!eaIn(op, kMemAlt)) return illegal;
                return isOr ? aluEaBySize<kOr>(size) : aluEaBySize<kAnd>(size);
            }
            if (!eaIn(op, kData)) return illegal;
            return isOr ? aluRegBySize<kOr>(size) : aluRegBySize<kAnd>(size);
        }
        case 0x9:
        case 0xD: {
            bool isAdd = line == 0xD;
            if (size == 3) {
                if (!eaIn(op, kAll)) return illegal;
                if (toEa) return isAdd ? aluAddr<4, kAdd> : aluAddr<4, kSub>;
                return isAdd ? aluAddr<2, kAdd> : aluAddr<2, kSub>;
            }
            if (toEa && mode <= 1) return isAdd ? extendedBySize<kAdd>(size) : extendedBySize<kSub>(size);
            if (toEa) {
                if (!eaIn(op, kMemAlt)) return illegal;
                return isAdd ? aluEaBySize<kAdd>(size) : aluEaBySize<kSub>(size);
            }
            // An address register can be a source for words and longs but not for bytes.
            if (!eaIn(op, size == 0 ? kData : kAll)) return illegal;
            return isAdd ? aluRegBySize<kAdd>(size) : aluRegBySize<kSub>(size);
        }
        default: {  // 0xB: CMP, CMPA, CMPM, EOR
            if (size == 3) {
                if (!eaIn(op, kAll)) return illegal;
                return toEa ? aluAddr<4, kCmp> : aluAddr<2, kCmp>;
            }
            if (toEa) {
                if (mode == 1) return pick(size, cmpm<1>, cmpm<2>, cmpm<4>);
                // EOR exists only in this direction, so unlike OR and AND it must accept a data
                // register as destination.
                if (!eaIn(op, kDataAlt)) return illegal;
                return aluEaBySize<kEor>(size);
            }
            if (!eaIn(op, size == 0 ? kData : kAll)) return illegal;
            return aluRegBySize<kCmp>(size);
        }
    }
}

Handler Exec::decodeShift(unsigned op) {
    unsigned size = (op >> 6) & 3;
    bool left = (op & 0x0100) != 0;
    // Size 3 marks the memory form, where the kind moves to bits 10 and 9 and bit 11 must be
    // clear. 0xE1D0 is ASL (A0). In the register form 0xE388 has count 1, size 2 and kind 1: LSL.L
    // #1,D0.
    if (size == 3) {
        if (op & 0x0800) return illegal;
        if (!eaIn(op, kMemAlt)) return illegal;
        switch ((op >> 9) & 3) {
            case kAs:
                return shiftMemDir<kAs>(left);
            case kLs:
                return shiftMemDir<kLs>(left);
            case kRox:
                return shiftMemDir<kRox>(left);
            default:
                return shiftMemDir<kRo>(left);
        }
    }
    switch ((op >> 3) & 3) {
        case kAs:
            return shiftDir<kAs>(size, left);
        case kLs:
            return shiftDir<kLs>(size, left);
        case kRox:
            return shiftDir<kRox>(size, left);
        default:
            return shiftDir<kRo>(size, left);
    }
}

// Maps an opcode word to its handler, with illegal for every rejected encoding, so the result is
// never null. The top four bits choose the line.
Handler Exec::decode(unsigned op) {
    switch (op >> 12) {
        case 0x0:
            return decodeLine0(op);
        case 0x1:
        case 0x2:
        case 0x3: {
            // MOVE has its own size code: 1 is byte, 3 is word and 2 is long.
            int size = (op >> 12) == 1 ? 1 : (op >> 12) == 3 ? 2 : 4;
            unsigned destMode = (op >> 6) & 7;
            // Swaps the reversed destination field into the usual mode and register order, so that
            // eaIn can test it like a source.
            unsigned dest = (destMode << 3) | ((op >> 9) & 7);
            if (!eaIn(op, size == 1 ? kData : kAll)) return illegal;
            if (destMode == 1) {
                if (size == 1) return illegal;
                return size == 2 ? movea<2> : movea<4>;
            }
            if (!eaIn(dest, kDataAlt)) return illegal;
            return size == 1 ? move<1> : size == 2 ? move<2> : move<4>;
        }
        case 0x4:
            return decodeLine4(op);
        case 0x5: {
            unsigned size = (op >> 6) & 3;
            bool isSub = (op & 0x0100) != 0;
            if (size == 3) {
                // Scc cannot write an address register, so mode 1 here encodes DBcc.
                if (((op >> 3) & 7) == 1) return dbcc;
                return eaIn(op, kDataAlt) ? scc : illegal;
            }
            if (!eaIn(op, size == 0 ? kDataAlt : kAlterable)) return illegal;
            if (isSub) return pick(size, quick<1, true>, quick<2, true>, quick<4, true>);
            return pick(size, quick<1, false>, quick<2, false>, quick<4, false>);
        }
        case 0x6:
            return bcc;
        case 0x7:
            return (op & 0x0100) ? illegal : moveq;
        case 0xA:
            return lineA;
        case 0xE:
            return decodeShift(op);
        case 0xF:
            return lineF;
        default:
            return decodeAlu(op, static_cast<int>(op >> 12));
    }
}

const Handler* handlerTable() {
    // C++ runs this initialiser once, even if several threads make the first call together, and
    // later calls just return the pointer. With an entry for all 65536 words, a uint16_t opcode
    // can index the table without a range check. The table stays owned here and callers must not
    // free it.
    static const std::unique_ptr<std::array<Handler, 65536>> table = [] {
        auto t = std::make_unique<std::array<Handler, 65536>>();
        for (unsigned op = 0; op < 65536; ++op) (*t)[op] = Exec::decode(op);
        return t;
    }();
    return table->data();
}

}  // namespace m68k
