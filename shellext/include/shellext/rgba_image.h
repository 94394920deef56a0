#pragma once
// A picture with an alpha channel: what desktop icons and thumbnails are.
// Pixels as red, green, blue, alpha bytes, rows from the top.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace shellext {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4

    RgbaImage() = default;
    RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0) {}
    std::uint8_t* At(int x, int y) { return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
    const std::uint8_t* At(int x, int y) const {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

// Nearest-neighbour scaling to width x height: icons are pixel art, and
// every source pixel stays one sharp block.
RgbaImage ScaleNearest(const RgbaImage& image, int width, int height);

// Writes an 8-bit RGBA PNG. False when the file cannot be written; a
// partly written file is removed.
bool WriteRgbaPng(const RgbaImage& image, const std::filesystem::path& path);
// Reads any PNG as RGBA (for tests and tools). False when it does not read.
bool ReadRgbaPng(const std::filesystem::path& path, RgbaImage& image);

}  // namespace shellext
