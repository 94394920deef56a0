// Directed tests of the 68000 core for what the differential test cannot
// reach from user mode: exceptions, supervisor state, stacks, the budget.
#include <gtest/gtest.h>

#include <vector>

#include "m68k/cpu.h"

namespace {

constexpr uint32_t kStart = 0x1000;
constexpr uint32_t kSsp = 0x8000;
constexpr uint32_t kHandler = 0x3000;

struct Machine {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0);
    m68k::Cpu cpu{mem};

    explicit Machine(std::initializer_list<uint16_t> code) {
        put32(0, kSsp);
        put32(4, kStart);
        for (unsigned v = 2; v < 64; ++v) put32(v * 4, kHandler);
        put16(kHandler, 0x4E72);  // stop #$2700: every exception ends here
        put16(kHandler + 2, 0x2700);
        uint32_t at = kStart;
        for (uint16_t w : code) {
            put16(at, w);
            at += 2;
        }
        cpu.reset();
    }
    void put16(uint32_t a, uint16_t v) {
        mem[a] = static_cast<uint8_t>(v >> 8);
        mem[a + 1] = static_cast<uint8_t>(v);
    }
    void put32(uint32_t a, uint32_t v) {
        put16(a, static_cast<uint16_t>(v >> 16));
        put16(a + 2, static_cast<uint16_t>(v));
    }
    uint32_t get16(uint32_t a) const { return static_cast<uint32_t>(mem[a]) << 8 | mem[a + 1]; }
    uint32_t get32(uint32_t a) const { return get16(a) << 16 | get16(a + 2); }
};

// Exceptions from supervisor mode: vector, the PC saved in the frame, and
// the frame size (bus and address errors push 14 bytes, the others 6).
struct ExceptionCase {
    const char* name;
    std::vector<uint16_t> code;
    unsigned vector;
    uint32_t savedPc;
    uint32_t frame;
};

class Exceptions : public testing::TestWithParam<ExceptionCase> {};

TEST_P(Exceptions, TakeTheVectorWithTheRightFrame) {
    const ExceptionCase& c = GetParam();
    Machine m({});
    uint32_t at = kStart;
    for (uint16_t w : c.code) {
        m.put16(at, w);
        at += 2;
    }
    unsigned seen = 0;
    m.cpu.setExceptionHook([&](m68k::Cpu&, unsigned v) {
        seen = v;
        return false;
    });
    m68k::RunResult r = m.cpu.run(100);
    EXPECT_EQ(r.reason, m68k::StopReason::Stopped) << c.name;
    EXPECT_EQ(seen, c.vector) << c.name;
    uint32_t sp = kSsp - c.frame;
    uint32_t pcAt = c.frame == 14 ? sp + 10 : sp + 2;
    EXPECT_EQ(m.get32(pcAt), c.savedPc) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    M68kCore, Exceptions,
    testing::Values(ExceptionCase{"illegal", {0x4AFC}, m68k::kVecIllegal, kStart, 6},
                    ExceptionCase{"line A", {0xA123}, m68k::kVecLineA, kStart, 6},
                    ExceptionCase{"line F", {0xF000}, m68k::kVecLineF, kStart, 6},
                    ExceptionCase{"trap #15", {0x4E4F}, m68k::kVecTrapBase + 15, kStart + 2, 6},
                    // moveq #0,d1; divu d1,d0
                    ExceptionCase{"divide by zero", {0x7200, 0x80C1}, m68k::kVecZeroDivide, kStart + 4, 6},
                    // moveq #-1,d0; chk #5,d0
                    ExceptionCase{"chk", {0x70FF, 0x41BC, 0x0005}, m68k::kVecChk, kStart + 6, 6},
                    // move #$7FFF... : ori #2,ccr; trapv
                    ExceptionCase{"trapv", {0x003C, 0x0002, 0x4E76}, m68k::kVecTrapv, kStart + 6, 6},
                    // lea $1001,a0; move.w (a0),d0
                    ExceptionCase{
                        "odd word read", {0x41F8, 0x1001, 0x3010}, m68k::kVecAddressError, kStart + 6, 14},
                    // jmp $1001 (odd target)
                    ExceptionCase{"odd jump", {0x4EF8, 0x1001}, m68k::kVecAddressError, 0x1003, 14},
                    // move.l $00FFFFF0,d0 beyond memory
                    ExceptionCase{"bus error", {0x2039, 0x00FF, 0xFFF0}, m68k::kVecBusError, kStart + 2, 14},
                    // bitfield instruction of later processors
                    ExceptionCase{"68020 bfextu", {0xE9C0, 0x0000}, m68k::kVecIllegal, kStart, 6}));

// Shift rules checked directly (the differential test cannot compare the
// memory forms where the reference emulator is wrong).
struct ShiftCase {
    const char* name;
    uint16_t op;
    uint32_t d0, d1;
    uint16_t memory;  // the word at $2000, operand of the memory forms
    uint8_t ccr;
    uint32_t result;  // D0, or the word at $2000 for memory forms
    uint8_t ccrAfter;
};

class Shifts : public testing::TestWithParam<ShiftCase> {};

TEST_P(Shifts, ResultAndFlags) {
    const ShiftCase& c = GetParam();
    Machine m({c.op});
    m.put16(0x2000, c.memory);
    m.cpu.a[0] = 0x2000;
    m.cpu.d[0] = c.d0;
    m.cpu.d[1] = c.d1;
    m.cpu.setCcr(c.ccr);
    m.cpu.run(1);
    bool memoryForm = (c.op & 0xC0) == 0xC0;
    EXPECT_EQ(memoryForm ? m.get16(0x2000) : m.cpu.d[0], c.result) << c.name;
    EXPECT_EQ(m.cpu.ccr(), c.ccrAfter) << c.name;
}

INSTANTIATE_TEST_SUITE_P(M68kCore, Shifts,
                         testing::Values(
                             // V: the sign bit changed during the shift
                             ShiftCase{"asl.w (a0)", 0xE1D0, 0, 0, 0x4000, 0x00, 0x8000, 0x0A},
                             ShiftCase{"asr.w (a0)", 0xE0D0, 0, 0, 0x8001, 0x00, 0xC000, 0x19},
                             ShiftCase{"asr.w (a0)+", 0xE0D8, 0, 0, 0x8001, 0x00, 0xC000, 0x19},
                             ShiftCase{"lsr.w (a0)", 0xE2D0, 0, 0, 0x8001, 0x00, 0x4000, 0x11},
                             ShiftCase{"lsr.w (a0)+", 0xE2D8, 0, 0, 0x8001, 0x00, 0x4000, 0x11},
                             ShiftCase{"roxr.w (a0) takes X in", 0xE4D0, 0, 0, 0x0001, 0x10, 0x8000, 0x19},
                             // a count of 0 clears C and keeps X; ROXL copies X to C
                             ShiftCase{"lsl.l d1,d0 by 0", 0xE3A8, 0x80000000, 0, 0, 0x11, 0x80000000, 0x18},
                             ShiftCase{"roxl.l d1,d0 by 0", 0xE3B0, 5, 0, 0, 0x10, 5, 0x11},
                             // counts of the operand size and more
                             ShiftCase{"lsr.l d1,d0 by 32", 0xE2A8, 0x80000000, 32, 0, 0x00, 0, 0x15},
                             ShiftCase{"lsl.b d1,d0 by 9", 0xE328, 0xFF, 9, 0, 0x00, 0, 0x04},
                             ShiftCase{"asr.w d1,d0 by 40", 0xE260, 0x8000, 40, 0, 0x00, 0xFFFF, 0x19},
                             ShiftCase{"asl.l d1,d0 by 33", 0xE3A0, 1, 33, 0, 0x00, 0, 0x06},
                             ShiftCase{"rol.w d1,d0 by 16", 0xE378, 0x8001, 16, 0, 0x10, 0x8001, 0x19}));

TEST(M68kCore, UserModeUsesItsOwnStackAndTrapsPrivilegedInstructions) {
    // move.l #$6000,a0; move a0,usp; andi #$DFFF,sr (to user); move.l d0,-(sp); move #0,sr
    Machine m({0x207C, 0x0000, 0x6000, 0x4E60, 0x027C, 0xDFFF, 0x2F00, 0x46FC, 0x0000});
    m.cpu.d[0] = 0x11223344;
    unsigned seen = 0;
    m.cpu.setExceptionHook([&](m68k::Cpu&, unsigned v) {
        seen = v;
        return false;
    });
    m68k::RunResult r = m.cpu.run(100);
    EXPECT_EQ(r.reason, m68k::StopReason::Stopped);
    EXPECT_EQ(seen, m68k::kVecPrivilege);
    EXPECT_EQ(m.get32(0x6000 - 4), 0x11223344u);  // pushed on the user stack
    EXPECT_EQ(m.cpu.usp(), 0x6000u - 4);
    EXPECT_EQ(m.get32(kSsp - 4), kStart + 14);  // the MOVE to SR itself
    EXPECT_TRUE(m.cpu.supervisor());
}

TEST(M68kCore, RteReturnsToUserMode) {
    // pea user(pc); move.w #0,-(sp); rte; user: moveq #7,d0; stop is privileged -> vector 8
    Machine m({0x487A, 0x0008, 0x3F3C, 0x0000, 0x4E73, 0x7007, 0x4E72, 0x2700});
    m.cpu.setUsp(0x6000);
    m68k::RunResult r = m.cpu.run(100);
    EXPECT_EQ(r.reason, m68k::StopReason::Stopped);
    EXPECT_EQ(m.cpu.d[0], 7u);
    EXPECT_EQ(m.cpu.usp(), 0x6000u);
    EXPECT_EQ(m.get32(kSsp - 4), kStart + 12u);
}

TEST(M68kCore, BudgetStopsAnEndlessLoop) {
    Machine m({0x60FE});  // bra.s *
    m68k::RunResult r = m.cpu.run(12345);
    EXPECT_EQ(r.reason, m68k::StopReason::Budget);
    EXPECT_EQ(r.executed, 12345u);
    EXPECT_EQ(m.cpu.pc, kStart);
}

TEST(M68kCore, DoubleFaultHalts) {
    Machine m({0x3010});  // move.w (a0),d0 with a0 odd and an odd stack
    m.cpu.a[0] = 0x1001;
    m.cpu.a[7] = 0x7001;
    m68k::RunResult r = m.cpu.run(100);
    EXPECT_EQ(r.reason, m68k::StopReason::Halted);
}

TEST(M68kCore, HookHandlesTrapAndReadsTheFollowingWord) {
    // trap #15; dc.w $A123; moveq #1,d0; trap #15; dc.w $A000
    Machine m({0x4E4F, 0xA123, 0x7001, 0x4E4F, 0xA000});
    std::vector<uint32_t> calls;
    m.cpu.setExceptionHook([&](m68k::Cpu& c, unsigned v) {
        if (v != m68k::kVecTrapBase + 15) return false;
        calls.push_back(c.read16(c.pc));
        c.pc += 2;
        if (calls.size() == 2) c.requestStop();
        return true;
    });
    m68k::RunResult r = m.cpu.run(100);
    EXPECT_EQ(r.reason, m68k::StopReason::Host);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], 0xA123u);
    EXPECT_EQ(calls[1], 0xA000u);
    EXPECT_EQ(m.cpu.d[0], 1u);
}

TEST(M68kCore, TraceTakesAnExceptionAfterEachInstruction) {
    // ori #$8000,sr; nop -> trace after nop? The ORI itself starts tracing.
    Machine m({0x007C, 0x8000, 0x4E71, 0x4E71});
    unsigned traces = 0;
    m.cpu.setExceptionHook([&](m68k::Cpu&, unsigned v) {
        if (v == m68k::kVecTrace) ++traces;
        return false;
    });
    m.cpu.run(100);
    EXPECT_EQ(traces, 1u);
    EXPECT_EQ(m.get32(kSsp - 4), kStart + 6);
}

TEST(M68kCore, TopAddressByteIsIgnored) {
    Machine m({0x2039, 0xAB00, 0x2000});  // move.l $AB002000,d0
    m.put32(0x2000, 0xCAFEF00D);
    m.cpu.run(1);
    EXPECT_EQ(m.cpu.d[0], 0xCAFEF00Du);
}

}  // namespace
