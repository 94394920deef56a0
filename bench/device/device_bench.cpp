// Installs and downloads 200 databases (5 MB in all) against the virtual
// handheld over a pty and over TCP, next to the raw throughput of the same
// pty and TCP loopback, and counts the DLP round trips per database against
// the fewest the protocol allows.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "device/workers.h"
#include "palmdata/db_file_stream.h"
#include "raw_lines.h"
#include "sim_fixture.h"

namespace {

constexpr int kDatabases = 200;
constexpr int kRecordsPerDb = 5;
constexpr std::size_t kRecordSize = 5 * 1024 * 1024 / (kDatabases * kRecordsPerDb);  // 5 MB in all

struct Files {
    devtest::TempFolder folder;
    std::vector<std::string> paths;
    Files() {
        for (int d = 0; d < kDatabases; ++d) {
            palm::DbInfo info;
            info.SetName("Bench " + std::to_string(d));
            info.type = palm::FourChar("DATA");
            info.creator = palm::FourChar("bnch");
            std::string path = folder.path + "/" + device::DesktopFileName(device::RowItem(info));
            auto s = palm::DbFileStream::CreateForWriting(path, info);
            for (int r = 0; r < kRecordsPerDb; ++r) {
                sim::Bytes data = devtest::Pattern(kRecordSize, unsigned(d * 16 + r));
                s->AddRecord(data.data(), data.size(), 0, 0, 0);
            }
            palm::DbFileStream::Close(std::move(s));
            paths.push_back(path);
        }
    }
};

Files& BenchFiles() {
    static Files files;
    return files;
}

void InstallAndDownload(benchmark::State& st, devtest::Transport transport) {
    Files& files = BenchFiles();
    double installRequests = 0, downloadRequests = 0;
    for (auto _ : st) {
        devtest::SimLink link;
        auto hh = std::make_shared<sim::Handheld>(*sim::FindProfile("os5"));
        if (!link.Start("os5", transport, hh)) {
            st.SkipWithError(link.error.c_str());
            return;
        }
        devtest::TempFolder icons, out;
        link.state.targetFolder = icons.path + "/";
        for (const auto& p : files.paths) link.connection->items.Add(p);
        link.simulator->ClearRequests();
        link.Run(device::InstallFilesWorker);
        installRequests = static_cast<double>(link.Requests().size());

        link.state.memorySelection = device::kMemoryRam;
        link.state.resultList.clear();
        link.Run(device::ReadDatabaseListWorker);
        // Only the databases installed here: the handheld also holds what the
        // connection itself installed (the on-device helper on card handhelds).
        link.state.downloadSnapshot.clear();
        for (const auto& row : link.state.resultList)
            if (row.info.creator == palm::FourChar("bnch")) link.state.downloadSnapshot.push_back(row);
        link.state.resultList.clear();
        link.connection->items.Clear();
        for (const auto& row : link.state.downloadSnapshot)
            link.connection->items.AddRow(row.index, row.info.Name());
        link.state.targetFolder = out.path + "/";
        link.simulator->ClearRequests();
        link.Run(device::DownloadDatabasesWorker);
        downloadRequests = static_cast<double>(link.Requests().size());
        if (link.state.resultList.size() != static_cast<std::size_t>(kDatabases)) {
            st.SkipWithError("not every database came back");
            return;
        }
    }
    double bytes = 2.0 * kDatabases * kRecordsPerDb * kRecordSize;  // up and down
    st.SetBytesProcessed(static_cast<std::int64_t>(bytes * static_cast<double>(st.iterations())));
    // Fewest requests a database needs: install = create, one write per
    // record, close; download = open, one read per record, close.
    st.counters["install_trips_per_db"] = installRequests / kDatabases;
    st.counters["download_trips_per_db"] = downloadRequests / kDatabases;
    st.counters["min_trips_per_db"] = kRecordsPerDb + 2;
}

void BM_DeviceTransfer_Pty(benchmark::State& st) {
    InstallAndDownload(st, devtest::Transport::kPty);
}
void BM_DeviceTransfer_Tcp(benchmark::State& st) {
    InstallAndDownload(st, devtest::Transport::kTcp);
}

// Baselines: 10 MB (the traffic of one transfer run, up and down) through a
// raw pty pair and a TCP loopback connection.
void BM_RawPty(benchmark::State& st) {
    benchlines::RawPty(st, 2 * 5 * 1024 * 1024);
}
void BM_RawTcp(benchmark::State& st) {
    benchlines::RawTcp(st, 2 * 5 * 1024 * 1024);
}

}  // namespace

BENCHMARK(BM_RawPty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawTcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceTransfer_Pty)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DeviceTransfer_Tcp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_MAIN();
