/*
 * Supplies the bitmap tests with inputs and with the results to expect. Fixture paths start at a
 * configurable root; ReadBytes hands back raw file bytes, ReadPlainPnm a picture as plain RGB, and
 * FirstDifference reduces a comparison to one number. For hand-made inputs, Bitmap and BitmapV3
 * serialise a Header field by field and append the body unchecked, so a test can state sizes that
 * contradict the data. Their multi-byte fields go through Put16 and Put32, high byte first.
 */
#pragma once
// Helpers of the bitmap tests: fixture files, PNM pictures, bitmap builders.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "palmdata/rgb_image.h"

namespace bmtest {

inline std::filesystem::path DataPath(const std::string& name) {
    const char* root = std::getenv("TALLOW_TEST_DATA");
    // Without the variable the path is relative, so the tests must start in the directory that
    // holds tests/data.
    return std::filesystem::path(root ? root : "tests/data") / "bitmap" / name;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Plain PNM (P1 black-is-1, P2 grey, P3 colour) as RGB; empty on failure.
inline palm::RgbImage ReadPlainPnm(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string magic;
    int w = 0, h = 0, maxval = 1;
    in >> magic >> w >> h;
    // P1 has no maximum value in its header; reading one would swallow the first pixel.
    if (magic != "P1") in >> maxval;
    palm::RgbImage image;
    if (!in || !image.Create(w, h)) return image;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint32_t c = 0;
            if (magic == "P1") {
                // Whole integers are read, so P1 digits must be separated by blanks: "0 1" is two
                // pixels, "01" only one.
                int v;
                in >> v;
                c = v ? 0 : 0xFFFFFF;
            } else if (magic == "P2") {
                int v;
                in >> v;
                // Scales to 0..255, rounding down: 11 of 15 gives 187, 0xBB in each channel.
                const std::uint32_t g = static_cast<std::uint32_t>(v * 255 / maxval);
                c = g * 0x010101u;
            } else {
                int r, g, b;
                in >> r >> g >> b;
                c = (static_cast<std::uint32_t>(r * 255 / maxval) << 16) |
                    (static_cast<std::uint32_t>(g * 255 / maxval) << 8) |
                    static_cast<std::uint32_t>(b * 255 / maxval);
            }
            image.SetPixel(x, y, c);
        }
    }
    return image;
}

// Index of the first pixel where the images differ, or -1 when they agree
// in size and every pixel.
inline long FirstDifference(const palm::RgbImage& a, const palm::RgbImage& b) {
    // 0 can mean different sizes as well as a differing first pixel; only -1 is agreement.
    if (a.Width() != b.Width() || a.Height() != b.Height()) return 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.GetPixel(x, y) != b.GetPixel(x, y)) return static_cast<long>(y) * a.Width() + x;
    return -1;
}

// A bitmap header of version 0-2 (16 bytes) followed by `body`.
struct Header {
    int width = 0, height = 0, row_bytes = 0;
    std::uint16_t flags = 0;
    int depth = 1, version = 1;
    // Bitmap writes this as 16 bits; BitmapV3 ignores it and takes a 32-bit next_bytes instead.
    int next_words = 0;
    int transparent_index = 0;
    int compression = 0;
};

inline void Put16(std::vector<std::uint8_t>& v, unsigned x) {
    v.push_back(static_cast<std::uint8_t>(x >> 8));
    v.push_back(static_cast<std::uint8_t>(x));
}
inline void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    Put16(v, x >> 16);
    Put16(v, x & 0xFFFF);
}

inline std::vector<std::uint8_t> Bitmap(const Header& h, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> v;
    Put16(v, h.width);
    Put16(v, h.height);
    Put16(v, h.row_bytes);
    Put16(v, h.flags);
    v.push_back(static_cast<std::uint8_t>(h.depth));
    v.push_back(static_cast<std::uint8_t>(h.version));
    Put16(v, h.next_words);
    v.push_back(static_cast<std::uint8_t>(h.transparent_index));
    v.push_back(static_cast<std::uint8_t>(h.compression));
    Put16(v, 0);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

// Version 3 header (24 bytes) followed by `body`.
inline std::vector<std::uint8_t> BitmapV3(const Header& h, int density, std::uint32_t transparent,
                                          std::uint32_t next_bytes, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> v;
    Put16(v, h.width);
    Put16(v, h.height);
    Put16(v, h.row_bytes);
    Put16(v, h.flags);
    v.push_back(static_cast<std::uint8_t>(h.depth));
    // Version and header length are fixed here: h.version, h.next_words and h.transparent_index
    // have no effect on a version 3 header.
    v.push_back(3);
    v.push_back(24);
    v.push_back(0);
    v.push_back(0);
    v.push_back(static_cast<std::uint8_t>(h.compression));
    Put16(v, static_cast<unsigned>(density));
    Put32(v, transparent);
    Put32(v, next_bytes);
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

}  // namespace bmtest
