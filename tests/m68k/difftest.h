// Differential testing of the 68000 core against a user-mode emulator of the
// 68000: random instruction sequences with random registers and memory run in
// both, and the registers, condition codes and memory afterwards must agree.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace m68kdiff {

// Fixed addresses shared with harness.S.
inline constexpr uint32_t kScratch = 0x2000;
inline constexpr uint32_t kScratchSize = 512;
inline constexpr uint32_t kCode = 0x4000;
inline constexpr uint32_t kCodeMax = 0x1000;

struct State {
    std::array<uint32_t, 8> d{};
    std::array<uint32_t, 8> a{};
    uint16_t ccr = 0;
    std::array<uint8_t, kScratchSize> mem{};
};

struct Case {
    State start;
    std::vector<uint8_t> code;
    std::string listing;           // mnemonic outline, one line per item
    std::vector<size_t> itemEnds;  // code offset after each item
};

struct Outcome {
    State end;
    bool ok = false;     // ran to the end without an exception
    std::string reason;  // why not
};

// Runs a case in our core. The case ends when the program counter reaches
// the end of its code.
Outcome runCore(const Case& c);

// Makes one random case. Sequences never take an exception on our core and
// leave no flag the 68000 calls undefined for the comparison.
Case generate(uint64_t seed);

// Runs cases under `qemu -cpu m68000 harness`, all in one process.
// Returns one outcome per case; ok=false from the first case the emulator
// did not finish.
std::vector<Outcome> runQemu(const std::vector<Case>& cases, const std::string& qemu,
                             const std::string& harness, const std::string& workFile);

// Empty when the outcomes agree, else a description of the first difference.
std::string compare(const Outcome& ours, const Outcome& theirs);

std::string describe(const Case& c);

// Finds the first item after which the two disagree and describes it.
std::string explain(const Case& c, const std::string& qemu, const std::string& harness,
                    const std::string& workFile);

}  // namespace m68kdiff
