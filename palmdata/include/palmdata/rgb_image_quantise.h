#pragma once
// Colour counting and reduction on an RgbImage, for turning pictures into
// the handheld's few-colour and palette formats (the picture module).
// Every function is linear in the number of pixels.

#include <cstdint>
#include <limits>
#include <vector>

#include "palmdata/rgb_image.h"

namespace palm {

// The number of distinct 24-bit colours; limit + 1 as soon as there are
// more than `limit` (enough to compare with a number of colours, and much
// faster for photographs).
int CountColours(const RgbImage& image, int limit = std::numeric_limits<int>::max());

// True when some pixel has unequal channels.
bool IsColoured(const RgbImage& image);

// The grey level of a colour: (6969 red + 23434 green + 2365 blue) >> 15.
std::uint8_t GreyLevel(std::uint32_t color);

// Every pixel becomes its grey level in all three channels.
void ToGrey(RgbImage& image);

// Reduces the image to at most `colours` colours by median cut over a
// histogram of 5 bits per channel: boxes of histogram cells are split, the
// least-split box with more than one cell first, along the channel of the
// largest range (blue before green before red on a tie), at the cell where
// the pixel count reaches half of the box's. Each box's colour is the
// pixel-weighted mean of its cells' corners; a mean of 248, 248, 248 becomes
// pure white. A no-op for colours < 1.
void MedianCut(RgbImage& image, int colours);

// Centres the image on a white canvas of width x height (offsets
// width / 2 - old width / 2, likewise vertically, when the image is smaller),
// cutting what does not fit. False (image unchanged) for a size Create
// refuses.
bool PadTo(RgbImage& image, int width, int height);

// An image as palette indexes.
struct IndexedImage {
    std::vector<std::uint32_t> palette;  // 0xRRGGBB, at most 256 entries
    std::vector<std::uint8_t> indexes;   // one per pixel, rows from the top
};

// The distinct colours in order of first appearance, row by row, at most
// 256, and every pixel's index into them. Pixels of colours beyond the
// 256th take the nearest entry (as MapToSystemPalette chooses).
IndexedImage BuildPalette(const RgbImage& image);

// The index of the system palette entry nearest to `color` by the sum of
// squared channel differences; the first of equally near entries.
std::uint8_t NearestSystemColour(std::uint32_t color);

// Every pixel as the index of its nearest system palette entry.
std::vector<std::uint8_t> MapToSystemPalette(const RgbImage& image);

}  // namespace palm
