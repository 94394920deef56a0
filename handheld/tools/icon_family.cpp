/*
 * Draws a small one-colour icon for a named program and encodes it as a family of bitmaps.
 * IconArtFor marks cells on an IconArt grid, and BuildIconFamily writes that grid at 1, 4 and 8
 * bits per pixel, then a separator header and an enlarged 8-bit bitmap. Everything is appended to
 * one vector, each header directly followed by its rows, so the order of the calls is the order in
 * the result.
 */
#include "icon_family.h"

#include <cstdlib>

#include "palmdata/byte_io.h"

namespace handheld {
namespace {

constexpr std::size_t kHeaderV2 = 16;
constexpr std::size_t kHeaderV3 = 24;
constexpr std::uint8_t kVersion1 = 1;
constexpr std::uint8_t kVersion2 = 2;
constexpr std::uint8_t kVersion3 = 3;
constexpr std::uint8_t kSeparatorDepth = 0xFF;
constexpr std::uint16_t kDensityDouble = 144;
// Ink and paper in each depth: 1 bit black, 4-bit grey 15, the system
// palette's black (255) and white (0).
constexpr std::uint8_t kInk8 = 0xFF;
constexpr std::uint8_t kInk4 = 0x0F;

// Takes an offset rather than a pointer because growing the vector can move its storage; the two
// bytes must already exist.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, unsigned v) {
    palm::PutU16BE(out.data() + at, std::uint16_t(v));
}

// A version 1 or 2 header; the next offset counts 4-byte units.
void Header(std::vector<std::uint8_t>& out, int width, int height, int rowBytes, int depth,
            std::uint8_t version, std::size_t bitmapSize) {
    std::size_t at = out.size();
    // The zero fill supplies the header bytes that aren't set below.
    out.resize(at + kHeaderV2, 0);
    Put16(out, at + 0, unsigned(width));
    Put16(out, at + 2, unsigned(height));
    Put16(out, at + 4, unsigned(rowBytes));
    out[at + 8] = std::uint8_t(depth);
    out[at + 9] = version;
    // bitmapSize covers the header and the rows and must be a multiple of 4; a remainder would be
    // dropped, and the offset would then fall short of the next header.
    Put16(out, at + 10, unsigned(bitmapSize / 4));
}

void Rows(std::vector<std::uint8_t>& out, const IconArt& art, int depth, int scale) {
    int width = kIconWidth * scale;
    int height = kIconHeight * scale;
    int rowBytes = width * depth / 8;
    for (int y = 0; y < height; ++y) {
        std::size_t row = out.size();
        out.resize(row + std::size_t(rowBytes), 0);
        for (int x = 0; x < width; ++x) {
            // Each cell becomes a square of scale by scale pixels: at scale 2, pixels 6 and 7 both
            // come from cell 3. Blank cells keep the zero fill, which is white.
            if (!art.At(x / scale, y / scale)) continue;
            switch (depth) {
                case 1:
                    // The leftmost pixel is the highest bit: x 10 sets 0x20 in byte 1.
                    out[row + std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
                    break;
                case 4:
                    // Even pixels take the high half of the byte, odd ones the low half.
                    out[row + std::size_t(x / 2)] |= std::uint8_t(x % 2 ? kInk4 : kInk4 << 4);
                    break;
                default:
                    out[row + std::size_t(x)] = kInk8;
                    break;
            }
        }
    }
}

void Bitmap(std::vector<std::uint8_t>& out, const IconArt& art, int depth, std::uint8_t version) {
    int rowBytes = kIconWidth * depth / 8;
    // The size is worked out before the rows exist, so it must match what Rows appends at scale 1.
    Header(out, kIconWidth, kIconHeight, rowBytes, depth, version,
           kHeaderV2 + std::size_t(rowBytes) * kIconHeight);
    Rows(out, art, depth, 1);
}

}  // namespace

bool IconArt::At(int x, int y) const {
    // Cells outside the grid read as blank.
    return x >= 0 && y >= 0 && x < kIconWidth && y < kIconHeight && ink_[std::size_t(y * kIconWidth + x)];
}

void IconArt::Set(int x, int y) {
    // Points outside the grid are ignored, so shapes may cross its edge.
    if (x >= 0 && y >= 0 && x < kIconWidth && y < kIconHeight) ink_[std::size_t(y * kIconWidth + x)] = true;
}

void IconArt::Frame(int x0, int y0, int x1, int y1) {
    Line(x0, y0, x1, y0);
    Line(x0, y1, x1, y1);
    Line(x0, y0, x0, y1);
    Line(x1, y0, x1, y1);
}

// Both corners are included, and they must be in ascending order, or nothing is drawn.
void IconArt::Fill(int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) Set(x, y);
}

// Bresenham's line algorithm in whole numbers, with both ends included. dy is kept negative, so
// err weighs the two directions against each other, and a pass may step in x, in y or in both.
// From (7, 17) to (13, 9), err starts at 6 - 8 = -2, and the first pass steps both ways to (8,
// 16).
void IconArt::Line(int x0, int y0, int x1, int y1) {
    int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    for (int err = dx + dy;;) {
        Set(x0, y0);
        if (x0 == x1 && y0 == y1) break;
        int e2 = 2 * err;
        if (e2 >= dy) err += dy, x0 += sx;
        if (e2 <= dx) err += dx, y0 += sy;
    }
}

// Adds to art without clearing it, so the caller should pass a blank grid. An unknown program
// gives false and leaves art untouched.
bool IconArtFor(std::string_view program, IconArt& art) {
    if (program == "viewer") {
        // A framed landscape: sun and two hills.
        art.Frame(4, 1, 27, 20);
        art.Frame(5, 2, 26, 19);
        art.Fill(20, 5, 22, 7);
        art.Line(7, 17, 13, 9);
        art.Line(13, 9, 18, 15);
        art.Line(16, 13, 20, 10);
        art.Line(20, 10, 25, 16);
        art.Line(6, 18, 25, 18);
        return true;
    }
    if (program == "container") {
        // A closed box with a lid and a label.
        art.Frame(5, 6, 26, 20);
        art.Frame(4, 3, 27, 6);
        art.Fill(13, 9, 18, 11);
        art.Line(5, 5, 26, 5);
        return true;
    }
    if (program == "helper") {
        // A memory card with two arrows.
        art.Frame(9, 1, 22, 20);
        art.Line(9, 4, 12, 1);
        art.Fill(11, 3, 12, 6);
        art.Fill(14, 3, 15, 6);
        art.Fill(17, 3, 18, 6);
        art.Line(12, 10, 12, 17);
        art.Line(10, 15, 12, 17);
        art.Line(14, 15, 12, 17);
        art.Line(19, 10, 19, 17);
        art.Line(17, 12, 19, 10);
        art.Line(21, 12, 19, 10);
        return true;
    }
    return false;
}

std::vector<std::uint8_t> BuildIconFamily(const IconArt& art) {
    std::vector<std::uint8_t> out;
    Bitmap(out, art, 1, kVersion2);
    Bitmap(out, art, 4, kVersion1);
    // The next offset of this bitmap leads to the separator, so that header has to follow
    // directly.
    Bitmap(out, art, 8, kVersion2);
    // The separator before the high-density bitmaps: an empty version 1
    // header whose depth is 0xFF, pointing at the next header.
    Header(out, 0, 0, 0, kSeparatorDepth, kVersion1, kHeaderV2);
    std::size_t at = out.size();
    // This header is filled in by hand because its layout differs from the one Header writes: byte
    // 10 holds the header's own size instead of a next offset, and the next offset is a 32-bit
    // value at byte 20.
    out.resize(at + kHeaderV3, 0);
    Put16(out, at + 0, kIconWidth * kIconScale);
    Put16(out, at + 2, kIconHeight * kIconScale);
    Put16(out, at + 4, kIconWidth * kIconScale);  // 8 bits per pixel
    out[at + 8] = 8;
    out[at + 9] = kVersion3;
    out[at + 10] = std::uint8_t(kHeaderV3);
    Put16(out, at + 14, kDensityDouble);
    palm::PutU32BE(out.data() + at + 20, 0);  // last bitmap
    Rows(out, art, 8, kIconScale);
    return out;
}

}  // namespace handheld
