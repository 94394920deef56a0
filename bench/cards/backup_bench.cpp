// A full backup of a handheld with 300 databases (8 MB) and a card with 200
// files (20 MB) against the virtual handheld over a pty, then a second,
// unchanged backup, next to the raw throughput of a pty pair. Counters give
// the bytes moved over the line per byte stored and the card transfer rate.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "device/backup.h"
#include "device/card_workers.h"
#include "raw_lines.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDatabases = 300;
constexpr int kRecordsPerDb = 4;
// The division rounds down to 6990 bytes, so the 1200 records hold 8,388,000 bytes, slightly under
// 8 MB.
constexpr std::size_t kRecordSize = 8 * 1024 * 1024 / (kDatabases * kRecordsPerDb);
constexpr int kCardFiles = 200;
constexpr std::size_t kCardFileSize = 20 * 1024 * 1024 / kCardFiles;

std::shared_ptr<sim::Handheld> MakeHandheld() {
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
    hh->Locked([](sim::State& s) {
        for (int d = 0; d < kDatabases; ++d) {
            std::vector<sim::Record> records;
            // The factor 16 leaves room for the records of one database, so ids and pattern seeds
            // do not repeat across databases: d = 2, r = 3 gives id 36 and seed 35. More than 16
            // records per database would make them overlap.
            for (int r = 0; r < kRecordsPerDb; ++r)
                records.push_back(sim::Record{std::uint32_t(d * 16 + r + 1), 0, 0,
                                              devtest::Pattern(kRecordSize, unsigned(d * 16 + r))});
            sim::Database db = devtest::RecordDb("Bench " + std::to_string(d), std::move(records));
            db.created = db.modified = sim::Handheld::Now() - 3600;
            s.AddDatabase(std::move(db));
        }
        s.profile.ramSize = 64 * 1024 * 1024;
        sim::Volume& v = s.volumes.at(0);
        v.totalBytes = 64 * 1024 * 1024;
        // Drops the profile's own card content, so that the one folder added below is all the card
        // holds. The profile must have a volume, or at(0) above throws.
        v.root.children.clear();
        auto folder = std::make_unique<sim::CardNode>();
        folder->name = "Files";
        folder->attributes = palm::kCardAttrDirectory;
        for (int f = 0; f < kCardFiles; ++f) {
            auto file = std::make_unique<sim::CardNode>();
            file->name = "file" + std::to_string(f) + ".bin";
            file->created = file->modified = sim::Handheld::Now() - 3600;
            file->data = devtest::Pattern(kCardFileSize, unsigned(f));
            folder->children.push_back(std::move(file));
        }
        v.root.children.push_back(std::move(folder));
        return 0;
    });
    return hh;
}

std::uintmax_t FolderBytes(const fs::path& folder) {
    std::uintmax_t total = 0;
    for (auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

void BM_Backup(benchmark::State& st) {
    const bool second = st.range(0) == 1;
    auto hh = MakeHandheld();
    devtest::SimLink link;
    if (!link.Start("os41", devtest::Transport::kPty, hh)) {
        st.SkipWithError(link.error.c_str());
        return;
    }
    devtest::TempFolder backup;
    // One complete backup into the same folder, from reading the database list to the worker's
    // result; the callers take 1 as success.
    auto run = [&] {
        link.state.memorySelection = device::kMemoryRam;
        link.state.resultList.clear();
        link.Run(device::ReadDatabaseListWorker);
        // A copy, so the rows passed to PrepareBackup stay apart from link.state, which the same
        // call receives.
        device::RowList rows = link.state.resultList;
        device::ReadVolumeTable(link.state, *link.connection);
        device::PrepareBackup(link.state, *link.connection, rows, backup.path, device::kDefaultExcludeList,
                              true);
        return link.Run(device::BackupWorker).second;
    };
    // Fills the folder before the clock and the byte counter start, so the measured run finds
    // everything already stored.
    if (second && run() != 1) {
        st.SkipWithError("the first backup failed");
        return;
    }
    // The counter keeps running over the life of the connection; subtracting this value leaves out
    // the start and the first backup.
    std::uint64_t before = link.connection->BytesReceived();
    double seconds = 0;
    for (auto _ : st) {
        auto start = std::chrono::steady_clock::now();
        if (run() != 1) {
            st.SkipWithError("the backup failed");
            return;
        }
        // Holds the last iteration only, while the byte difference spans all of them. The two
        // match because the benchmark is registered with a single iteration.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double moved = static_cast<double>(link.connection->BytesReceived() - before);
    // Measures the whole folder after the run. In the unchanged case that includes what the first
    // backup stored, so the ratio sinks as less is sent again.
    double stored = static_cast<double>(FolderBytes(backup.path));
    st.counters["bytes_moved_per_byte_stored"] = moved / stored;
    st.counters["MB_moved"] = moved / 1e6;
    st.counters["MB_stored"] = stored / 1e6;
    if (!second) st.counters["line_MB_per_s"] = moved / 1e6 / seconds;
}

// 28 MB is the 8 MB of databases plus the 20 MB of card files.
void BM_RawPty28MB(benchmark::State& st) {
    benchlines::RawPty(st, 28u * 1024 * 1024);
}

}  // namespace

BENCHMARK(BM_RawPty28MB)->Unit(benchmark::kMillisecond);
// A second iteration would find the folder filled and turn the first-backup case into an unchanged
// one, hence exactly one. Real time is used because the thread mostly waits for the line, which
// CPU time would not show.
BENCHMARK(BM_Backup)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"unchanged"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_MAIN();
