// The viewer's hot path, on the host: reading the rows of a 240 x 240 tile
// (stored and run-length compressed) and mapping them to screen pixels of
// each depth, and building the 8-bit palette mapping; against memcpy of the
// same bytes in the same run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include "hh/be.h"
#include "hh/picture.h"
}

namespace {

constexpr int kTile = 240;

std::vector<std::uint8_t> Head(int mode, int bpp) {
    std::vector<std::uint8_t> h(HH_HEAD_SIZE + HH_PALETTE_BYTES, 0);
    hh_put16(h.data(), HH_HEAD_SIZE);
    hh_put16(h.data() + 2, 1);
    hh_put32(h.data() + 4, std::uint32_t(mode));
    hh_put32(h.data() + 8, kTile);
    hh_put32(h.data() + 12, 1);
    hh_put32(h.data() + 16, 1);
    hh_put32(h.data() + 20, std::uint32_t(bpp * kTile / 8));
    hh_put32(h.data() + 24, 1);
    hh_put32(h.data() + 28, kTile);
    hh_put32(h.data() + 32, kTile);
    for (int i = 0; i < 256; ++i) {
        std::uint8_t* e = h.data() + HH_HEAD_SIZE + 4 * i;
        e[0] = std::uint8_t(i), e[1] = std::uint8_t(i * 3), e[2] = std::uint8_t(i * 5),
        e[3] = std::uint8_t(i * 7);
    }
    return h;
}

// A 256-colour tile with runs (bands) and detail.
std::vector<std::uint8_t> Tile() {
    std::vector<std::uint8_t> t(kTile * kTile);
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x)
            t[std::size_t(y * kTile + x)] = std::uint8_t((x / 12) * 7 + (y / 20) * 31);
    return t;
}

std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& in) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < in.size();) {
        std::size_t run = 1;
        while (i + run < in.size() && in[i + run] == in[i] && run < 128) ++run;
        if (run >= 2) {
            out.push_back(std::uint8_t(run - 1));
            out.push_back(in[i]);
        } else {
            out.push_back(0x80);
            out.push_back(in[i]);
        }
        i += run;
    }
    return out;
}

void BM_Memcpy(benchmark::State& state) {
    auto tile = Tile();
    std::vector<std::uint8_t> out(tile.size());
    for (auto _ : state) {
        std::memcpy(out.data(), tile.data(), tile.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(tile.size()));
}
BENCHMARK(BM_Memcpy);

// Rows of a tile, stored (arg 0) or compressed (arg 1), mapped to a screen
// of depth arg 2.
void BM_DrawTile(benchmark::State& state) {
    auto head = Head(256, 8);
    auto plain = Tile();
    auto packed = Compress(plain);
    const bool compressed = state.range(0) != 0;
    const std::uint8_t depth = std::uint8_t(state.range(1));
    hh_picture pic;
    if (hh_picture_parse(head.data(), std::uint32_t(head.size()), &pic) != HH_PIC_OK ||
        packed.size() >= plain.size()) {
        state.SkipWithError("bad fixture");
        return;
    }
    static hh_screen_map map;
    hh_screen_map_init(&map, &pic, depth, depth >= 8);
    hh_tile_box box;
    hh_tile_box_of(&pic, 0, &box);
    std::vector<std::uint8_t> row(HH_MAX_ROW_BYTES), screen(hh_screen_row_bytes(kTile, depth));
    const auto& stored = compressed ? packed : plain;
    for (auto _ : state) {
        hh_tile_reader r;
        hh_tile_reader_start(&r, &pic, &box, stored.data(), std::uint32_t(stored.size()));
        while (const std::uint8_t* in = hh_tile_reader_row(&r, row.data()))
            hh_convert_row(&map, in, 0, kTile, screen.data(), 0);
        benchmark::DoNotOptimize(screen.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(plain.size()));
}
BENCHMARK(BM_DrawTile)->Args({0, 8})->Args({1, 8})->Args({1, 16})->Args({1, 2});

// The palette's mapping to an 8-bit screen (nearest system colours).
void BM_PaletteMapping(benchmark::State& state) {
    auto head = Head(256, 8);
    hh_picture pic;
    hh_picture_parse(head.data(), std::uint32_t(head.size()), &pic);
    static hh_screen_map map;
    for (auto _ : state) {
        hh_screen_map_init(&map, &pic, 8, 1);
        benchmark::DoNotOptimize(map.lut);
    }
}
BENCHMARK(BM_PaletteMapping);

}  // namespace

BENCHMARK_MAIN();
