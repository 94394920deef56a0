// Doc record compression and decompression of a 2 MB book, against a plain
// memcpy of the same bytes and against the plain scan the format's original
// writer uses. Counters: MB/s (bytes_per_second) and the compressed size in
// percent of the text.

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "palmdoc/codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kBookSize = 2 * 1024 * 1024;

// A book from our sample texts: their lines in random order, so that it
// reads like prose and repeats like prose, not like one file copied.
const Bytes& Book() {
    // Built on the first call and then shared, so compression, decompression and memcpy all see
    // the same bytes. The benchmarks call Book() before their timed loops, which keeps file
    // reading out of the figures.
    static const Bytes book = [] {
        std::vector<std::string> lines;
        for (const char* f : {"english.txt", "deutsch.txt", "francais.txt", "longlines.txt"}) {
            std::ifstream in(std::string(TALLOW_TEST_DATA_DIR) + "/doc/texts/" + f, std::ios::binary);
            std::string line;
            while (std::getline(in, line)) lines.push_back(line + "\n");
        }
        // A file that can't be opened simply adds no lines. With none at all, this line keeps
        // `rng() % lines.size()` from dividing by zero.
        if (lines.empty()) lines.push_back("the quick brown fox jumps over the lazy dog\n");
        // The fixed seed gives the same order of lines in every run, so ratios stay comparable
        // between runs.
        std::mt19937 rng(42);
        Bytes b;
        b.reserve(kBookSize);
        while (b.size() < kBookSize) {
            const std::string& l = lines[rng() % lines.size()];
            b.insert(b.end(), l.begin(), l.end());
        }
        // The last line added usually runs past the end; the cut makes the book exactly 2097152
        // bytes.
        b.resize(kBookSize);
        return b;
    }();
    return book;
}

std::vector<Bytes> CompressedBook() {
    const Bytes& book = Book();
    std::vector<Bytes> records;
    // Each record is compressed from its own slice alone; std::min shortens the last one where the
    // book doesn't divide evenly.
    for (std::size_t at = 0; at < book.size(); at += palmdoc::kTextRecordSize)
        records.push_back(
            palmdoc::CompressRecord(book.data() + at, std::min(palmdoc::kTextRecordSize, book.size() - at)));
    return records;
}

void SetRatio(benchmark::State& state, std::size_t compressed) {
    state.counters["ratio_pct"] =
        100.0 * static_cast<double>(compressed) / static_cast<double>(Book().size());
}

void BM_Memcpy(benchmark::State& state) {
    const Bytes& book = Book();
    Bytes copy(book.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), book.data(), book.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * book.size()));
}

// kPlain picks the compressor at compile time, so both variants share this loop without a test per
// record.
template <bool kPlain>
void BM_Compress(benchmark::State& state) {
    const Bytes& book = Book();
    std::size_t total = 0;
    Bytes out;
    for (auto _ : state) {
        // Reset in each iteration, so that the ratio describes one pass over the book and not the
        // sum of all passes.
        total = 0;
        for (std::size_t at = 0; at < book.size(); at += palmdoc::kTextRecordSize) {
            const std::size_t n = std::min(palmdoc::kTextRecordSize, book.size() - at);
            if constexpr (kPlain) {
                total += palmdoc::CompressRecordPlainScan(book.data() + at, n).size();
            } else {
                // CompressRecordAppend adds to `out`, so without clear() the size would include
                // earlier records. The capacity stays, which spares later records the allocation.
                out.clear();
                palmdoc::CompressRecordAppend(book.data() + at, n, out);
                total += out.size();
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * book.size()));
    SetRatio(state, total);
}

void BM_Decompress(benchmark::State& state) {
    const auto records = CompressedBook();
    std::size_t compressed = 0;
    for (const auto& r : records) compressed += r.size();
    Bytes out;
    // Space for one whole record and a little more, reserved outside the loop; clear() keeps it
    // between records.
    out.reserve(palmdoc::kTextRecordSize + 16);
    for (auto _ : state) {
        for (const auto& r : records) {
            out.clear();
            palmdoc::DecompressRecord(r.data(), r.size(), out);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Counts the text produced, not the compressed input, so the rate compares directly with
    // BM_Compress and BM_Memcpy.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Book().size()));
    SetRatio(state, compressed);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<false>)->Name("BM_Compress")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compress<true>)->Name("BM_CompressPlainScan")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Decompress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
