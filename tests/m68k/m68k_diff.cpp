// m68k-diff [--seed N] [--count N] [--jobs N] [--batch N] [--qemu PATH] [--harness PATH] [--explain SEED]
// Runs random sequences in our 68000 core and under the user-mode emulator
// and prints how many disagree (and the first few in full).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "diffrun.h"
#include "difftest.h"

// Parses the command line, then either explains one generated case in full or runs a batch of
// cases and reports the disagreements. Both paths need the emulator and harness paths, which start
// from build-time macros. The exit status is 2 for bad usage, 1 when the batch disagrees and 0
// otherwise.
int main(int argc, char** argv) {
    uint64_t seed = 1, count = 1000000, batch = 5000, explain = 0;
    // hardware_concurrency() may return 0, and 1 / 2 is also 0, so max keeps at least one job; 8
    // threads give 4.
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency() / 2);
    std::string qemu = TALLOW_QEMU_M68K, harness = TALLOW_M68K_HARNESS;
    // Options are name and value pairs, hence the step of 2; the bound keeps argv[i + 1] a real
    // argument.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        const char* v = argv[i + 1];
        if (k == "--seed")
            seed = std::strtoull(v, nullptr, 0);
        else if (k == "--count")
            count = std::strtoull(v, nullptr, 0);
        else if (k == "--jobs")
            jobs = static_cast<unsigned>(std::strtoul(v, nullptr, 0));
        else if (k == "--batch")
            batch = std::max<uint64_t>(1, std::strtoull(v, nullptr, 0));
        else if (k == "--qemu")
            qemu = v;
        else if (k == "--harness")
            harness = v;
        else if (k == "--explain")
            explain = std::strtoull(v, nullptr, 0);
        else {
            std::fprintf(stderr, "m68k-diff: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    if (qemu.empty() || harness.empty()) {
        std::fprintf(stderr, "m68k-diff: needs qemu-m68k and the harness (--qemu, --harness)\n");
        return 2;
    }
    // Zero means no case was asked for, so --explain 0 falls through to the batch run. The seed
    // alone rebuilds the case.
    if (explain) {
        m68kdiff::Case c = m68kdiff::generate(explain);
        std::printf("%s\n",
                    m68kdiff::explain(c, qemu, harness,
                                      std::filesystem::temp_directory_path().string() + "/m68k-explain")
                        .c_str());
        return 0;
    }
    m68kdiff::Report r = m68kdiff::runMany(seed, count, jobs, batch, qemu, harness,
                                           std::filesystem::temp_directory_path().string());
    for (const auto& s : r.first) std::printf("%s\n", s.c_str());
    // uint64_t is unsigned long on some platforms, so the casts make the arguments match %llu.
    std::printf("%llu sequences, %llu disagreements\n", static_cast<unsigned long long>(r.cases),
                static_cast<unsigned long long>(r.disagreements));
    return r.disagreements ? 1 : 0;
}
