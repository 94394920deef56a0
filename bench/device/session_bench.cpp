// Whole sessions with the virtual handheld as tallow-cli runs them:
//  - a fetch by name on handhelds with few and with many databases: the DLP
//    requests one fetch takes, next to the fewest a download needs;
//  - install and fetch sessions over a pty paced at 115200 bit/s, against
//    the time the bytes that the protocol must send take on that line;
//  - an unchanged second backup against a plain read of the database list.
// Run with a --benchmark_min_time below 0.1 s (as scripts/bench does), the
// workloads shrink to a few seconds in all.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

#include "device/backup.h"
#include "device/card_workers.h"
#include "device/workers.h"
#include "palmdata/db_file_stream.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool g_brief = false;  // the short run of scripts/bench

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// What the paced sessions move: databases named by DatabaseName, each of
// `records` records of `recordSize` bytes.
struct Workload {
    int sessions, databasesPerSession, records;
    std::size_t recordSize;
};

Workload LineWorkload() {
    if (g_brief) return {1, 1, 2, 512};
    return {2, 2, 16, 4096};
}

std::string DatabaseName(int session, int n) {
    return "Paced " + std::to_string(session) + "-" + std::to_string(n);
}

std::vector<sim::Record> Records(const Workload& w, unsigned seed) {
    std::vector<sim::Record> records;
    for (int r = 0; r < w.records; ++r)
        records.push_back(sim::Record{std::uint32_t(seed * 64 + unsigned(r) + 1), 0, 0,
                                      devtest::Pattern(w.recordSize, seed * 64 + unsigned(r))});
    return records;
}

// The fetch of tallow-cli: the databases named in `names`, saved into
// `folder`. Returns the number saved.
int FetchByName(devtest::SimLink& link, const std::vector<std::string>& names, const std::string& folder) {
    link.connection->items.Clear();
    for (const std::string& name : names) link.connection->items.Add(name);
    link.state.targetFolder = folder + "/";
    link.state.resultList.clear();
    link.Run(device::DownloadNamedDatabasesWorker);
    int saved = static_cast<int>(link.state.resultList.size());
    link.state.resultList.clear();
    return saved;
}

// The connection as the program makes it: identification (SimLink::Start),
// then the volume table on handhelds with cards.
bool Connect(devtest::SimLink& link, const std::string& profile, std::shared_ptr<sim::Handheld> hh,
             sim::SessionOptions options = {}) {
    if (!link.Start(profile, devtest::Transport::kPty, std::move(hh), options)) return false;
    if (link.state.cardsSupported) device::ReadVolumeTable(link.state, *link.connection);
    return true;
}

// ---- fetch by name among many databases ---------------------------------

constexpr int kWantedRecords = 8;

std::shared_ptr<sim::Handheld> CrowdedHandheld(int databases) {
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
    hh->Locked([databases](sim::State& s) {
        for (int d = 0; d < databases; ++d)
            s.AddDatabase(
                devtest::RecordDb("Filler " + std::to_string(d), {{std::uint32_t(d + 1), 0, 0, {1}}}));
        std::vector<sim::Record> records;
        for (int r = 0; r < kWantedRecords; ++r)
            records.push_back(sim::Record{std::uint32_t(r + 1), 0, 0, devtest::Pattern(1024, unsigned(r))});
        s.AddDatabase(devtest::RecordDb("Wanted", std::move(records)));
        s.profile.ramSize = 64 * 1024 * 1024;
        return 0;
    });
    return hh;
}

void BM_FetchByName(benchmark::State& st) {
    const int databases = static_cast<int>(st.range(0));
    auto hh = CrowdedHandheld(databases);
    devtest::SimLink link;
    if (!Connect(link, "os41", hh)) {
        st.SkipWithError(link.error.c_str());
        return;
    }
    devtest::TempFolder out;
    double requests = 0, listRequests = 0;
    for (auto _ : st) {
        link.simulator->ClearRequests();
        if (FetchByName(link, {"Wanted"}, out.path) != 1) {
            st.SkipWithError("the database did not come");
            return;
        }
        requests = static_cast<double>(link.Requests().size());
        listRequests = link.CountRequests("ReadDatabaseList");
    }
    st.counters["databases"] = databases;
    st.counters["requests_per_fetch"] = requests;
    st.counters["list_requests"] = listRequests;
    // The fewest a download needs: open, one read per record, close.
    st.counters["min_requests"] = kWantedRecords + 2;
}

// ---- sessions over a paced line -----------------------------------------

constexpr std::uint32_t kBaud = 115200;

// Bytes on the line for one DLP message of `n` bytes: every fragment of at
// most 1024 bytes goes in an SLP packet (10-byte header, 2-byte CRC) behind
// a 4-byte PADP header and is acknowledged by a packet of 16 bytes.
double MessageBytes(std::size_t n) {
    const std::size_t fragments = std::max<std::size_t>(1, (n + 1023) / 1024);
    return static_cast<double>(n + fragments * (16 + 16));
}

// A request with `request` argument bytes and its answer with `answer`
// argument bytes (none: no argument), in the shortest argument form.
double ExchangeBytes(std::size_t request, std::size_t answer, bool answerArgument = true) {
    auto header = [](std::size_t n) -> std::size_t { return n < 256 ? 2 : 4; };
    const std::size_t req = 2 + (request ? header(request) + request : 0);
    const std::size_t ans = 4 + (answerArgument ? header(answer) + answer : 0);
    return MessageBytes(req) + MessageBytes(ans);
}

// What the protocol must carry to move one database of `w` (name `name`):
// download = open, one read per record, close; install = create, one write
// per record, close.
double MinimalBytes(const Workload& w, const std::string& name, bool install) {
    const std::size_t nameBytes = name.size() + 1;
    double bytes = install ? ExchangeBytes(14 + nameBytes, 1) : ExchangeBytes(2 + nameBytes, 1);
    for (int r = 0; r < w.records; ++r)
        bytes += install ? ExchangeBytes(8 + w.recordSize, 4) : ExchangeBytes(8, 10 + w.recordSize);
    return bytes + ExchangeBytes(1, 0, false);
}

// Sessions of `w`: each connects at 115200 bit/s, moves its databases
// (installs them, or fetches them by name) and ends. The time runs from the
// moment the handheld has connected until the session's work is done.
void PacedSessions(benchmark::State& st, bool install) {
    const Workload w = LineWorkload();
    devtest::TempFolder files, out;
    std::vector<std::vector<std::string>> paths(std::size_t(w.sessions));
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os5"));
    for (int s = 0; s < w.sessions; ++s)
        for (int d = 0; d < w.databasesPerSession; ++d) {
            const unsigned seed = unsigned(s * 16 + d);
            sim::Database db = devtest::RecordDb(DatabaseName(s, d), Records(w, seed));
            if (install) {
                palm::DbInfo info;
                info.SetName(db.name);
                info.type = db.type;
                info.creator = db.creator;
                std::string path = files.path + "/" + device::DesktopFileName(device::RowItem(info));
                auto stream = palm::DbFileStream::CreateForWriting(path, info);
                for (const sim::Record& r : db.records)
                    stream->AddRecord(r.data.data(), r.data.size(), 0, 0, r.id);
                palm::DbFileStream::Close(std::move(stream));
                paths[std::size_t(s)].push_back(path);
            } else {
                hh->Locked([&db](sim::State& state) { return state.AddDatabase(std::move(db)); });
            }
        }
    // A handheld that has been connected before: it holds the helper.
    {
        devtest::SimLink first;
        if (!Connect(first, "os5", hh)) {
            st.SkipWithError(first.error.c_str());
            return;
        }
    }
    double seconds = 0, bound = 0, lineBytes = 0;
    for (auto _ : st) {
        seconds = bound = 0;
        for (int s = 0; s < w.sessions; ++s) {
            devtest::SimLink link;
            link.speed = kBaud;
            sim::SessionOptions options;
            options.baud = kBaud;
            if (!Connect(link, "os5", hh, options)) {
                st.SkipWithError(link.error.c_str());
                return;
            }
            if (link.simulator->NegotiatedBaud() != kBaud) {
                st.SkipWithError("the line did not change to 115200 bit/s");
                return;
            }
            std::vector<std::string> names;
            for (int d = 0; d < w.databasesPerSession; ++d) {
                names.push_back(DatabaseName(s, d));
                bound += MinimalBytes(w, names.back(), install) * 10.0 / kBaud;
            }
            int moved = 0;
            if (install) {
                link.connection->items.Clear();
                for (const std::string& p : paths[std::size_t(s)]) link.connection->items.Add(p);
                link.state.targetFolder = out.path + "/";
                link.state.resultList.clear();
                link.Run(device::InstallFilesWorker);
                moved = static_cast<int>(link.state.resultList.size());
            } else {
                moved = FetchByName(link, names, out.path);
            }
            seconds += Seconds(link.connectedAt);
            lineBytes += double(link.connection->BytesSent() + link.connection->BytesReceived());
            if (moved != w.databasesPerSession) {
                st.SkipWithError("not every database was moved");
                return;
            }
            link.End();
        }
        // The next round installs the same databases anew.
        if (install)
            hh->Locked([](sim::State& state) {
                std::erase_if(state.databases,
                              [](const sim::Database& db) { return db.name.rfind("Paced ", 0) == 0; });
                return 0;
            });
    }
    // vs_bound: the bound's time over the time taken (1 is the line's limit);
    // line_s: the time of the bytes that did go over the line.
    st.counters["vs_bound"] = seconds > 0 ? bound / seconds : 0;
    st.counters["bound_s"] = bound;
    st.counters["line_s"] = lineBytes * 10 / kBaud;
    st.counters["sessions"] = w.sessions;
}

void BM_PacedInstall(benchmark::State& st) {
    PacedSessions(st, true);
}
void BM_PacedFetch(benchmark::State& st) {
    PacedSessions(st, false);
}

// ---- unchanged second backup against a plain list read ------------------

int BackupDatabases() {
    return g_brief ? 60 : 300;
}

std::shared_ptr<sim::Handheld> BackupHandheld() {
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
    hh->Locked([](sim::State& s) {
        for (int d = 0; d < BackupDatabases(); ++d) {
            std::vector<sim::Record> records;
            for (int r = 0; r < 2; ++r)
                records.push_back(sim::Record{std::uint32_t(d * 16 + r + 1), 0, 0,
                                              devtest::Pattern(256, unsigned(d * 16 + r))});
            sim::Database db = devtest::RecordDb("Kept " + std::to_string(d), std::move(records));
            db.created = db.modified = sim::Handheld::Now() - 3600;
            s.AddDatabase(std::move(db));
        }
        return 0;
    });
    return hh;
}

// The part of the list a backup reads: RAM (ROM databases are never backed
// up).
device::RowList ReadList(devtest::SimLink& link) {
    link.state.memorySelection = device::kMemoryRam;
    link.state.resultList.clear();
    link.Run(device::ReadDatabaseListWorker);
    device::RowList rows = std::move(link.state.resultList);
    link.state.resultList.clear();
    return rows;
}

// tallow-cli backup without cards: the list (with the backup folder read
// meanwhile), the comparison, the worker. `listed` (may be null): when the
// list had come.
bool Backup(devtest::SimLink& link, const std::string& folder, Clock::time_point* listed = nullptr) {
    auto reading = std::async(std::launch::async, device::ReadBackupFolder, fs::path(folder));
    device::RowList rows = ReadList(link);
    if (listed) *listed = Clock::now();
    const std::vector<device::BackupFile> files = reading.get();
    if (!device::PrepareBackup(link.state, *link.connection, rows, folder, device::kDefaultExcludeList, false,
                               512, &files))
        return false;
    return link.Run(device::BackupWorker).second == 1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Rounds of a plain list read and an unchanged backup in turn on one
// connection, so that both see the same load of the machine (every other
// round the backup goes first, so neither always follows the other); the
// medians. beyond_list_ms: what the backup takes after its list has come;
// paired_vs_list_read: the median of each round's backup over its own list
// read, which a load that changes from round to round moves less.
void BM_UnchangedBackup(benchmark::State& st) {
    devtest::SimLink link;
    if (!Connect(link, "os41", BackupHandheld())) {
        st.SkipWithError(link.error.c_str());
        return;
    }
    devtest::TempFolder backup;
    if (!Backup(link, backup.path)) {
        st.SkipWithError("the first backup failed");
        return;
    }
    const int rounds = g_brief ? 4 : 30;
    std::vector<double> lists, backups, beyond;
    double requests = 0, listRequests = 0;
    for (auto _ : st) {
        for (int r = 0; r < rounds; ++r) {
            for (int step = 0; step < 2; ++step) {
                link.simulator->ClearRequests();
                const auto start = Clock::now();
                if ((step == 0) == (r % 2 == 0)) {
                    benchmark::DoNotOptimize(ReadList(link).size());
                    lists.push_back(Seconds(start));
                    listRequests = static_cast<double>(link.Requests().size());
                    continue;
                }
                Clock::time_point listed;
                if (!Backup(link, backup.path, &listed) || link.connection->items.Count() != 0) {
                    st.SkipWithError("the second backup failed or found changes");
                    return;
                }
                backups.push_back(Seconds(start));
                beyond.push_back(Seconds(listed));
                requests = static_cast<double>(link.Requests().size());
            }
        }
    }
    std::vector<double> paired;
    for (std::size_t i = 0; i < lists.size() && i < backups.size(); ++i)
        if (lists[i] > 0) paired.push_back(backups[i] / lists[i]);
    const double list = Median(lists), again = Median(backups);
    st.counters["paired_vs_list_read"] = Median(paired);
    st.counters["vs_list_read"] = list > 0 ? again / list : 0;
    st.counters["list_ms"] = list * 1e3;
    st.counters["backup_ms"] = again * 1e3;
    st.counters["beyond_list_ms"] = Median(beyond) * 1e3;
    st.counters["list_requests"] = listRequests;
    st.counters["backup_requests"] = requests;
    st.counters["databases"] = BackupDatabases();
}

}  // namespace

BENCHMARK(BM_FetchByName)
    ->Arg(100)
    ->Arg(2500)
    ->ArgNames({"databases"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_PacedInstall)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PacedFetch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_UnchangedBackup)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    constexpr std::string_view kMinTime = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.substr(0, kMinTime.size()) == kMinTime &&
            std::atof(std::string(a.substr(kMinTime.size())).c_str()) < 0.1)
            g_brief = true;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
