/*
 * Reduces 24-bit RGB images to fewer colours and turns them into byte indexes, with helpers that
 * count colours, convert to grey and pad to a size. Pixels are three bytes in red, green, blue
 * order, and the reduction works on a histogram of 32768 cells keyed on the top five bits of each
 * channel. MedianCut repaints an image in place from boxes of such cells. BuildPalette numbers the
 * colours it finds, and MapToSystemPalette translates those numbers to the fixed system palette.
 * Colour counting and palette building share one small hash table, ColourTable.
 */
#include "palmdata/rgb_image_quantise.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>

#include "palmdata/palette.h"

namespace palm {
namespace {

constexpr std::size_t kColourSpace = std::size_t{1} << 24;
constexpr int kCellBits = 5;
constexpr int kCellCount = 1 << (3 * kCellBits);  // 32768
constexpr int kCellMask = (1 << kCellBits) - 1;
constexpr int kCornerStep = 8;      // a cell's corner value: its 5 bits x 8
constexpr int kNearWhite = 31 * 8;  // the mean of a box of the top cells
constexpr std::size_t kMaxPaletteSize = 256;

std::uint32_t ColourAt(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Histogram cell of a pixel: blue in the top 5 bits, then green, then red.
int CellOf(const std::uint8_t* p) {
    return ((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3);
}
int CellRed(int cell) {
    return cell & kCellMask;
}
int CellGreen(int cell) {
    return (cell >> 5) & kCellMask;
}
int CellBlue(int cell) {
    return cell >> 10;
}

enum class Axis { kRed, kGreen, kBlue };

// Sort key that puts the split channel first: red (red, blue, green), green
// (green, blue, red), blue (blue, green, red).
int SortKey(int cell, Axis axis) {
    switch (axis) {
        case Axis::kRed:
            return (CellRed(cell) << 10) | (CellBlue(cell) << 5) | CellGreen(cell);
        case Axis::kGreen:
            return (CellGreen(cell) << 10) | (CellBlue(cell) << 5) | CellRed(cell);
        case Axis::kBlue:
            break;
    }
    // The blue key needs no packing: a cell already reads blue, green, red from its top bits down.
    return cell;
}

// A group of histogram cells that will share one output colour. `splits` counts the cuts that led
// to it and decides its turn for the next one.
struct Box {
    std::vector<int> cells;
    int splits = 0;
};

// Ties go to blue, then green: ranges of 10, 12 and 12 for red, green and blue pick blue. `lo` and
// `hi` start at opposite extremes so that the first cell sets both.
Axis WidestAxis(const Box& box) {
    int lo[3] = {kCellMask, kCellMask, kCellMask};
    int hi[3] = {0, 0, 0};
    for (int cell : box.cells) {
        const int v[3] = {CellRed(cell), CellGreen(cell), CellBlue(cell)};
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], v[c]);
            hi[c] = std::max(hi[c], v[c]);
        }
    }
    const int red = hi[0] - lo[0], green = hi[1] - lo[1], blue = hi[2] - lo[2];
    if (blue >= green && blue >= red) return Axis::kBlue;
    if (green >= red) return Axis::kGreen;
    return Axis::kRed;
}

// Cuts boxes[which] near its median pixel along the widest axis: the lower part stays in place and
// the rest is appended. The box must have at least two cells, each with a non-zero count, as
// MedianCut sees to; both parts then come out non-empty.
void Split(std::vector<Box>& boxes, std::size_t which, const std::vector<std::uint32_t>& counts) {
    Box& box = boxes[which];
    const Axis axis = WidestAxis(box);
    // Sorting the keys with their cells in the low bits is much faster than
    // sorting cells through a key function.
    std::vector<std::uint32_t> keyed(box.cells.size());
    // Key and cell take 15 bits each, so a pair fits in 30 bits and the mask below gets the cell
    // back.
    for (std::size_t i = 0; i < keyed.size(); ++i)
        keyed[i] = (static_cast<std::uint32_t>(SortKey(box.cells[i], axis)) << 15) |
                   static_cast<std::uint32_t>(box.cells[i]);
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < keyed.size(); ++i)
        box.cells[i] = static_cast<int>(keyed[i] & (kCellCount - 1));
    std::uint64_t total = 0;
    for (int cell : box.cells) total += counts[static_cast<std::size_t>(cell)];
    const std::uint64_t half = total / 2;
    std::uint64_t sum = 0;
    std::size_t kept = 0;
    // The cell that reaches half the pixels stays in the lower part, but the last cell is left for
    // the other part whatever its weight. Counts 1, 1, 6 give half = 4: two cells are kept with a
    // sum of 2, then the size test ends the loop and the cell of 6 goes to `rest`.
    while (sum < half && kept + 1 < box.cells.size())
        sum += counts[static_cast<std::size_t>(box.cells[kept++])];
    Box rest;
    rest.cells.assign(box.cells.begin() + static_cast<std::ptrdiff_t>(kept), box.cells.end());
    box.cells.resize(kept);
    ++box.splits;
    rest.splits = box.splits;
    // Appending comes last because a reallocation of `boxes` would leave `box` dangling.
    boxes.push_back(std::move(rest));
}

// Averages the cells' corner values weighted by their pixel counts, rounding down: three pixels in
// red cell 2 and one in red cell 4 give (3 * 16 + 32) / 4 = 20.
std::uint32_t BoxColour(const Box& box, const std::vector<std::uint32_t>& counts) {
    std::uint64_t n = 0, r = 0, g = 0, b = 0;
    for (int cell : box.cells) {
        const std::uint64_t c = counts[static_cast<std::size_t>(cell)];
        n += c;
        r += c * static_cast<std::uint64_t>(CellRed(cell) * kCornerStep);
        g += c * static_cast<std::uint64_t>(CellGreen(cell) * kCornerStep);
        b += c * static_cast<std::uint64_t>(CellBlue(cell) * kCornerStep);
    }
    if (n == 0) return 0xFFFFFF;
    r /= n;
    g /= n;
    b /= n;
    // Corner values stop at 248, so the average alone could not give full white. A mean of 248 in
    // all three channels needs a box holding just the top cell, and that one is lifted to 255.
    if (r == kNearWhite && g == kNearWhite && b == kNearWhite) return 0xFFFFFF;
    return static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
}

// The largest result is 3 * 255 * 255 = 195075, well within an int. Bits above the low 24 are
// ignored.
int SquaredDistance(std::uint32_t a, std::uint32_t b) {
    const int dr = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
    const int dg = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
    const int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
    return dr * dr + dg * dg + db * db;
}

// The first entry of `table` nearest to `color`, stopping at an exact match.
template <typename Table>
std::uint8_t NearestIn(const Table& table, std::size_t size, std::uint32_t color) {
    std::size_t best = 0;
    // Entry 0 is read before `size` is looked at, so the table must not be empty. It may have at
    // most 256 entries, because the result is a byte.
    int best_distance = SquaredDistance(table[0], color);
    for (std::size_t i = 1; i < size && best_distance != 0; ++i) {
        const int d = SquaredDistance(table[i], color);
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// An open-addressing map from 24-bit colours to a byte, for the few hundred
// colours of a palette: far faster per pixel than a node-based map.
class ColourTable {
  public:
    ColourTable() : slots_(kInitialSlots, kEmpty), values_(kInitialSlots, 0) {}

    // The value of `colour`, inserted with `fresh` when new (*added then).
    std::uint8_t& Find(std::uint32_t colour, std::uint8_t fresh, bool* added) {
        // Keeps the table at most half full, so the probe below is sure to meet an empty slot;
        // with 1024 slots, a call made with 512 colours stored doubles it first. The returned
        // reference holds until a later call grows the table.
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        std::size_t i = Slot(colour);
        while (slots_[i] != kEmpty && slots_[i] != colour) i = (i + 1) & (slots_.size() - 1);
        *added = slots_[i] == kEmpty;
        if (*added) {
            slots_[i] = colour;
            values_[i] = fresh;
            ++size_;
        }
        return values_[i];
    }
    std::size_t Size() const { return size_; }

  private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;  // no 24-bit colour
    static constexpr std::size_t kInitialSlots = 1024;

    std::size_t Slot(std::uint32_t colour) const {
        // Multiplicative hashing: the product wraps at 32 bits and its top bits_ bits pick the
        // slot, so bits_ must stay in step with the slot count.
        return static_cast<std::size_t>((colour * 2654435761u) >> (32 - bits_));
    }
    void Grow() {
        // Slot and the probing depend on both bits_ and the new arrays, so these are in place
        // before anything is put back. The stored colours are distinct, so re-insertion looks just
        // for a free slot.
        ++bits_;
        std::vector<std::uint32_t> old_slots(slots_.size() * 2, kEmpty);
        std::vector<std::uint8_t> old_values(values_.size() * 2, 0);
        old_slots.swap(slots_);
        old_values.swap(values_);
        for (std::size_t j = 0; j < old_slots.size(); ++j) {
            if (old_slots[j] == kEmpty) continue;
            std::size_t i = Slot(old_slots[j]);
            while (slots_[i] != kEmpty) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = old_slots[j];
            values_[i] = old_values[j];
        }
    }

    std::vector<std::uint32_t> slots_;
    std::vector<std::uint8_t> values_;
    std::size_t size_ = 0;
    int bits_ = 10;  // log2 of the slot count
};

// Below this a count uses the small table instead of the 2 MB bit set.
constexpr int kSmallSetLimit = 4096;

}  // namespace

// Gives up with limit + 1 at the first colour past the limit, so a caller learns "too many"
// without a full scan. An image without pixels gives 0.
int CountColours(const RgbImage& image, int limit) {
    const std::uint8_t* p = image.Data();
    if (limit < kSmallSetLimit) {
        ColourTable seen;
        for (std::size_t i = 0; i < image.DataSize(); i += 3) {
            bool added = false;
            seen.Find(ColourAt(p + i), 0, &added);
            if (added && static_cast<int>(seen.Size()) > limit) return limit + 1;
        }
        return static_cast<int>(seen.Size());
    }
    // One bit per 24-bit colour (2 MB): linear and without hashing.
    std::vector<std::uint64_t> seen(kColourSpace / 64, 0);
    int count = 0;
    for (std::size_t i = 0; i < image.DataSize(); i += 3) {
        const std::uint32_t c = ColourAt(p + i);
        // The upper bits of the colour select the word and the low 6 the bit: colour 65 is bit 1
        // of word 1.
        std::uint64_t& word = seen[c >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (c & 63);
        if ((word & bit) == 0) {
            word |= bit;
            if (++count > limit) return limit + 1;
        }
    }
    return count;
}

bool IsColoured(const RgbImage& image) {
    const std::uint8_t* p = image.Data();
    for (std::size_t i = 0; i < image.DataSize(); i += 3)
        if (p[i] != p[i + 1] || p[i + 1] != p[i + 2]) return true;
    return false;
}

// The weights add up to 32768, so the shift by 15 divides by their sum and a grey input keeps its
// level. Pure red gives (6969 * 255) >> 15 = 54.
std::uint8_t GreyLevel(std::uint32_t color) {
    const std::uint32_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    return static_cast<std::uint8_t>((6969 * r + 23434 * g + 2365 * b) >> 15);
}

void ToGrey(RgbImage& image) {
    std::uint8_t* p = image.Data();
    for (std::size_t i = 0; i < image.DataSize(); i += 3) {
        const std::uint8_t grey = GreyLevel(ColourAt(p + i));
        p[i] = p[i + 1] = p[i + 2] = grey;
    }
}

// Repaints the image in at most `colours` colours. It is left as it is when `colours` is below 1
// or there are no pixels.
void MedianCut(RgbImage& image, int colours) {
    if (colours < 1 || image.Empty()) return;
    // Neighbouring pixels mostly fall into one cell: counting alternate
    // pixels in two tables keeps each increment from waiting on the last.
    std::vector<std::uint32_t> counts(kCellCount, 0), odd(kCellCount, 0);
    std::uint8_t* p = image.Data();
    const std::size_t size = image.DataSize();
    std::size_t i = 0;
    for (; i + 6 <= size; i += 6) {
        ++counts[static_cast<std::size_t>(CellOf(p + i))];
        ++odd[static_cast<std::size_t>(CellOf(p + i + 3))];
    }
    // An odd number of pixels leaves one over after the pairs.
    if (i < size) ++counts[static_cast<std::size_t>(CellOf(p + i))];
    for (std::size_t c = 0; c < counts.size(); ++c) counts[c] += odd[c];

    std::vector<Box> boxes(1);
    // Just the occupied cells enter the first box, so no box cut from it has a pixel count of
    // zero.
    for (int cell = 0; cell < kCellCount; ++cell)
        if (counts[static_cast<std::size_t>(cell)] != 0) boxes[0].cells.push_back(cell);
    boxes.reserve(static_cast<std::size_t>(colours));
    // Picks the box with the fewest splits among those with two or more cells, the earliest on a
    // tie, so boxes are cut level by level and not by size. When only single-cell boxes remain,
    // the result has fewer colours than asked for.
    while (boxes.size() < static_cast<std::size_t>(colours)) {
        std::size_t pick = boxes.size();
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].cells.size() > 1 && (pick == boxes.size() || boxes[i].splits < boxes[pick].splits))
                pick = i;
        if (pick == boxes.size()) break;
        Split(boxes, pick, counts);
    }

    // Each cell's colour, then every pixel by its cell: linear in the pixels.
    std::vector<std::uint32_t> cell_colour(kCellCount, 0);
    for (const Box& box : boxes) {
        const std::uint32_t c = BoxColour(box, counts);
        for (int cell : box.cells) cell_colour[static_cast<std::size_t>(cell)] = c;
    }
    for (i = 0; i < size; i += 3) {
        const std::uint32_t c = cell_colour[static_cast<std::size_t>(CellOf(p + i))];
        p[i] = static_cast<std::uint8_t>(c >> 16);
        p[i + 1] = static_cast<std::uint8_t>(c >> 8);
        p[i + 2] = static_cast<std::uint8_t>(c);
    }
}

// Gives the image exactly the wanted size: centred on white where it is smaller, cropped at the
// right or bottom where it is larger. If the canvas cannot be created, the image stays unchanged
// and the result is false.
bool PadTo(RgbImage& image, int width, int height) {
    RgbImage canvas;
    if (!canvas.Create(width, height)) return false;
    std::memset(canvas.Data(), 0xFF, canvas.DataSize());
    // Both halves round down: 101 pixels in a width of 160 start at 80 - 50 = 30.
    const int off_x = image.Width() < width ? width / 2 - image.Width() / 2 : 0;
    const int off_y = image.Height() < height ? height / 2 - image.Height() / 2 : 0;
    const int w = std::min(image.Width(), width - off_x);
    const int h = std::min(image.Height(), height - off_y);
    for (int y = 0; y < h; ++y)
        std::memcpy(canvas.Data() + (static_cast<std::size_t>(y + off_y) * width + off_x) * 3,
                    image.Data() + static_cast<std::size_t>(y) * image.Width() * 3,
                    static_cast<std::size_t>(w) * 3);
    // The canvas replaces the image below, so the transparent colour has to be carried over.
    if (image.HasTransparentColor()) canvas.SetTransparentColor(image.TransparentColor());
    image = std::move(canvas);
    return true;
}

// Palette entries come in order of first appearance. Once 256 are taken, a further colour gets the
// index of its nearest entry.
IndexedImage BuildPalette(const RgbImage& image) {
    IndexedImage out;
    out.indexes.resize(image.DataSize() / 3);
    ColourTable index_of;
    const std::uint8_t* p = image.Data();
    // A cache by histogram cell in front of the table: after a median cut
    // each cell holds one colour, so nearly every pixel is found there.
    std::vector<std::uint32_t> cached(kCellCount, 0xFFFFFFFF);
    std::vector<std::uint8_t> cached_index(kCellCount, 0);
    for (std::size_t i = 0; i < out.indexes.size(); ++i) {
        const std::uint8_t* px = p + 3 * i;
        const std::uint32_t c = ColourAt(px);
        const auto cell = static_cast<std::size_t>(CellOf(px));
        if (cached[cell] != c) {
            bool added = false;
            // The 0 is a placeholder. `index` refers into the table, so assigning it below records
            // the choice, and a colour without an entry of its own is matched against the palette
            // once, not per pixel.
            std::uint8_t& index = index_of.Find(c, 0, &added);
            if (added) {
                if (out.palette.size() < kMaxPaletteSize) {
                    index = static_cast<std::uint8_t>(out.palette.size());
                    out.palette.push_back(c);
                } else {
                    index = NearestIn(out.palette, out.palette.size(), c);
                }
            }
            cached[cell] = c;
            cached_index[cell] = index;
        }
        out.indexes[i] = cached_index[cell];
    }
    return out;
}

std::uint8_t NearestSystemColour(std::uint32_t color) {
    const auto& system = SystemPalette();
    return NearestIn(system, system.size(), color & 0xFFFFFF);
}

// Searches the system palette once per palette entry, then rewrites the pixel indexes through that
// small table. In an image of more than 256 colours, the late ones are matched to a palette entry
// first and to the system palette through it.
std::vector<std::uint8_t> MapToSystemPalette(const RgbImage& image) {
    IndexedImage indexed = BuildPalette(image);
    std::array<std::uint8_t, kMaxPaletteSize> system_index{};
    for (std::size_t i = 0; i < indexed.palette.size(); ++i)
        system_index[i] = NearestSystemColour(indexed.palette[i]);
    for (std::uint8_t& index : indexed.indexes) index = system_index[index];
    // A member of a local object is not moved implicitly on return; without std::move the indexes
    // would be copied.
    return std::move(indexed.indexes);
}

}  // namespace palm
