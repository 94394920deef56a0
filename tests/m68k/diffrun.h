// Runs many differential cases in parallel batches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace m68kdiff {

struct Report {
    uint64_t cases = 0;
    uint64_t disagreements = 0;
    std::vector<std::string> first;  // the first few, described in full
};

// Cases seed, seed+1, ... seed+count-1, in batches of `batch` per emulator
// process, on `jobs` threads.
Report runMany(uint64_t seed, uint64_t count, unsigned jobs, uint64_t batch, const std::string& qemu,
               const std::string& harness, const std::string& workDir);

}  // namespace m68kdiff
