// The import of a 1000 x 1000 photograph (decode, colour reduction, tiles,
// compression, the database file) against the JPEG decode of the same file
// alone: the import should stay within a few decodes. And the median cut on
// its own, which must not grow with the number of colours.

#include <benchmark/benchmark.h>
#include <palmdata/rgb_image_quantise.h>
#include <picture/convert.h>
#include <picture/readers.h>
#include <standin_viewer.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

constexpr int kSide = 1000;

// Smooth gradients with grain: many colours, like a photograph.
palm::RgbImage Photograph() {
    palm::RgbImage image;
    image.Create(kSide, kSide);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            auto channel = [&](int v) {
                return static_cast<std::uint32_t>(std::clamp(v + grain(random), 0, 255));
            };
            image.SetPixel(x, y,
                           (channel(x * 255 / kSide) << 16) | (channel(y * 255 / kSide) << 8) |
                               channel(((x + y) / 2) * 255 / kSide));
        }
    return image;
}

struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path jpeg;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> viewer;
    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("picture_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        jpeg = dir / "photo.jpg";
        bytes = picture::EncodeJpeg(Photograph(), 90);
        std::ofstream(jpeg, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        viewer = picture::StandInViewer();
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

void BM_JpegDecode(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        palm::RgbImage image;
        if (picture::ReadJpeg(f.bytes, image) != picture::ReadError::kNone)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.Data());
    }
}
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State& state) {
    Fixture& f = Shared();
    picture::Options options;
    for (auto _ : state) {
        std::string out;
        if (picture::Import(f.jpeg.string(), "", options, f.viewer, out) != 1)
            state.SkipWithError("import failed");
    }
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond);

void BM_MedianCut(benchmark::State& state) {
    const palm::RgbImage photo = Photograph();
    for (auto _ : state) {
        state.PauseTiming();
        palm::RgbImage image = photo;
        state.ResumeTiming();
        palm::MedianCut(image, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(image.Data());
    }
}
BENCHMARK(BM_MedianCut)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
