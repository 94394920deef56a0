// Reading and writing a 5 MB database of 5000 records through PalmDbFile
// and through DbFileStream, each next to a plain copy of the same bytes
// (one write or read of the whole file, and memcpy) in the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "palmdata/binary_file.h"
#include "palmdata/db_file_stream.h"
#include "palmdata/palm_db_file.h"
#include "platform/folders.h"

namespace {

constexpr int kRecords = 5000;
constexpr std::size_t kRecordSize = 1000;  // 5 000 000 bytes of record data

struct Fixture {
    std::vector<std::vector<std::uint8_t>> records;
    std::string folder;
    std::string source;  // the database, written once
    std::vector<std::uint8_t> fileBytes;
    palm::DbInfo info;

    Fixture() {
        folder = platform::GetTempFolder() + "palmdata-bench-" + std::to_string(::getpid());
        std::filesystem::create_directories(folder);
        source = folder + "/source.pdb";
        records.resize(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            records[i].resize(kRecordSize);
            for (std::size_t k = 0; k < kRecordSize; ++k)
                records[i][k] = static_cast<std::uint8_t>(i * 31 + k);
        }
        info.SetName("Benchmark");
        info.type = palm::FourChar("DATA");
        info.creator = palm::FourChar("bnch");
        palm::PalmDbFile db;
        db.Create(source.c_str(), info, 0);
        for (int i = 0; i < kRecords; ++i) db.AddRecord(records[i].data(), kRecordSize, 0x40, 0, i);
        db.Close();
        palm::BinaryFile f;
        f.Open(source, "rb");
        fileBytes.resize(static_cast<std::size_t>(f.Size()));
        f.ReadAt(0, fileBytes.data(), fileBytes.size());
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

Fixture& Data() {
    static Fixture fixture;
    return fixture;
}

void Bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Data().fileBytes.size()));
}

// Baselines ----------------------------------------------------------------

void BM_Memcpy(benchmark::State& state) {
    auto& d = Data();
    std::vector<std::uint8_t> out(d.fileBytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), d.fileBytes.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Bytes(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State& state) {
    auto& d = Data();
    std::string path = d.folder + "/plain.out";
    for (auto _ : state) {
        palm::BinaryFile f;
        f.Open(path, "wb");
        f.Write(d.fileBytes.data(), d.fileBytes.size());
        f.Close();
    }
    Bytes(state);
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
    auto& d = Data();
    std::vector<std::uint8_t> buf(d.fileBytes.size());
    for (auto _ : state) {
        palm::BinaryFile f;
        f.Open(d.source, "rb");
        benchmark::DoNotOptimize(f.ReadAt(0, buf.data(), buf.size()));
    }
    Bytes(state);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

// PalmDbFile ----------------------------------------------------------------

void BM_PalmDbFileWrite(benchmark::State& state) {
    auto& d = Data();
    std::string path = d.folder + "/palmdbfile.out";
    for (auto _ : state) {
        palm::PalmDbFile db;
        db.Create(path.c_str(), d.info, 0);
        for (int i = 0; i < kRecords; ++i) db.AddRecord(d.records[i].data(), kRecordSize, 0x40, 0, i);
        if (db.Close() != 1) state.SkipWithError("write failed");
    }
    Bytes(state);
}
BENCHMARK(BM_PalmDbFileWrite)->Unit(benchmark::kMillisecond);

void BM_PalmDbFileRead(benchmark::State& state) {
    auto& d = Data();
    for (auto _ : state) {
        palm::PalmDbFile db;
        if (db.Open(d.source.c_str()) != 1) state.SkipWithError("open failed");
        std::size_t total = 0;
        for (int i = 0; i < kRecords; ++i) {
            const std::uint8_t* p = nullptr;
            std::size_t n = 0;
            db.GetRecord(i, &p, &n, nullptr, nullptr, nullptr);
            total += n;
        }
        benchmark::DoNotOptimize(total);
    }
    Bytes(state);
}
BENCHMARK(BM_PalmDbFileRead)->Unit(benchmark::kMillisecond);

// DbFileStream --------------------------------------------------------------

void BM_DbFileStreamWrite(benchmark::State& state) {
    auto& d = Data();
    std::string path = d.folder + "/stream.out";
    for (auto _ : state) {
        auto s = palm::DbFileStream::CreateForWriting(path, d.info, 0);
        if (!s) {
            state.SkipWithError("no spool file");
            break;
        }
        for (int i = 0; i < kRecords; ++i) s->AddRecord(d.records[i].data(), kRecordSize, 0x40, 0, i);
        if (palm::DbFileStream::Close(std::move(s)) != 0) state.SkipWithError("write failed");
    }
    Bytes(state);
}
BENCHMARK(BM_DbFileStreamWrite)->Unit(benchmark::kMillisecond);

void BM_DbFileStreamRead(benchmark::State& state) {
    auto& d = Data();
    for (auto _ : state) {
        auto s = palm::DbFileStream::OpenForReading(d.source);
        if (!s) {
            state.SkipWithError("open failed");
            break;
        }
        std::size_t total = 0;
        for (int i = 0; i < kRecords; ++i) {
            const std::uint8_t* p = nullptr;
            std::size_t n = 0;
            s->ReadRecord(i, &p, &n, nullptr, nullptr, nullptr);
            benchmark::DoNotOptimize(p);
            total += n;
        }
        benchmark::DoNotOptimize(total);
    }
    Bytes(state);
}
BENCHMARK(BM_DbFileStreamRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
