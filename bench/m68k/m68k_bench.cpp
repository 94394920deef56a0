// Emulated instructions per second of the 68000 core on two tight loops,
// with the same loops in native code as the baseline. Items/s is the rate.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "m68k/cpu.h"

namespace {

constexpr uint32_t kCode = 0x1000;
constexpr uint64_t kBudget = 10'000'000;

struct Machine {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1 << 20, 0);
    m68k::Cpu cpu{mem};
    explicit Machine(std::initializer_list<uint16_t> code) {
        uint32_t at = kCode;
        for (uint16_t w : code) {
            mem[at++] = static_cast<uint8_t>(w >> 8);
            mem[at++] = static_cast<uint8_t>(w);
        }
    }
};

// loop: addq.l #1,d0; add.l d0,d2; subq.l #1,d1; bne.s loop
void BM_CoreRegisterLoop(benchmark::State& state) {
    Machine m({0x5280, 0xD480, 0x5381, 0x66F8});
    uint64_t total = 0;
    for (auto _ : state) {
        m.cpu.pc = kCode;
        m.cpu.d[1] = 0xFFFFFFFF;
        total += m.cpu.run(kBudget).executed;
    }
    benchmark::DoNotOptimize(m.cpu.d[2]);
    state.SetItemsProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_CoreRegisterLoop)->Unit(benchmark::kMillisecond);

// loop: lea $10000,a0; lea $20000,a1; move.w #$3FFF,d2
// copy: move.l (a0)+,(a1)+; eor.l d0,(a0); dbra d2,copy; bra loop
void BM_CoreMemoryLoop(benchmark::State& state) {
    Machine m({0x41F9, 0x0001, 0x0000, 0x43F9, 0x0002, 0x0000, 0x343C, 0x3FFF, 0x22D8, 0xB190, 0x51CA, 0xFFFA,
               0x60E6});
    uint64_t total = 0;
    for (auto _ : state) {
        m.cpu.pc = kCode;
        total += m.cpu.run(kBudget).executed;
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_CoreMemoryLoop)->Unit(benchmark::kMillisecond);

// The register loop in native code: one item per emulated-instruction equivalent.
void BM_NativeRegisterLoop(benchmark::State& state) {
    uint64_t total = 0;
    uint32_t d0 = 0, d2 = 0;
    for (auto _ : state) {
        for (uint64_t i = 0; i < kBudget / 4; ++i) {
            d0 += 1;
            d2 += d0;
            benchmark::DoNotOptimize(d2);
        }
        total += kBudget;
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_NativeRegisterLoop)->Unit(benchmark::kMillisecond);

void BM_NativeMemoryLoop(benchmark::State& state) {
    std::vector<uint32_t> a(0x4000, 1), b(0x4000);
    uint64_t total = 0;
    for (auto _ : state) {
        uint64_t n = 0;
        while (n < kBudget) {
            for (size_t i = 0; i < a.size() && n < kBudget; ++i, n += 3) {
                b[i] = a[i];
                if (i + 1 < a.size()) a[i + 1] ^= 7;
                benchmark::DoNotOptimize(b[i]);
            }
        }
        total += n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_NativeMemoryLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
