/*
 * Splits a range of seeds into batches and lets a pool of threads work through them. Each thread
 * claims a batch number from a shared atomic counter, generates the cases, runs them through the
 * emulator in one process and through our core one at a time, and compares the results. Findings
 * are gathered locally and merged into the report under a mutex.
 */
#include "diffrun.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "difftest.h"

namespace m68kdiff {

Report runMany(uint64_t seed, uint64_t count, unsigned jobs, uint64_t batch, const std::string& qemu,
               const std::string& harness, const std::string& workDir) {
    constexpr size_t kKeep = 5;
    Report report;
    report.cases = count;
    std::atomic<uint64_t> nextBatch{0};
    std::mutex lock;
    // Rounds up: 1000 cases in batches of 300 make 4, the last holding 100.
    uint64_t batches = (count + batch - 1) / batch;
    auto worker = [&](unsigned id) {
        // Process and thread numbers keep the temporary files of parallel runs apart.
        std::string work = workDir + "/m68k-diff-" + std::to_string(getpid()) + "-" + std::to_string(id);
        for (uint64_t b; (b = nextBatch++) < batches;) {
            uint64_t first = b * batch, n = std::min(batch, count - first);
            std::vector<Case> cases;
            cases.reserve(n);
            for (uint64_t i = 0; i < n; ++i) cases.push_back(generate(seed + first + i));
            std::vector<Outcome> theirs = runQemu(cases, qemu, harness, work);
            uint64_t bad = 0;
            std::vector<std::string> notes;
            for (uint64_t i = 0; i < n; ++i) {
                std::string diff = compare(runCore(cases[i]), theirs[i]);
                if (diff.empty()) continue;
                ++bad;
                if (notes.size() < kKeep)
                    notes.push_back("seed " + std::to_string(seed + first + i) + ": " + diff + "\n" +
                                    describe(cases[i]));
            }
            std::lock_guard<std::mutex> g(lock);
            report.disagreements += bad;
            for (auto& s : notes)
                if (report.first.size() < kKeep) report.first.push_back(std::move(s));
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < std::max(1u, jobs); ++i) threads.emplace_back(worker, i);
    // The workers hold references to locals here, so they must end before the return.
    for (auto& t : threads) t.join();
    return report;
}

}  // namespace m68kdiff
