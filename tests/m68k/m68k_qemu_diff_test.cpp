// Our 68000 core and the user-mode emulator run the same fixed-seed random
// sequences and must end in the same registers, flags and memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "diffrun.h"

namespace {

TEST(M68kQemuDiff, TenThousandSequencesAgree) {
    std::string harness = TALLOW_M68K_HARNESS, qemu = TALLOW_QEMU_M68K;
    if (harness.empty() || qemu.empty() || !std::filesystem::exists(harness))
        GTEST_SKIP() << "needs m68k-linux-gnu-gcc and qemu-m68k (scripts/install-deps)";
    m68kdiff::Report r = m68kdiff::runMany(20261221, 10000, 2, 2500, qemu, harness,
                                           std::filesystem::temp_directory_path().string());
    for (const auto& s : r.first) ADD_FAILURE() << s;
    EXPECT_EQ(r.disagreements, 0u);
}

}  // namespace
