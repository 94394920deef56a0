// Windows bitmaps: the core (12-byte) and info (larger) headers, 1, 4 and
// 8 bits through the palette (4 and 8 bits also run-length encoded), 16 bits
// as 5-5-5, 24 and 32 bits. Every length is checked against the file before
// it is used, and the pixel count against the limit before allocating.

#include <palmdata/byte_io.h>

#include <cstring>
#include <vector>

#include "picture/readers.h"

namespace picture {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kMaxInfoHeaderSize = 0x9FFF;

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2 };

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Le32(const std::uint8_t* p) {
    // Each byte is widened before its shift: a byte of 0x80 or more shifted by 24 would overflow a
    // signed int.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// What both header kinds are reduced to. The sides are 64 bits wide so that a height of
// -2147483648 can be negated.
struct Layout {
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows; the file's are bottom-up unless top_down
    bool top_down = false;
    unsigned bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t image_size = 0;
    std::vector<std::uint32_t> palette;  // 0xRRGGBB
};

// Writes decoded pixels with the row order turned top-down.
class Canvas {
  public:
    Canvas(palm::RgbImage& image, bool top_down) : image_(image), top_down_(top_down) {}
    // Checks no bounds: the decoders must keep x and file_row inside the picture. In a bottom-up
    // picture of height 3, file row 0 lands on row 2.
    void Set(int x, int file_row, std::uint32_t colour) {
        const int y = top_down_ ? file_row : image_.Height() - 1 - file_row;
        std::uint8_t* p = image_.Data() + (static_cast<std::size_t>(y) * image_.Width() + x) * 3;
        p[0] = static_cast<std::uint8_t>(colour >> 16);
        p[1] = static_cast<std::uint8_t>(colour >> 8);
        p[2] = static_cast<std::uint8_t>(colour);
    }

  private:
    palm::RgbImage& image_;
    bool top_down_;
};

// Reads colours from at up to end, where the pixels begin, so pixel bytes are not taken for
// colours. A core header with 4 bits and pixels at offset 50 wants 16 entries of 3 bytes from
// offset 26, but gets the 8 that fit.
ReadError ReadPalette(std::span<const std::uint8_t> file, std::size_t at, std::size_t end,
                      std::size_t entry_size, std::uint32_t wanted, Layout& layout) {
    if (layout.bits > 8) return ReadError::kNone;
    const std::uint32_t most = 1u << layout.bits;
    // A count of 0 means the full palette of the depth, 256 entries for 8 bits; a larger count is
    // cut to that.
    if (wanted == 0 || wanted > most) wanted = most;
    // A palette shorter than the depth allows is fine as long as no pixel
    // uses the missing entries; the pixel loops check that.
    for (std::uint32_t i = 0; i < wanted && at + entry_size <= end; ++i, at += entry_size) {
        const std::uint8_t* e = file.data() + at;
        layout.palette.push_back((std::uint32_t{e[2]} << 16) | (std::uint32_t{e[1]} << 8) | e[0]);
    }
    return layout.palette.empty() ? ReadError::kCorrupt : ReadError::kNone;
}

ReadError DecodeUncompressed(std::span<const std::uint8_t> data, const Layout& l, Canvas& canvas) {
    // Rows are padded to whole 4-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // units, 12 bytes. The result is not 0, since ReadBmp has refused a zero width or depth.
    const std::size_t stride = ((static_cast<std::size_t>(l.bits) * l.width + 31) / 32) * 4;
    // Dividing instead of multiplying stride by height rules out an overflow, and this one test
    // covers the rows read below.
    if (data.size() / stride < static_cast<std::size_t>(l.height)) return ReadError::kTruncated;
    const std::size_t colours = l.palette.size();
    for (int row = 0; row < l.height; ++row) {
        const std::uint8_t* p = data.data() + static_cast<std::size_t>(row) * stride;
        for (int x = 0; x < l.width; ++x) {
            std::uint32_t c = 0;
            if (l.bits <= 8) {
                const unsigned per = 8 / l.bits;
                // The leftmost pixel sits in the highest bits: with 4 bits, x = 0 shifts by 4 and
                // x = 1 by 0.
                const unsigned shift = 8 - l.bits * (x % per + 1);
                const unsigned index = (p[x / per] >> shift) & ((1u << l.bits) - 1);
                if (index >= colours) return ReadError::kCorrupt;
                c = l.palette[index];
            } else if (l.bits == 16) {
                const unsigned v = Le16(p + 2 * x);
                // Each 5-bit part is multiplied by 8, so the largest value 31 becomes 248: 0x7FFF
                // gives 0xF8F8F8.
                c = ((((v >> 10) & 0x1F) * 8u) << 16) | ((((v >> 5) & 0x1F) * 8u) << 8) | ((v & 0x1F) * 8u);
            } else {
                const std::uint8_t* q = p + static_cast<std::size_t>(x) * (l.bits / 8);
                c = (std::uint32_t{q[2]} << 16) | (std::uint32_t{q[1]} << 8) | q[0];
            }
            canvas.Set(x, row, c);
        }
    }
    return ReadError::kNone;
}

// The run-length forms: (count, value) pairs, and escapes 0,0 end of line,
// 0,1 end of bitmap, 0,2,dx,dy move, 0,n n literal pixels padded to 16 bits.
// A run or move past the row or the picture is corrupt data.
ReadError DecodeRunLength(std::span<const std::uint8_t> data, const Layout& l, Canvas& canvas) {
    const bool four = l.compression == kRle4;
    const std::size_t colours = l.palette.size();
    std::int64_t x = 0, row = 0;
    std::size_t i = 0;
    // Tests only the palette index; the position must have been checked for the whole run before,
    // because Canvas::Set does not do it.
    auto put = [&](unsigned index) {
        if (index >= colours) return false;
        canvas.Set(static_cast<int>(x), static_cast<int>(row), l.palette[index]);
        ++x;
        return true;
    };
    while (true) {
        if (data.size() - i < 2) return ReadError::kTruncated;
        const unsigned n = data[i], v = data[i + 1];
        i += 2;
        if (n > 0) {
            // The row is tested here because end-of-line codes advance it unchecked; a row past
            // the picture matters only once something is drawn.
            if (row >= l.height || x + n > l.width) return ReadError::kCorrupt;
            for (unsigned k = 0; k < n; ++k) {
                // A 4-bit run alternates the two halves of v, high half first: n = 5 and v = 0x12
                // draw 1, 2, 1, 2, 1.
                const unsigned index = four ? (k % 2 == 0 ? v >> 4 : v & 0x0F) : v;
                if (!put(index)) return ReadError::kCorrupt;
            }
            continue;
        }
        if (v == 0) {  // end of line
            x = 0;
            ++row;
            continue;
        }
        if (v == 1) return ReadError::kNone;  // end of bitmap
        if (v == 2) {
            if (data.size() - i < 2) return ReadError::kTruncated;
            x += data[i];
            row += data[i + 1];
            i += 2;
            // Standing just past the last column or row is allowed, since a move draws nothing;
            // the next run is checked for itself.
            if (x > l.width || row > l.height) return ReadError::kCorrupt;
            continue;
        }
        // Absolute run of v pixels.
        const std::size_t bytes = four ? (v + 1) / 2 : v;
        // Five 4-bit pixels take 3 bytes and one fill byte, 4 in all.
        const std::size_t padded = bytes + (bytes % 2);
        if (data.size() - i < bytes) return ReadError::kTruncated;
        if (row >= l.height || x + v > l.width) return ReadError::kCorrupt;
        for (unsigned k = 0; k < v; ++k) {
            const std::uint8_t b = data[i + (four ? k / 2 : k)];
            const unsigned index = four ? (k % 2 == 0 ? b >> 4 : b & 0x0F) : b;
            if (!put(index)) return ReadError::kCorrupt;
        }
        // The fill byte may be missing at the end of the data, so the step is capped there and i
        // cannot pass data.size().
        i += std::min(padded, data.size() - i);
        if (row >= l.height) return ReadError::kNone;  // ran to the end without 0,1
    }
}

}  // namespace

ReadError ReadBmp(std::span<const std::uint8_t> file, palm::RgbImage& image, std::uint64_t max_pixels) {
    if (file.size() < kFileHeaderSize + 4 || file[0] != 'B' || file[1] != 'M')
        return ReadError::kNotThisFormat;
    const std::uint32_t data_offset = Le32(file.data() + 10);
    const std::uint32_t header_size = Le32(file.data() + 14);
    // The upper bound also keeps the palette offset small, so the sum below cannot wrap.
    if (header_size < kCoreHeaderSize || header_size > kMaxInfoHeaderSize) return ReadError::kUnsupported;
    const std::size_t palette_at = kFileHeaderSize + header_size;
    if (file.size() < palette_at) return ReadError::kTruncated;
    // The pixels follow the headers (and the palette).
    if (data_offset < palette_at) return ReadError::kCorrupt;
    if (data_offset > file.size()) return ReadError::kTruncated;

    const std::uint8_t* h = file.data() + kFileHeaderSize;
    Layout l;
    std::uint32_t colours_used = 0;
    std::size_t entry_size;
    // The core header has unsigned 16-bit sides, so its pictures are read as bottom-up, and its
    // palette entries have 3 bytes.
    if (header_size == kCoreHeaderSize) {
        l.width = Le16(h + 4);
        l.height = Le16(h + 6);
        l.bits = Le16(h + 10);
        entry_size = 3;
    } else {
        // Fields past the header's own size read as 0.
        std::uint8_t info[40] = {};
        // A header of 16 bytes ends after the depth, so compression and colour count stay 0; of a
        // header longer than 40 bytes the rest is ignored.
        std::memcpy(info, h, std::min<std::size_t>(header_size, sizeof info));
        l.width = static_cast<std::int32_t>(Le32(info + 4));
        l.height = static_cast<std::int32_t>(Le32(info + 8));
        l.bits = Le16(info + 14);
        l.compression = Le32(info + 16);
        l.image_size = Le32(info + 20);
        colours_used = Le32(info + 32);
        entry_size = 4;
        if (l.height < 0) {
            l.height = -l.height;
            l.top_down = true;
        }
    }
    if (l.width <= 0 || l.height <= 0) return ReadError::kCorrupt;
    // Bounding each side first keeps the product small and lets the later casts to int hold the
    // value.
    if (l.width > kMaxPictureSide || l.height > kMaxPictureSide ||
        static_cast<std::uint64_t>(l.width) * static_cast<std::uint64_t>(l.height) > max_pixels)
        return ReadError::kTooLarge;

    const bool rle = l.compression == kRle8 || l.compression == kRle4;
    switch (l.bits) {
        case 1:
        case 16:
        case 24:
        case 32:
            if (l.compression != kRgb) return ReadError::kUnsupported;
            break;
        case 4:
            if (l.compression != kRgb && l.compression != kRle4) return ReadError::kUnsupported;
            break;
        case 8:
            if (l.compression != kRgb && l.compression != kRle8) return ReadError::kUnsupported;
            break;
        // Turns away a depth of 0 as well, which the pixel loop would divide by.
        default:
            return ReadError::kUnsupported;
    }
    if (l.top_down && rle) return ReadError::kUnsupported;  // not defined by the format
    const ReadError palette = ReadPalette(file, palette_at, data_offset, entry_size, colours_used, l);
    if (palette != ReadError::kNone) return palette;

    std::span<const std::uint8_t> data = file.subspan(data_offset);
    // An image size of 0 leaves the data running to the end of the file; for uncompressed data the
    // field is not used.
    if (rle && l.image_size != 0) {
        if (l.image_size > data.size()) return ReadError::kTruncated;
        data = data.first(l.image_size);
    }
    // Decoding goes into a local picture so that image keeps its old content when a decoder fails
    // halfway.
    palm::RgbImage decoded;
    if (!decoded.Create(static_cast<int>(l.width), static_cast<int>(l.height))) return ReadError::kTooLarge;
    Canvas canvas(decoded, l.top_down);
    const ReadError result = rle ? DecodeRunLength(data, l, canvas) : DecodeUncompressed(data, l, canvas);
    if (result != ReadError::kNone) return result;
    image = std::move(decoded);
    return ReadError::kNone;
}

}  // namespace picture
