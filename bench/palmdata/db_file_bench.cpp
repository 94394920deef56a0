// Reading and writing databases through PalmDbFile and DbFileStream, each
// timed against a plain copy of the same bytes in the same iteration: one
// write of the whole file over a file of the same size (as the database
// writes do), or one read of the same file into a buffer (both buffers
// page-aligned, the fastest a plain copy gets). The counter vs_plain is the
// plain copy's time divided by the database's (1 = as fast as a plain
// copy). Three shapes of about the same size: many small records,
// mid-sized ones and a few big ones.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "palmdata/binary_file.h"
#include "palmdata/db_file_stream.h"
#include "palmdata/palm_db_file.h"
#include "platform/folders.h"

namespace {

struct Shape {
    const char* name;
    int records;
    std::size_t recordSize;
};

constexpr Shape kSmall{"small", 40000, 100};  // an address book of short records
constexpr Shape kMid{"mid", 5000, 1000};
constexpr Shape kBig{"big", 80, 60000};  // a picture or a container of big blocks

struct Fixture {
    Shape shape;
    std::vector<std::vector<std::uint8_t>> records;
    std::string folder;
    std::string source;  // the database, written once
    std::vector<std::uint8_t> fileBytes;
    palm::FileBytes alignedBytes;  // the same, page-aligned
    palm::DbInfo info;

    explicit Fixture(const Shape& s) : shape(s) {
        folder = platform::GetTempFolder() + "palmdata-bench-" + std::to_string(::getpid()) + "-" + s.name;
        std::filesystem::create_directories(folder);
        source = folder + "/source.pdb";
        records.resize(static_cast<std::size_t>(s.records));
        for (int i = 0; i < s.records; ++i) {
            records[i].resize(s.recordSize);
            for (std::size_t k = 0; k < s.recordSize; ++k)
                records[i][k] = static_cast<std::uint8_t>(i * 31 + k);
        }
        info.SetName("Benchmark");
        info.type = palm::FourChar("DATA");
        info.creator = palm::FourChar("bnch");
        palm::PalmDbFile db;
        db.Create(source.c_str(), info, 0);
        for (int i = 0; i < s.records; ++i) db.AddRecord(records[i].data(), s.recordSize, 0x40, 0, i);
        db.Close();
        palm::BinaryFile f;
        f.Open(source, "rb");
        fileBytes.resize(static_cast<std::size_t>(f.Size()));
        f.ReadAt(0, fileBytes.data(), fileBytes.size());
        alignedBytes = palm::AllocateFileBytes(fileBytes.size());
        std::memcpy(alignedBytes.get(), fileBytes.data(), fileBytes.size());
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Fixture& Data(const Shape& shape) {
    static std::map<std::string, std::unique_ptr<Fixture>> fixtures;
    auto& f = fixtures[shape.name];
    if (!f) f = std::make_unique<Fixture>(shape);
    return *f;
}

using Clock = std::chrono::steady_clock;

double SecondsOf(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool PlainWrite(const Fixture& d, const std::string& path) {
    palm::BinaryFile f;
    return f.Open(path, "wb") && f.Write(d.alignedBytes.get(), d.fileBytes.size()) && f.Close();
}

bool PlainRead(const Fixture& d, std::uint8_t* buf) {
    palm::BinaryFile f;
    return f.Open(d.source, "rb") && f.ReadAt(0, buf, d.fileBytes.size()) == d.fileBytes.size();
}

// Runs `plain` and `db` once per iteration, taking turns at going first so
// that neither always finds the caches (and the kernel's writeback) as the
// other left them. The iteration's time is the database's; vs_plain
// compares the two sums. The machine is shared: run it a few times and take
// the median.
template <typename Plain, typename Db>
void Compare(benchmark::State& state, const Fixture& d, Plain plain, Db db) {
    double plainTotal = 0, dbTotal = 0;
    bool plainFirst = true;
    for (auto _ : state) {
        double plainSeconds = 0, dbSeconds = 0;
        auto runPlain = [&] {
            const Clock::time_point t0 = Clock::now();
            if (!plain()) state.SkipWithError("plain copy failed");
            plainSeconds = SecondsOf(t0);
        };
        auto runDb = [&] {
            const Clock::time_point t0 = Clock::now();
            if (!db()) state.SkipWithError("database failed");
            dbSeconds = SecondsOf(t0);
        };
        if (plainFirst) {
            runPlain();
            runDb();
        } else {
            runDb();
            runPlain();
        }
        plainFirst = !plainFirst;
        state.SetIterationTime(dbSeconds);
        plainTotal += plainSeconds;
        dbTotal += dbSeconds;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(d.fileBytes.size()));
    state.counters["vs_plain"] = dbTotal > 0 ? plainTotal / dbTotal : 0;
    state.counters["records"] = d.shape.records;
}

// PalmDbFile ----------------------------------------------------------------

void BM_PalmDbFileWrite(benchmark::State& state, const Shape& shape) {
    const Fixture& d = Data(shape);
    const std::string plainPath = d.folder + "/plain.out";
    const std::string path = d.folder + "/palmdbfile.out";
    Compare(
        state, d, [&] { return PlainWrite(d, plainPath); },
        [&] {
            palm::PalmDbFile db;
            if (!db.Create(path.c_str(), d.info, 0)) return false;
            for (int i = 0; i < shape.records; ++i)
                db.AddRecord(d.records[i].data(), shape.recordSize, 0x40, 0, i);
            return db.Close() == 1;
        });
}

void BM_PalmDbFileRead(benchmark::State& state, const Shape& shape) {
    const Fixture& d = Data(shape);
    palm::FileBytes buf = palm::AllocateFileBytes(d.fileBytes.size());
    Compare(
        state, d, [&] { return PlainRead(d, buf.get()); },
        [&] {
            palm::PalmDbFile db;
            if (db.Open(d.source.c_str()) != 1) return false;
            std::size_t total = 0;
            for (int i = 0; i < shape.records; ++i) {
                const std::uint8_t* p = nullptr;
                std::size_t n = 0;
                db.GetRecord(i, &p, &n, nullptr, nullptr, nullptr);
                benchmark::DoNotOptimize(p);
                total += n;
            }
            benchmark::DoNotOptimize(total);
            return total == static_cast<std::size_t>(shape.records) * shape.recordSize;
        });
}

// DbFileStream --------------------------------------------------------------

void BM_DbFileStreamWrite(benchmark::State& state, const Shape& shape) {
    const Fixture& d = Data(shape);
    const std::string plainPath = d.folder + "/plain.out";
    const std::string path = d.folder + "/stream.out";
    Compare(
        state, d, [&] { return PlainWrite(d, plainPath); },
        [&] {
            auto s = palm::DbFileStream::CreateForWriting(path, d.info, 0);
            if (!s) return false;
            for (int i = 0; i < shape.records; ++i)
                s->AddRecord(d.records[i].data(), shape.recordSize, 0x40, 0, i);
            return palm::DbFileStream::Close(std::move(s)) == 0;
        });
}

void BM_DbFileStreamRead(benchmark::State& state, const Shape& shape) {
    const Fixture& d = Data(shape);
    palm::FileBytes buf = palm::AllocateFileBytes(d.fileBytes.size());
    Compare(
        state, d, [&] { return PlainRead(d, buf.get()); },
        [&] {
            auto s = palm::DbFileStream::OpenForReading(d.source);
            if (!s) return false;
            std::size_t total = 0;
            for (int i = 0; i < shape.records; ++i) {
                const std::uint8_t* p = nullptr;
                std::size_t n = 0;
                s->ReadRecord(i, &p, &n, nullptr, nullptr, nullptr);
                benchmark::DoNotOptimize(p);
                total += n;
            }
            benchmark::DoNotOptimize(total);
            return total == static_cast<std::size_t>(shape.records) * shape.recordSize;
        });
}

#define DB_FILE_BENCH(fn)                                                                 \
    BENCHMARK_CAPTURE(fn, small, kSmall)->UseManualTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, mid, kMid)->UseManualTime()->Unit(benchmark::kMillisecond);     \
    BENCHMARK_CAPTURE(fn, big, kBig)->UseManualTime()->Unit(benchmark::kMillisecond)

DB_FILE_BENCH(BM_PalmDbFileWrite);
DB_FILE_BENCH(BM_PalmDbFileRead);
DB_FILE_BENCH(BM_DbFileStreamWrite);
DB_FILE_BENCH(BM_DbFileStreamRead);

}  // namespace

BENCHMARK_MAIN();
