// Decoding 160 x 160 bitmap families (8 and 16 bits, compressed and not) and
// filling the icon cache for 100 applications, each against memcpy of the
// same bytes in the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "palmdata/bitmap.h"
#include "palmdata/icon_cache.h"

namespace {

// Appends the high byte first: 0x1234 becomes 12 34. Bits above the low 16 are dropped.
void Put16(std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(static_cast<std::uint8_t>(x >> 8));
    v.push_back(static_cast<std::uint8_t>(x));
}

// Rows of a picture-like image: bands of colour with some detail, so that
// both compressions have runs and changes to work on.
std::vector<std::vector<std::uint8_t>> Rows(int w, int h, int depth) {
    // Rounds a row up to whole 16-bit words: 32 pixels at 1 bit take 4 bytes, 160 pixels at 8 bits
    // take 160.
    const int row_bytes = ((w * depth + 15) / 16) * 2;
    std::vector<std::vector<std::uint8_t>> rows(
        static_cast<std::size_t>(h), std::vector<std::uint8_t>(static_cast<std::size_t>(row_bytes)));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Bands are 12 pixels wide and 20 high; the extra 5 lands where x * y is a multiple of
            // 29, which includes the whole first row and column.
            const unsigned v =
                static_cast<unsigned>((x / 12) * 7 + (y / 20) * 31 + ((x * y) % 29 == 0 ? 5 : 0));
            auto& r = rows[static_cast<std::size_t>(y)];
            if (depth == 8) {
                // At 160 x 160 v climbs to 313, too much for a byte; the remainder keeps the value
                // within 0 to 229.
                r[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v % 230);
            } else if (depth == 16) {
                // The odd multiplier spreads neighbouring values of v over both bytes without
                // making two of them equal in the low 16 bits.
                const unsigned c = (v * 2654435761u) & 0xFFFF;
                r[2 * static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(c >> 8);
                r[2 * static_cast<std::size_t>(x) + 1] = static_cast<std::uint8_t>(c);
            } else {
                // Several pixels share a byte, the leftmost in the highest bits. At depth 2, x = 5
                // goes to byte 1 with a shift of 8 - 2 * 2 = 4. The OR relies on the rows starting
                // as zeros.
                const int per = 8 / depth;
                const unsigned bits = v & ((1u << depth) - 1);
                r[static_cast<std::size_t>(x / per)] |=
                    static_cast<std::uint8_t>(bits << (8 - depth * (x % per + 1)));
            }
        }
    }
    return rows;
}

// Stores only the bytes that differ from the row above; the first row is compared with zeros. A
// flag byte leads each group of up to 8 bytes, its top bit standing for the first of them. A
// 160-byte row equal to the one above shrinks to 20 zero flags. Needs at least one row.
std::vector<std::uint8_t> ScanLine(const std::vector<std::vector<std::uint8_t>>& rows) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> prev(rows[0].size(), 0);
    for (const auto& r : rows) {
        for (std::size_t g = 0; g < r.size(); g += 8) {
            // An index rather than a pointer, because the push_backs that follow may move the
            // buffer while the flag is still being filled in.
            const std::size_t flag_at = out.size();
            out.push_back(0);
            for (std::size_t b = 0; b < 8 && g + b < r.size(); ++b) {
                if (r[g + b] != prev[g + b]) {
                    out[flag_at] |= static_cast<std::uint8_t>(0x80 >> b);
                    out.push_back(r[g + b]);
                }
            }
        }
        prev = r;
    }
    return out;
}

// Writes pairs of count and value. A run ends with its row and at 255, the most a count byte
// holds, so 300 equal bytes in one row become the counts 255 and 45. A count is at least 1, which
// also keeps the loop moving.
std::vector<std::uint8_t> RunLength(const std::vector<std::vector<std::uint8_t>>& rows) {
    std::vector<std::uint8_t> out;
    for (const auto& r : rows) {
        for (std::size_t i = 0; i < r.size();) {
            std::size_t n = 1;
            while (i + n < r.size() && n < 255 && r[i + n] == r[i]) ++n;
            out.push_back(static_cast<std::uint8_t>(n));
            out.push_back(r[i]);
            i += n;
        }
    }
    return out;
}

// One bitmap: compression -1 (none), 0 (scan line) or 1 (run-length).
std::vector<std::uint8_t> Bitmap(int w, int h, int depth, int compression, bool last) {
    const auto rows = Rows(w, h, depth);
    std::vector<std::uint8_t> body;
    if (compression < 0) {
        for (const auto& r : rows) body.insert(body.end(), r.begin(), r.end());
    } else {
        body = compression == 0 ? ScanLine(rows) : RunLength(rows);
    }
    const bool direct = depth == 16;
    std::vector<std::uint8_t> v;
    Put16(v, static_cast<unsigned>(w));
    Put16(v, static_cast<unsigned>(h));
    Put16(v, static_cast<unsigned>(rows[0].size()));
    Put16(v, (compression >= 0 ? 0x8000u : 0u) | (direct ? 0x0400u : 0u));
    v.push_back(static_cast<std::uint8_t>(depth));
    v.push_back(2);
    // 16 is the length of the fixed fields written before and after this line; the rest are the
    // optional colour block, the optional length field and the pixels. A plain 32 x 32 bitmap at 1
    // bit takes 16 + 128 = 144 bytes.
    std::size_t size = 16 + (direct ? 8 : 0) + (compression >= 0 ? 2 : 0) + body.size();
    size = (size + 3) & ~std::size_t{3};
    // The distance to the next bitmap in units of 4 bytes, which is why the size is rounded up
    // first: 144 bytes give 36. Zero ends the family.
    Put16(v, last ? 0u : static_cast<unsigned>(size / 4));
    v.push_back(0);
    // Plain and scan line both write 0 here; the 0x8000 flag above is what tells them apart.
    v.push_back(static_cast<std::uint8_t>(compression < 0 ? 0 : compression));
    Put16(v, 0);
    if (direct) v.insert(v.end(), {5, 6, 5, 0, 0, 0, 0, 0});
    if (compression >= 0) Put16(v, static_cast<unsigned>(body.size() + 2));
    v.insert(v.end(), body.begin(), body.end());
    // Fills the rounding with zeros, so a bitmap appended after this one starts exactly where the
    // distance says.
    v.resize(size, 0);
    return v;
}

std::vector<std::uint8_t> Family(int depth, int compression) {
    return Bitmap(160, 160, depth, compression, true);
}

// Joins four bitmaps end to end. The plain ones at 1, 2 and 4 bits take 144, 272 and 528 bytes, so
// the run-length one at 8 bits starts at 944. It has to be the last, as its distance is zero.
std::vector<std::uint8_t> IconFamily() {
    std::vector<std::uint8_t> f;
    for (int depth : {1, 2, 4, 8}) {
        const auto b = Bitmap(32, 32, depth, depth == 8 ? 1 : -1, depth == 8);
        f.insert(f.end(), b.begin(), b.end());
    }
    return f;
}

void Decode(benchmark::State& state, int depth, int compression) {
    const auto family = Family(depth, compression);
    for (auto _ : state) {
        auto all = palm::DecodePalmBitmapFamily(family, true);
        // Without this check a decoder that gave up early would show up as a fast one.
        if (!all[0].image) state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(all);
    }
    // The rate counts the family's stored bytes, not the decoded pixels, so compressed and plain
    // rates are not directly comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * family.size()));
    state.counters["family_bytes"] = static_cast<double>(family.size());
}

void Memcpy(benchmark::State& state, int depth, int compression) {
    const auto family = Family(depth, compression);
    std::vector<std::uint8_t> copy(family.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), family.data(), family.size());
        // Makes the copy count as observed; otherwise the compiler could drop it, since nothing
        // reads the result.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * family.size()));
}

BENCHMARK_CAPTURE(Memcpy, baseline_8bit_plain, 8, -1);
BENCHMARK_CAPTURE(Decode, 8bit_plain, 8, -1);
BENCHMARK_CAPTURE(Decode, 8bit_scanline, 8, 0);
BENCHMARK_CAPTURE(Decode, 8bit_runlength, 8, 1);
BENCHMARK_CAPTURE(Memcpy, baseline_16bit_plain, 16, -1);
BENCHMARK_CAPTURE(Decode, 16bit_plain, 16, -1);
BENCHMARK_CAPTURE(Decode, 16bit_scanline, 16, 0);
BENCHMARK_CAPTURE(Decode, 16bit_runlength, 16, 1);

class IconFolder {
  public:
    IconFolder() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/bitmap-bench-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~IconFolder() {
        // The overload with an error code reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void WriteIconFamily100(benchmark::State& state) {
    const auto family = IconFamily();
    // Shared by all iterations, so from the second one on the same 100 keys are written into a
    // folder that has already received them.
    IconFolder folder;
    for (auto _ : state) {
        for (std::uint32_t key = 1; key <= 100; ++key) {
            if (palm::WriteIconFamily(family.data(), family.size(), key, palm::IconSize::kLarge,
                                      folder.path()) != 1)
                state.SkipWithError("write failed");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * family.size() * 100));
}

// Copies the same family 100 times, so its byte count matches that of WriteIconFamily100 and the
// two rates can be compared.
void MemcpyIconFamily100(benchmark::State& state) {
    const auto family = IconFamily();
    std::vector<std::uint8_t> copy(family.size());
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            std::memcpy(copy.data(), family.data(), family.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * family.size() * 100));
}

BENCHMARK(MemcpyIconFamily100);
BENCHMARK(WriteIconFamily100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
