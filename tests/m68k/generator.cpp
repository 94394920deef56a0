// Random 68000 instruction sequences for the differential test. Every
// instruction is built from its encoding fields; operands in memory are made to
// land inside the scratch area by loading the base register with LEA (which
// leaves the flags alone) just before the instruction. The generator runs our
// core on the sequence so far to know the registers, memory and flags, so
// index registers, decimal operands and loop counts can be chosen to fit.
#include <functional>
#include <random>

#include "difftest.h"
#include "m68k/ea_classes.h"

namespace m68kdiff {

namespace {

using namespace m68k::ea;

// Operands end at 0x2180 and the stack starts down from 0x21F0, which leaves 112 bytes for pushes
// before they reach operand memory.
constexpr uint32_t kDataEnd = kScratch + 384;
constexpr uint32_t kStackTop = kScratch + kScratchSize - 16;
constexpr uint8_t kCcrX = 0x10, kCcrZ = 0x04, kCcrV = 0x02, kCcrC = 0x01;
constexpr int kMaxItems = 14;

// Flags the 68000 leaves undefined after an instruction.
enum Undefined { kNone, kBcd, kDiv, kChk, kQemuAslV };

// One row describes a family of instructions that differ in size, registers and addressing mode.
// formItem fills the open fields of `base` from the other members, so a new instruction of this
// shape needs a row and no code.
struct Form {
    const char* name;
    uint16_t base;
    uint8_t sizes;    // bit 0 byte, bit 1 word, bit 2 long
    uint8_t sizeEnc;  // how the size is encoded
    uint16_t ea;      // modes the low six bits accept
    uint8_t reg9;     // what bits 11-9 hold
    uint8_t extra;    // words between opcode and EA extension
    uint16_t randomBits;
    Undefined undefined;
    bool eaWritten;  // the EA operand is a destination (An there means A0-A6)
};

// Sizes go in bits 7-6 (0, 1, 2 for byte, word, long), are already part of the base opcode, or are
// told by bit 8, set for long.
enum SizeEnc : uint8_t { kSize76, kFixed, kSizeBit8 };
// An address register here is drawn from A0-A6, and a quick value of 0 stands for 8, as the 68000
// encodes it.
enum Reg9 : uint8_t { kNoReg, kDataReg, kAddrReg, kQuick };
enum Extra : uint8_t { kNoExtra, kImmediate, kBitNumber };
// The mask bit of a size equals its length in bytes, so pickSize can return the bit it tested as
// the operand size.
constexpr uint8_t kB = 1, kW = 2, kL = 4, kBWL = 7, kWL = 6;

// For example, the addi row with word size and D3 gives 0x0600 | 0x40 | 3 = 0x0643. LEA is listed
// with byte size because it does not access its operand, so odd addresses are fine. CHK and the
// divisions may trap; such an attempt is thrown away by make.
const Form kForms[] = {
    {"ori", 0x0000, kBWL, kSize76, kDataAlt, kNoReg, kImmediate, 0, kNone, true},
    {"andi", 0x0200, kBWL, kSize76, kDataAlt, kNoReg, kImmediate, 0, kNone, true},
    {"subi", 0x0400, kBWL, kSize76, kDataAlt, kNoReg, kImmediate, 0, kNone, true},
    {"addi", 0x0600, kBWL, kSize76, kDataAlt, kNoReg, kImmediate, 0, kNone, true},
    {"eori", 0x0A00, kBWL, kSize76, kDataAlt, kNoReg, kImmediate, 0, kNone, true},
    {"cmpi", 0x0C00, kBWL, kSize76, kDataAlt, kNoReg, kImmediate, 0, kNone, false},
    {"btst", 0x0100, kB, kFixed, kData, kDataReg, kNoExtra, 0, kNone, false},
    {"bchg", 0x0140, kB, kFixed, kDataAlt, kDataReg, kNoExtra, 0, kNone, true},
    {"bclr", 0x0180, kB, kFixed, kDataAlt, kDataReg, kNoExtra, 0, kNone, true},
    {"bset", 0x01C0, kB, kFixed, kDataAlt, kDataReg, kNoExtra, 0, kNone, true},
    {"btst#", 0x0800, kB, kFixed, kData & ~kImm, kNoReg, kBitNumber, 0, kNone, false},
    {"bchg#", 0x0840, kB, kFixed, kDataAlt, kNoReg, kBitNumber, 0, kNone, true},
    {"bclr#", 0x0880, kB, kFixed, kDataAlt, kNoReg, kBitNumber, 0, kNone, true},
    {"bset#", 0x08C0, kB, kFixed, kDataAlt, kNoReg, kBitNumber, 0, kNone, true},
    {"negx", 0x4000, kBWL, kSize76, kDataAlt, kNoReg, kNoExtra, 0, kNone, true},
    {"clr", 0x4200, kBWL, kSize76, kDataAlt, kNoReg, kNoExtra, 0, kNone, true},
    {"neg", 0x4400, kBWL, kSize76, kDataAlt, kNoReg, kNoExtra, 0, kNone, true},
    {"not", 0x4600, kBWL, kSize76, kDataAlt, kNoReg, kNoExtra, 0, kNone, true},
    {"tst", 0x4A00, kBWL, kSize76, kDataAlt, kNoReg, kNoExtra, 0, kNone, false},
    {"move-from-sr", 0x40C0, kW, kFixed, kDataAlt, kNoReg, kNoExtra, 0, kNone, true},
    {"move-to-ccr", 0x44C0, kW, kFixed, kData, kNoReg, kNoExtra, 0, kNone, false},
    {"swap", 0x4840, kL, kFixed, kDn, kNoReg, kNoExtra, 0, kNone, true},
    {"ext.w", 0x4880, kW, kFixed, kDn, kNoReg, kNoExtra, 0, kNone, true},
    {"ext.l", 0x48C0, kL, kFixed, kDn, kNoReg, kNoExtra, 0, kNone, true},
    {"tas", 0x4AC0, kB, kFixed, kDataAlt, kNoReg, kNoExtra, 0, kNone, true},
    {"chk", 0x4180, kW, kFixed, kData, kDataReg, kNoExtra, 0, kChk, false},
    {"lea", 0x41C0, kB, kFixed, kControl, kAddrReg, kNoExtra, 0, kNone, false},
    {"addq", 0x5000, kBWL, kSize76, kAlterable, kQuick, kNoExtra, 0, kNone, true},
    {"subq", 0x5100, kBWL, kSize76, kAlterable, kQuick, kNoExtra, 0, kNone, true},
    {"scc", 0x50C0, kB, kFixed, kDataAlt, kNoReg, kNoExtra, 0x0F00, kNone, true},
    {"or", 0x8000, kBWL, kSize76, kData, kDataReg, kNoExtra, 0, kNone, false},
    {"or-to-ea", 0x8100, kBWL, kSize76, kMemAlt, kDataReg, kNoExtra, 0, kNone, true},
    {"and", 0xC000, kBWL, kSize76, kData, kDataReg, kNoExtra, 0, kNone, false},
    {"and-to-ea", 0xC100, kBWL, kSize76, kMemAlt, kDataReg, kNoExtra, 0, kNone, true},
    {"divu", 0x80C0, kW, kFixed, kData, kDataReg, kNoExtra, 0, kDiv, false},
    {"divs", 0x81C0, kW, kFixed, kData, kDataReg, kNoExtra, 0, kDiv, false},
    {"mulu", 0xC0C0, kW, kFixed, kData, kDataReg, kNoExtra, 0, kNone, false},
    {"muls", 0xC1C0, kW, kFixed, kData, kDataReg, kNoExtra, 0, kNone, false},
    {"sub", 0x9000, kBWL, kSize76, kAll, kDataReg, kNoExtra, 0, kNone, false},
    {"sub-to-ea", 0x9100, kBWL, kSize76, kMemAlt, kDataReg, kNoExtra, 0, kNone, true},
    {"suba", 0x90C0, kWL, kSizeBit8, kAll, kAddrReg, kNoExtra, 0, kNone, false},
    {"add", 0xD000, kBWL, kSize76, kAll, kDataReg, kNoExtra, 0, kNone, false},
    {"add-to-ea", 0xD100, kBWL, kSize76, kMemAlt, kDataReg, kNoExtra, 0, kNone, true},
    {"adda", 0xD0C0, kWL, kSizeBit8, kAll, kAddrReg, kNoExtra, 0, kNone, false},
    {"cmp", 0xB000, kBWL, kSize76, kAll, kDataReg, kNoExtra, 0, kNone, false},
    {"cmpa", 0xB0C0, kWL, kSizeBit8, kAll, kAddrReg, kNoExtra, 0, kNone, false},
    {"eor", 0xB100, kBWL, kSize76, kDataAlt, kDataReg, kNoExtra, 0, kNone, true},
    {"shift-mem", 0xE0C0, kW, kFixed, kMemAlt, kNoReg, kNoExtra, 0x0700, kNone, true},
    {"nbcd", 0x4800, kB, kFixed, kDataAlt, kNoReg, kNoExtra, 0, kBcd, true},
};

// Looks at the low byte alone, since decimal instructions work on bytes: 0x1299 passes, 0x3A fails
// on its low digit.
bool validBcd(uint32_t v) {
    return (v & 0x0F) <= 9 && (v & 0xF0) <= 0x90;
}

// Builds a sequence word by word. Each item reads the machine state left by the accepted code,
// plans its operands from it and appends words; the whole sequence is then run again on our core,
// and the item is kept or rolled back by the result.
class Generator {
  public:
    // Every choice draws from this one engine, so a seed names a case. An added, dropped or
    // reordered draw changes the cases that seeds stand for, including seeds reported earlier.
    explicit Generator(uint64_t seed) : rng_(seed) {}

    Case make() {
        State& s = case_.start;
        for (auto& d : s.d) d = value(4);
        // About half of the address registers point into the operand area and the rest hold
        // arbitrary values. A7 is fixed below, because pushes must land in scratch memory.
        for (int i = 0; i < 7; ++i) s.a[i] = rnd(2) ? kScratch + rnd(kDataEnd - kScratch) : value(4);
        s.a[7] = kStackTop;
        s.ccr = static_cast<uint16_t>(rnd(32));
        for (auto& b : s.mem) b = static_cast<uint8_t>(rng_());
        // With no code yet the run ends at once, which sets cur_ to the starting state that the
        // first item plans from.
        refresh();
        int items = 1 + static_cast<int>(rnd(kMaxItems));
        for (int i = 0; i < items; ++i) {
            lastItem_ = i + 1 == items;
            // An item that takes an exception or overruns the code area is redrawn up to 8 times;
            // after that its place is left out.
            for (int attempt = 0; attempt < 8; ++attempt) {
                size_t mark = code_.size();
                size_t listMark = case_.listing.size();
                // Reset for each attempt, or the flags of a rejected instruction would be masked
                // after the next one.
                undefined_ = kNone;
                item();
                // The order matters: settleFlags reads the flags that refresh has just computed.
                // Its own masking instruction then belongs to the item, so the recorded end
                // includes it.
                if (refresh() && settleFlags()) {
                    case_.itemEnds.push_back(code_.size() * 2);
                    break;
                }
                code_.resize(mark);
                case_.listing.resize(listMark);
                // The flag masking can fail after the first run had already moved cur_ forward, so
                // the state is computed again from the shortened code.
                refresh();
            }
        }
        // Items may return without emitting anything and attempts may all be rejected, so the
        // sequence can be empty here.
        if (code_.empty()) {  // a zero length ends the harness's input
            emit(0x4E71);
            note("nop");
            case_.itemEnds.push_back(2);
        }
        case_.code.clear();
        // Words are stored high byte first, as the 68000 fetches them.
        for (uint16_t w : code_) {
            case_.code.push_back(static_cast<uint8_t>(w >> 8));
            case_.code.push_back(static_cast<uint8_t>(w));
        }
        return case_;
    }

  private:
    // ---- random numbers ----
    uint32_t rnd(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }

    // A quarter of the values are edge cases for carry, sign and overflow, a quarter are below 64,
    // which also makes registers usable as an index, and half are arbitrary. The result is cut to
    // the operand size in bytes.
    uint32_t value(int size) {
        static const uint32_t kEdges[] = {
            0,          1,          2,          0x7F,       0x80,       0xFF,       0x7FFF, 0x8000, 0xFFFF,
            0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x00010000, 0x0000FFFE, 0x99,   0x10};
        uint32_t v;
        switch (rnd(4)) {
            case 0:
                v = kEdges[rnd(sizeof kEdges / sizeof kEdges[0])];
                break;
            case 1:
                v = rnd(64);
                break;
            default:
                v = static_cast<uint32_t>(rng_());
                break;
        }
        return size == 1 ? v & 0xFF : size == 2 ? v & 0xFFFF : v;
    }

    // ---- code ----
    uint32_t pos() const { return kCode + static_cast<uint32_t>(code_.size() * 2); }
    void emit(uint16_t w) { code_.push_back(w); }
    void emit32(uint32_t v) {
        emit(static_cast<uint16_t>(v >> 16));
        emit(static_cast<uint16_t>(v));
    }
    void note(const std::string& s) { case_.listing += s + "\n"; }

    // Runs our core on the code so far; false when it takes an exception.
    bool refresh() {
        // case_.code stays empty until make finishes, so the words are unpacked into a copy for
        // each run.
        Case c = case_;
        c.code.clear();
        for (uint16_t w : code_) {
            c.code.push_back(static_cast<uint8_t>(w >> 8));
            c.code.push_back(static_cast<uint8_t>(w));
        }
        // Stops growth 64 bytes short of the code area, so sequences over 4032 bytes are refused.
        if (c.code.size() + 64 > kCodeMax) return false;
        Outcome o = runCore(c);
        if (!o.ok) return false;
        // cur_ changes after a successful run only, so a failed one leaves the earlier state in
        // place.
        cur_ = o.end;
        return true;
    }

    // Clears the flags the last instruction left undefined, so nothing later observes them.
    bool settleFlags() {
        // `keep` has a 1 for each flag that may survive; 0x1F means all five are defined and no
        // instruction is added.
        uint8_t keep = 0x1F;
        // Decimal instructions leave N and V undefined, so the mask is 0x15.
        if (undefined_ == kBcd) keep = kCcrX | kCcrZ | kCcrC;
        // A division defines N and Z unless it overflows. V in our core's result tells which
        // happened, and on overflow the mask is 0x13.
        if (undefined_ == kDiv && (cur_.ccr & kCcrV)) keep = kCcrX | kCcrV | kCcrC;
        if (undefined_ == kChk) keep = kCcrX;
        if (undefined_ == kQemuAslV) keep = static_cast<uint8_t>(0x1F & ~kCcrV);
        if (keep == 0x1F) return true;
        emit(0x023C);  // andi.b #keep,ccr
        emit(keep);
        // The flags have changed, so the next item must plan from a new state.
        return refresh();
    }

    // ---- operands ----
    struct Ea {
        // planEa fills this in while it emits the set-up code, and emitEa later turns it into
        // extension words. Depending on the mode, only some members carry meaning.
        unsigned mode = 0, reg = 0;
        int size = 2;
        // Bytes the instruction touches from the target on. It equals the size except for MOVEM,
        // where it is the register count times the size.
        uint32_t span = 2;
        int32_t disp = 0;
        uint16_t index = 0;  // brief extension word without displacement
        int32_t indexValue = 0;
        uint32_t target = 0;
        uint32_t imm = 0;
        unsigned bits() const { return mode << 3 | reg; }
    };

    // For a word, rnd(383) gives offsets 0 to 382, so the last byte touched is 0x217F at most.
    // Clearing bit 0 avoids an address error and cannot leave the area, because kScratch is even.
    uint32_t pickTarget(int size, uint32_t span) {
        uint32_t t = kScratch + rnd(kDataEnd - kScratch - span + 1);
        if (size > 1) t &= ~1u;
        return t;
    }

    // Reserves one of A0-A6 for the current instruction so that a second operand's LEA does not
    // overwrite the first one's base. It returns 8 when 32 draws find none free, which callers
    // test with r > 6.
    unsigned freeAddrReg() {
        for (int tries = 0; tries < 32; ++tries) {
            unsigned r = rnd(7);
            if (!(usedA_ >> r & 1)) {
                usedA_ |= 1u << r;
                return r;
            }
        }
        return 8;
    }

    void leaAbsL(unsigned r, uint32_t v) {
        emit(static_cast<uint16_t>(0x41F9 | r << 9));
        emit32(v);
        // Records the planned value too, since cur_ does not yet know about this LEA.
        regsA_[r] = v;
    }

    // Picks an index register whose value is small, or makes one with LEA.
    bool pickIndex(Ea& e) {
        for (int tries = 0; tries < 12; ++tries) {
            bool isA = rnd(2);
            unsigned r = rnd(8);
            // A register reserved for an operand may still be reloaded by an LEA, which would
            // change the index value. A7 is marked as used from the start and drops out here as
            // well.
            if (isA && (usedA_ >> r & 1)) continue;
            uint32_t v = isA ? regsA_[r] : regsD_[r];
            bool longIndex = rnd(2);
            // A word index is sign-extended: 0x0001FFF0 is too large as a long but counts as -16
            // as a word.
            int32_t iv = longIndex ? static_cast<int32_t>(v) : static_cast<int16_t>(v);
            if (iv < -64 || iv > 64) continue;
            // Bit 15 selects an address register, bits 14-12 its number and bit 11 a long index;
            // A2 as a long index gives 0xA800.
            e.index = static_cast<uint16_t>((isA ? 0x8000 : 0) | r << 12 | (longIndex ? 0x0800 : 0));
            e.indexValue = iv;
            if (isA) {
                usedIndexA_ |= 1u << r;
                // Reserved so that a later base address load cannot overwrite it.
                usedA_ |= 1u << r;
            }
            return true;
        }
        unsigned r = freeAddrReg();
        if (r > 6) return false;
        // An absolute short address is sign-extended, so the whole register holds -64 to 64 and
        // reads the same as a word or a long index.
        int32_t iv = static_cast<int32_t>(rnd(129)) - 64;
        emit(static_cast<uint16_t>(0x41F8 | r << 9));  // lea (iv).w,Ar
        emit(static_cast<uint16_t>(iv));
        regsA_[r] = static_cast<uint32_t>(iv);
        e.index = static_cast<uint16_t>(0x8000 | r << 12 | (rnd(2) ? 0x0800 : 0));
        e.indexValue = iv;
        return true;
    }

    // Chooses an addressing mode from `allowed` and emits its set-up. The
    // extension words follow later, through emitEa, once their position is known.
    bool planEa(uint16_t allowed, int size, uint32_t span, bool written, Ea& e) {
        // The 68000 has no byte access to an address register.
        if (size == 1) allowed &= ~kAn;
        e.size = size;
        e.span = span;
        for (int tries = 0; tries < 16; ++tries) {
            // Bits 0 to 6 are the modes of the same number, and bits 7 to 11 are the forms of mode
            // 7: absolute short, absolute long, the two PC-relative ones and immediate.
            unsigned bit = rnd(12);
            if (!(allowed >> bit & 1)) continue;
            // favour registers a little less than their share of the table
            if (bit >= 9 && code_.size() < 8 && bit != 11) continue;
            if (bit <= 6) {
                e.mode = bit;
            } else {
                e.mode = 7;
                e.reg = bit - 7;
            }
            switch (bit) {
                case 0:
                    e.reg = rnd(8);
                    return true;
                case 1:
                    // A7 may be read but not chosen as a destination, because later pushes rely on
                    // it.
                    e.reg = written ? rnd(7) : rnd(8);
                    return true;
                case 2:
                case 3:
                case 4: {
                    unsigned r = freeAddrReg();
                    if (r > 6) return false;
                    e.reg = r;
                    e.target = pickTarget(size, span);
                    // Predecrement subtracts before the access, so the register starts above the
                    // operand: a target of 0x2100 with a span of 12 needs 0x210C.
                    uint32_t want = bit == 4 ? e.target + span : e.target;
                    // The LEA is left out at times when the register already fits, so sequences
                    // also reuse addresses that earlier instructions produced.
                    if (regsA_[r] != want || rnd(3) == 0) leaAbsL(r, want);
                    return true;
                }
                case 5: {
                    unsigned r = freeAddrReg();
                    if (r > 6) return false;
                    e.reg = r;
                    e.target = pickTarget(size, span);
                    e.disp = static_cast<int32_t>(rnd(257)) - 128;
                    leaAbsL(r, e.target - static_cast<uint32_t>(e.disp));
                    return true;
                }
                case 6: {
                    unsigned r = freeAddrReg();
                    if (r > 6) return false;
                    e.reg = r;
                    // The base is reserved before the index is picked, so the two differ, but its
                    // LEA waits until the index value is known.
                    if (!pickIndex(e)) return false;
                    e.target = pickTarget(size, span);
                    e.disp = static_cast<int32_t>(rnd(201)) - 100;
                    // A target of 0x2100 with displacement -20 and index 10 gives the base 0x210A.
                    // The displacement stays within 100 of zero to fit the signed byte of the
                    // extension word.
                    leaAbsL(r,
                            e.target - static_cast<uint32_t>(e.disp) - static_cast<uint32_t>(e.indexValue));
                    return true;
                }
                case 7:
                case 8:
                    e.target = pickTarget(size, span);
                    return true;
                case 9:
                    // The target depends on where the extension word lands, so emitEa chooses it.
                    return true;
                case 10:
                    return pickIndex(e);
                default:
                    e.imm = value(size);
                    return true;
            }
        }
        // No draw fitted, so this falls back to a data register if the instruction takes one.
        // Otherwise the caller has to give up.
        e.mode = 0;
        e.reg = rnd(8);
        return (allowed & kDn) != 0;
    }

    // PC-relative operands read code already written, before the extension word.
    uint32_t codeTarget(uint32_t extPos, uint32_t span, int size, uint32_t reach) {
        // The lower bound keeps the target within `reach` bytes and inside the code; the upper one
        // makes the operand end before the extension word. The caller must have at least `span`
        // bytes of code in front, or hi falls below the start.
        uint32_t lo = extPos > kCode + reach ? extPos - reach : kCode;
        uint32_t hi = extPos - span;
        uint32_t t = lo + rnd(hi - lo + 1);
        if (size > 1) t &= ~1u;
        if (t < kCode) t = kCode;
        return t;
    }

    void emitEa(const Ea& e) {
        switch (e.mode) {
            case 5:
                emit(static_cast<uint16_t>(e.disp));
                return;
            case 6:
                emit(static_cast<uint16_t>(e.index | (static_cast<uint32_t>(e.disp) & 0xFF)));
                return;
            case 7:
                break;
            default:
                return;
        }
        switch (e.reg) {
            case 0:
                // Scratch addresses are below 0x8000, so the sign extension of a short address
                // leaves them unchanged.
                emit(static_cast<uint16_t>(e.target));
                return;
            case 1:
                emit32(e.target);
                return;
            case 2: {
                // The 68000 counts PC-relative displacements from the address of the extension
                // word itself, so this must be read just before emitting it. A target of 0x4010
                // seen from 0x4040 gives 0xFFD0.
                uint32_t ext = pos();
                uint32_t t = codeTarget(ext, e.span, e.size, 2000);
                emit(static_cast<uint16_t>(t - ext));
                return;
            }
            case 3: {
                uint32_t ext = pos();
                // A reach of 60 equals the largest MOVEM span, 15 long registers, so the range in
                // codeTarget cannot turn negative. With an index of up to 64 either way the
                // displacement stays at -124 or above and still fits a signed byte.
                uint32_t t = codeTarget(ext, e.span, e.size, 60);
                uint32_t disp = t - ext - static_cast<uint32_t>(e.indexValue);
                emit(static_cast<uint16_t>(e.index | (disp & 0xFF)));
                return;
            }
            default:
                // A byte immediate still takes a full word, with the value in its low half.
                if (e.size == 4)
                    emit32(e.imm);
                else
                    emit(static_cast<uint16_t>(e.imm));
                return;
        }
    }

    // Called after the set-up is emitted, so those words count as readable code. It guarantees the
    // distance codeTarget needs.
    bool pcRelativeUsable(const Ea& e) const {
        return !(e.mode == 7 && (e.reg == 2 || e.reg == 3)) || pos() >= kCode + e.span + 8;
    }

    void beginInstruction() {
        // Items that plan addresses must call this first; without it they would see registers and
        // reservations of an earlier instruction.
        regsD_ = cur_.d;
        regsA_ = cur_.a;
        usedA_ = 1u << 7;
        usedIndexA_ = 0;
    }

    static uint16_t sizeBits76(int size) {
        return static_cast<uint16_t>(size == 1 ? 0 : size == 2 ? 0x40 : 0x80);
    }

    // The mask must have at least one of its three low bits set, or the loop does not end.
    int pickSize(uint8_t sizes) {
        for (;;) {
            int s = 1 << rnd(3);
            if (sizes & s) return s;
        }
    }

    // Makes the byte operand at `addr` (or Dn) a valid decimal number.
    void decimalOperand(const Ea& e) {
        // Decimal results are defined for digits 0 to 9, so an operand with other digits is
        // replaced before the instruction. The extra MOVE goes between the address set-up and the
        // opcode, which is why callers plan first.
        uint8_t bcd = static_cast<uint8_t>((rnd(10) << 4) | rnd(10));
        if (e.mode == 0) {
            if (!validBcd(regsD_[e.reg])) {
                emit(static_cast<uint16_t>(0x103C | e.reg << 9));  // move.b #bcd,Dn
                emit(bcd);
            }
            return;
        }
        uint32_t addr = e.mode == 4 ? e.target : e.target;
        // cur_ still matches memory here, because the LEAs emitted since then store nothing.
        if (!validBcd(cur_.mem[addr - kScratch])) {
            emit(0x11FC);  // move.b #bcd,(addr).w
            emit(bcd);
            emit(static_cast<uint16_t>(addr));
        }
    }

    // The emulator picks arithmetic or logical for a memory shift right from
    // bit 3 of the opcode (part of the addressing mode) instead of bit 9, and
    // never sets V for a memory ASL. Only the combinations it gets right are
    // compared; the core's own rule is tested directly.
    static bool qemuShiftsMemoryRight(uint16_t op) {
        bool right = !(op & 0x0100);
        unsigned kind = (op >> 9) & 3;
        // Left shifts and rotates are accepted here; the missing V of ASL is masked later through
        // kQemuAslV.
        if (!right || kind > 1) return true;
        bool arithmetic = kind == 0;
        // ASR (A2), 0xE0D2, has bit 3 clear and passes. LSR (A2), 0xE2D2, is refused, while LSR
        // (A2)+, 0xE2DA, passes because its mode sets bit 3.
        return arithmetic == !(op & 8);
    }

    // ---- instructions ----
    void formItem(const Form& f) {
        // After a MOVE from SR the emulator gets later condition codes wrong,
        // so that instruction only ends a sequence.
        if (f.base == 0x40C0 && !lastItem_) return;
        beginInstruction();
        int size = pickSize(f.sizes);
        uint16_t allowed = f.ea;
        uint32_t span = static_cast<uint32_t>(size);
        Ea e;
        // Returning here can leave LEAs behind without their instruction; they are valid code and
        // make keeps them.
        if (!planEa(allowed, size, span, f.eaWritten, e) || !pcRelativeUsable(e)) return;
        if (f.undefined == kBcd) decimalOperand(e);
        // The emulator dies (a host division fault) on DIVS of $80000000 by -1.
        if (f.base == 0x81C0 && e.mode == 7 && e.reg == 4 && (e.imm & 0xFFFF) == 0xFFFF) return;
        if (f.base == 0x81C0 && e.mode == 0 && (regsD_[e.reg] & 0xFFFF) == 0xFFFF) return;
        uint16_t op = f.base;
        if (f.sizeEnc == kSize76) op |= sizeBits76(size);
        if (f.sizeEnc == kSizeBit8 && size == 4) op |= 0x0100;
        // Supplies the condition of Scc, or the kind and direction of a memory shift, from fields
        // that need no planning.
        op |= static_cast<uint16_t>(rng_() & f.randomBits);
        switch (f.reg9) {
            case kDataReg:
                op |= static_cast<uint16_t>(rnd(8) << 9);
                break;
            case kAddrReg:
                // A7 is left out, as an address result there would move the stack away from
                // scratch memory.
                op |= static_cast<uint16_t>(rnd(7) << 9);
                break;
            case kQuick:
                op |= static_cast<uint16_t>(rnd(8) << 9);
                break;
            default:
                break;
        }
        // Bit operations on a data register work on the whole long.
        op |= static_cast<uint16_t>(e.bits());
        if ((op & 0xF8C0) == 0xE0C0 && !qemuShiftsMemoryRight(op)) return;
        emit(op);
        if (f.extra == kImmediate) {
            // Immediate data comes before the extension words of the addressing mode, and emitEa
            // depends on that order for PC-relative distances.
            if (size == 4)
                emit32(value(4));
            else
                emit(static_cast<uint16_t>(value(size)));
        }
        // Numbers past the operand width are meant to occur; the 68000 reduces them modulo 32 for
        // a register and 8 for memory.
        if (f.extra == kBitNumber) emit(static_cast<uint16_t>(rnd(64)));
        emitEa(e);
        // Set after the opcode is written, so an early return asks for no flag masking.
        undefined_ = f.undefined;
        // One table row covers all memory shifts and rotates, so ASL has to be recognised from the
        // finished opcode.
        if ((op & 0xFFC0) == 0xE1C0) undefined_ = kQemuAslV;
        note(f.name);
    }

    void moveItem() {
        beginInstruction();
        int size = pickSize(kBWL);
        Ea src, dst;
        if (!planEa(kAll, size, static_cast<uint32_t>(size), false, src)) return;
        // MOVEA has no byte form; otherwise it is taken about one time in five.
        bool toAddr = size != 1 && rnd(5) == 0;
        // MOVE has its own size code in bits 13-12: 1 for byte, 3 for word, 2 for long.
        uint16_t op = static_cast<uint16_t>(size == 1 ? 0x1000 : size == 2 ? 0x3000 : 0x2000);
        if (toAddr) {
            dst.mode = 1;
            dst.reg = rnd(7);
        } else if (!planEa(kDataAlt, size, static_cast<uint32_t>(size), true, dst)) {
            return;
        }
        // Checked after both set-ups, since the destination's LEA adds code that the source may
        // read.
        if (!pcRelativeUsable(src)) return;
        // The destination has register and mode swapped against the source: move.w D3,(A2) is
        // 0x3000 | 2 << 9 | 2 << 6 | 3 = 0x3483.
        op |= static_cast<uint16_t>(dst.reg << 9 | dst.mode << 6 | src.bits());
        emit(op);
        // Source extension words come first in the instruction stream.
        emitEa(src);
        emitEa(dst);
        note(toAddr ? "movea" : "move");
    }

    void moveqItem() {
        emit(static_cast<uint16_t>(0x7000 | rnd(8) << 9 | value(1)));
        note("moveq");
    }

    // Register shifts need no address, so the fields are random: count or count register,
    // direction, size, immediate or register count, kind and target. Each combination is a valid
    // instruction.
    void shiftItem() {
        int size = pickSize(kBWL);
        uint16_t op = static_cast<uint16_t>(0xE000 | rnd(8) << 9 | rnd(2) << 8 | sizeBits76(size) |
                                            rnd(2) << 5 | rnd(4) << 3 | rnd(8));
        emit(op);
        note("shift/rotate");
    }

    void movemItem() {
        beginInstruction();
        int size = rnd(2) ? 4 : 2;
        bool load = rnd(2);
        uint16_t list = static_cast<uint16_t>(rng_() & 0x7FFF);  // never A7
        // The span is planned from this first count, before registers are removed.
        uint32_t count = static_cast<uint32_t>(__builtin_popcount(list));
        Ea e;
        uint16_t allowed = load ? (kControl | kPost) : (kCtrlAlt | kPre);
        if (!planEa(allowed, size, count * static_cast<uint32_t>(size), false, e) || !pcRelativeUsable(e))
            return;
        // The base and index address registers stay out of the list.
        uint16_t avoid = 0;
        // Loading a base, index or stack register would spoil an address in use, and storing one
        // that the instruction also changes is a needless special case.
        for (unsigned r = 0; r < 8; ++r)
            if ((usedA_ | usedIndexA_) >> r & 1) avoid |= static_cast<uint16_t>(1u << (8 + r));
        if (e.mode == 4) {
            uint16_t reversed = 0;
            // Predecrement lists run backwards, from A7 in bit 0 to D0 in bit 15, so A2 moves from
            // bit 10 to bit 5.
            for (unsigned i = 0; i < 16; ++i)
                if (avoid >> i & 1) reversed |= static_cast<uint16_t>(1u << (15 - i));
            list &= static_cast<uint16_t>(~reversed);
            list &= 0xFFFE;  // bit 0 is A7 in this order
        } else {
            list &= static_cast<uint16_t>(~avoid);
        }
        // The planned span was for the first list; a smaller list still fits.
        emit(static_cast<uint16_t>((load ? 0x4C80 : 0x4880) | (size == 4 ? 0x40 : 0) | e.bits()));
        // The list comes before the extension words, so it must be emitted before emitEa measures
        // its position.
        emit(list);
        emitEa(e);
        note(load ? "movem load" : "movem store");
    }

    void movepItem() {
        beginInstruction();
        unsigned r = freeAddrReg();
        if (r > 6) return;
        int32_t disp = static_cast<int32_t>(rnd(201)) - 100;
        // The long form touches every second byte from t to t + 6, and the largest offset, 375,
        // keeps that inside the operand area. These are byte accesses, so t may be odd.
        uint32_t t = kScratch + rnd(kDataEnd - kScratch - 8);
        leaAbsL(r, t - static_cast<uint32_t>(disp));
        // Opmodes 4 to 7 are word load, long load, word store and long store.
        emit(static_cast<uint16_t>(0x0108 | rnd(8) << 9 | (4 + rnd(4)) << 6 | r));
        emit(static_cast<uint16_t>(disp));
        note("movep");
    }

    // ADDX, SUBX, ABCD, SBCD in register or predecrement form; CMPM.
    void pairItem() {
        beginInstruction();
        unsigned kind = rnd(5);
        // Decimal instructions exist for bytes only, and kinds 2 and 3 are the decimal ones.
        int size = kind >= 2 && kind <= 3 ? 1 : pickSize(kBWL);
        static const uint16_t kBase[] = {0xD100, 0x9100, 0xC100, 0x8100, 0xB108};
        static const char* const kName[] = {"addx", "subx", "abcd", "sbcd", "cmpm"};
        // CMPM has no register form.
        bool memory = kind == 4 || rnd(2);
        unsigned rx, ry;
        if (memory) {
            ry = freeAddrReg();
            rx = freeAddrReg();
            if (rx > 6 || ry > 6) return;
            uint32_t ts = pickTarget(size, static_cast<uint32_t>(size));
            uint32_t td = pickTarget(size, static_cast<uint32_t>(size));
            uint32_t s = static_cast<uint32_t>(size);
            // CMPM increments after the access and starts on its operands. The others decrement
            // first and start one operand size higher.
            leaAbsL(ry, kind == 4 ? ts : ts + s);
            leaAbsL(rx, kind == 4 ? td : td + s);
            if (kind == 2 || kind == 3) {
                Ea a, b;
                a.mode = b.mode = 4;
                a.target = ts;
                b.target = td;
                decimalOperand(a);
                decimalOperand(b);
            }
        } else {
            rx = rnd(8);
            ry = rnd(8);
            if (kind == 2 || kind == 3) {
                Ea a, b;
                a.reg = rx;
                b.reg = ry;
                decimalOperand(a);
                // With both operands in one register a single replacement serves for both.
                if (ry != rx) decimalOperand(b);
            }
        }
        uint16_t op = static_cast<uint16_t>(kBase[kind] | rx << 9 | ry | (memory ? 8 : 0));
        // Bits 7-6 are part of the decimal opcodes and must stay clear there.
        if (kind != 2 && kind != 3) op |= sizeBits76(size);
        emit(op);
        undefined_ = kind == 2 || kind == 3 ? kBcd : kNone;
        note(kName[kind]);
    }

    void exgItem() {
        static const uint16_t kOpmode[] = {0x40, 0x48, 0x88};
        unsigned k = rnd(3);
        // The opmodes swap two data registers, two address registers, or a data and an address
        // register. Whichever field names an address register is drawn from A0-A6; exg D1,A3
        // becomes 0xC38B.
        unsigned rx = k == 1 ? rnd(7) : rnd(8);
        unsigned ry = k == 0 ? rnd(8) : rnd(7);
        emit(static_cast<uint16_t>(0xC100 | rx << 9 | kOpmode[k] | ry));
        note("exg");
    }

    // A register-only instruction of one word that leaves Dn alone.
    uint16_t simpleWord(unsigned avoid) {
        // The result is one word long, which the fixed branch distances in branchItem depend on.
        // An `avoid` of 8 matches no register and so excludes none.
        unsigned r = rnd(8);
        if (r == avoid) r = (r + 1) & 7;
        switch (rnd(4)) {
            case 0:
                return static_cast<uint16_t>(0x7000 | r << 9 | value(1));  // moveq
            case 1:
                return static_cast<uint16_t>(0x5040 | rnd(8) << 9 | r);  // addq.w
            case 2:
                return static_cast<uint16_t>(0xE098 | rnd(8) << 9 | r);  // ror.l
            default:
                return static_cast<uint16_t>(0x4400 | (rnd(3) << 6) | r);  // neg
        }
    }

    void branchItem() {
        switch (rnd(9)) {
            case 0:  // Bcc.s over one word
            {
                unsigned cc = rnd(16);
                // Condition 1 encodes BSR, which would push a return address that nothing pops; it
                // becomes BRA.
                if (cc == 1) cc = 0;  // not BSR
                emit(static_cast<uint16_t>(0x6002 | cc << 8));
                emit(simpleWord(8));
                note("bcc.s");
                return;
            }
            case 1: {  // Bcc.w over one word
                unsigned cc = rnd(16);
                if (cc == 1) cc = 0;
                emit(static_cast<uint16_t>(0x6000 | cc << 8));
                // Counted from this word, so 4 passes over it and the one-word instruction behind
                // it.
                emit(4);
                emit(simpleWord(8));
                note("bcc.w");
                return;
            }
            case 2:  // bsr.s to a subroutine after a bra.s
                // BSR at offset 0 calls offset 4, the RTS at 6 returns to the BRA at 2, and that
                // jumps to 8, past the subroutine. The word and JSR variants below have the same
                // shape.
                emit(0x6102);
                emit(0x6004);
                emit(simpleWord(8));
                emit(0x4E75);
                note("bsr.s/rts");
                return;
            case 3:
                emit(0x6100);
                emit(4);
                emit(0x6004);
                emit(simpleWord(8));
                emit(0x4E75);
                note("bsr.w/rts");
                return;
            case 4:  // jsr d16(pc)
                emit(0x4EBA);
                emit(4);
                emit(0x6004);
                emit(simpleWord(8));
                emit(0x4E75);
                note("jsr pc/rts");
                return;
            case 5: {  // jsr (An)
                beginInstruction();
                // Nothing but A7 is reserved at this point, so a register is certain to be found.
                unsigned r = freeAddrReg();
                // The LEA takes 6 bytes, and JSR and BRA 2 each, which puts the subroutine 10
                // bytes after the current position.
                leaAbsL(r, pos() + 6 + 4);
                emit(static_cast<uint16_t>(0x4E90 | r));
                emit(0x6004);
                emit(simpleWord(8));
                emit(0x4E75);
                note("jsr (an)/rts");
                return;
            }
            case 6:  // jmp d16(pc) over one word
                emit(0x4EFA);
                emit(4);
                emit(simpleWord(8));
                note("jmp");
                return;
            case 7:  // rtr to the next instruction
                // RTR pops the flags and then the return address, so the address is pushed first.
                // From this extension word at offset 2, 8 leads to offset 10, just behind the RTR.
                emit(0x487A);
                emit(8);
                emit(0x3F3C);
                // The flag word may be random because RTR takes just the five condition codes from
                // it.
                emit(static_cast<uint16_t>(rng_()));
                emit(0x4E77);
                note("rtr");
                return;
            default: {  // dbcc loop of one instruction
                unsigned n = rnd(8);
                // The counter starts at 0 to 4, so the body runs 5 times at most. A true condition
                // can end the loop sooner.
                emit(static_cast<uint16_t>(0x7000 | n << 9 | rnd(5)));
                // The body must not write the counter, or the loop could run far longer.
                emit(simpleWord(n));
                emit(static_cast<uint16_t>(0x50C8 | rnd(16) << 8 | n));
                // -4 from this word leads back to the one-word body in front of the DBcc.
                emit(0xFFFC);
                note("dbcc");
                return;
            }
        }
    }

    void stackItem() {
        switch (rnd(4)) {
            case 0: {  // link/unlk
                unsigned r = rnd(7);
                emit(static_cast<uint16_t>(0x4E50 | r));
                // Reserves 0 to 32 bytes, an even number to keep the stack aligned. UNLK then
                // restores both A7 and the frame register, leaving just the saved value in stack
                // memory.
                emit(static_cast<uint16_t>(-static_cast<int16_t>(rnd(17) * 2)));
                emit(static_cast<uint16_t>(0x4E58 | r));
                note("link/unlk");
                return;
            }
            case 1: {  // pea, then pop it
                beginInstruction();
                Ea e;
                // PEA computes the address without reading it, so byte size is used and odd
                // targets are allowed.
                if (!planEa(kControl, 1, 1, false, e) || !pcRelativeUsable(e)) return;
                emit(static_cast<uint16_t>(0x4840 | e.bits()));
                emitEa(e);
                // Pops the address into a data register, which balances the stack and makes the
                // computed address visible in the comparison.
                emit(static_cast<uint16_t>(0x201F | rnd(8) << 9));
                note("pea");
                return;
            }
            case 2:
                // Traps when V is set; make then drops the attempt, so a kept TRAPV had V clear.
                emit(0x4E76);
                note("trapv");
                return;
            default: {
                static const uint16_t kCcrOps[] = {0x003C, 0x023C, 0x0A3C};
                emit(kCcrOps[rnd(3)]);
                emit(static_cast<uint16_t>(rnd(256)));
                note("ccr immediate");
                return;
            }
        }
    }

    void item() {
        // Out of 100, the table gets 50, MOVE 12, MOVEQ 4, shifts 8, MOVEM 4, MOVEP 2, pairs 6,
        // EXG 2, branches 7 and the stack group 5.
        unsigned pick = rnd(100);
        if (pick < 50) {
            formItem(kForms[rnd(sizeof kForms / sizeof kForms[0])]);
        } else if (pick < 62) {
            moveItem();
        } else if (pick < 66) {
            moveqItem();
        } else if (pick < 74) {
            shiftItem();
        } else if (pick < 78) {
            movemItem();
        } else if (pick < 80) {
            movepItem();
        } else if (pick < 86) {
            pairItem();
        } else if (pick < 88) {
            exgItem();
        } else if (pick < 95) {
            branchItem();
        } else {
            stackItem();
        }
    }

    std::mt19937_64 rng_;
    Case case_;
    // The sequence in words; make turns it into bytes at the end.
    std::vector<uint16_t> code_;
    // State after the code accepted so far, as our core computed it.
    State cur_;
    // Register values as the current instruction will find them, with its own LEAs already
    // applied.
    std::array<uint32_t, 8> regsD_{}, regsA_{};
    // Bit n stands for An: reserved by the current instruction, or serving as its index.
    unsigned usedA_ = 0, usedIndexA_ = 0;
    Undefined undefined_ = kNone;
    bool lastItem_ = false;
};

}  // namespace

Case generate(uint64_t seed) {
    // Each call has its own Generator, so worker threads can build cases at the same time without
    // sharing state.
    return Generator(seed).make();
}

}  // namespace m68kdiff
