/*
 * Lays a picture out as square tiles behind a big-endian header, packs and compresses the tiles,
 * and supplies the steps for reading them back. MakeHeader derives the whole tile grid from a mode
 * and a size, and TileAt turns a tile number into a rectangle of that grid. PackTile makes the
 * rectangle's bytes, which CompressTile shortens and ExpandTile restores. DecodeHeader accepts
 * only numbers that MakeHeader would produce itself, so writing and reading share one set of
 * rules. The functions keep no state between calls.
 */
#include "picture/viewer_format.h"

#include <modhost/module_support.h>
#include <palmdata/byte_io.h>
#include <palmdata/crc16.h>
#include <palmdata/rgb_image_quantise.h>

#include <algorithm>
#include <cstring>

namespace picture {
namespace {

// Each row holds colours, bits per pixel, pixels per byte and tile side. The sides give rows of
// whole bytes, and a full tile stays below 64 KiB: 504 x 504 pixels at 2 bits take 126 * 504 =
// 63504 bytes. The 512 entry stands for 16-bit direct colour, where a pixel fills two bytes
// although pixels per byte says 1.
constexpr std::array<ModeInfo, 5> kModes = {{
    {2, 1, 8, 704},
    {4, 2, 4, 504},
    {16, 4, 2, 352},
    {256, 8, 1, 240},
    {512, 16, 1, 160},
}};

constexpr std::uint8_t kPadValue = 255;  // pixels right of the picture, before packing
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint8_t kLiteralFlag = 0x80;
// A control byte stores the count minus one in its low seven bits, so 128 is the longest group it
// can express.
constexpr std::size_t kMaxGroup = 128;

// Rounds up; b must not be 0, and a + b - 1 must fit into 32 bits.
std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b) {
    return (a + b - 1) / b;
}

}  // namespace

std::optional<ModeInfo> ModeFor(std::uint32_t colours) {
    for (const ModeInfo& m : kModes)
        if (static_cast<std::uint32_t>(m.colours) == colours) return m;
    return std::nullopt;
}

// Rounds the width up until a row fills an even number of bytes at the mode's pixels per byte. A
// width of 33 at 8 pixels per byte needs 5 bytes, raised to 6, giving 48 pixels. A width already
// padded comes back unchanged, which DecodeHeader relies on when it feeds the stored width through
// MakeHeader.
int PaddedWidth(int width, const ModeInfo& mode) {
    const int ppb = mode.pixelsPerByte;
    int multiples = (width + ppb - 1) / ppb;
    if (multiples % 2 != 0) ++multiples;
    return multiples * ppb;
}

// Works out everything but totalSize, which keeps its initial value here. For 500 x 300 in 256
// colours the tile side is 240, so there are 3 tiles per row, 2 rows of tiles, 6 tiles in all, and
// 240 bytes per full tile row.
PictureHeader MakeHeader(const ModeInfo& mode, int width, int height, bool compress) {
    PictureHeader h;
    h.compression = compress ? 1 : 0;
    h.mode = static_cast<std::uint32_t>(mode.colours);
    h.tileSize = static_cast<std::uint32_t>(mode.tileSize);
    h.paddedWidth = static_cast<std::uint32_t>(PaddedWidth(width, mode));
    h.height = static_cast<std::uint32_t>(height);
    h.tilesPerRow = CeilDiv(h.paddedWidth, h.tileSize);
    h.tileCount = h.tilesPerRow * CeilDiv(h.height, h.tileSize);
    h.tileRowBytes = static_cast<std::uint32_t>(mode.bits * mode.tileSize / 8);
    h.pixelsPerByte = static_cast<std::uint32_t>(mode.pixelsPerByte);
    return h;
}

// Only mode 256 gets a palette, placed directly behind the header; in other modes the palette
// argument is ignored. Entries beyond kPaletteEntries are not written.
std::vector<std::uint8_t> EncodeHeader(const PictureHeader& h, std::span<const std::uint32_t> palette) {
    const bool with_palette = h.mode == 256;
    std::vector<std::uint8_t> out(kHeaderSize + (with_palette ? kPaletteSize : 0), 0);
    std::uint8_t* p = out.data();
    palm::PutU16BE(p + 0, h.headerSize);
    palm::PutU16BE(p + 2, h.compression);
    // This order is the stored layout and must match the order of reads in DecodeHeader.
    const std::uint32_t fields[] = {h.mode,        h.tileSize,     h.tilesPerRow,
                                    h.tileCount,   h.tileRowBytes, h.pixelsPerByte,
                                    h.paddedWidth, h.height,       h.totalSize};
    for (std::size_t i = 0; i < std::size(fields); ++i) palm::PutU32BE(p + 4 + 4 * i, fields[i]);
    if (with_palette) {
        for (std::size_t i = 0; i < kPaletteEntries; ++i) {
            // Unused entries are white, so the padding value 255 shows white
            // whenever the picture leaves that entry free.
            const std::uint32_t c = i < palette.size() ? palette[i] : kWhite;
            std::uint8_t* e = p + kHeaderSize + 4 * i;
            e[0] = static_cast<std::uint8_t>(i);
            e[1] = static_cast<std::uint8_t>(c >> 16);
            e[2] = static_cast<std::uint8_t>(c >> 8);
            e[3] = static_cast<std::uint8_t>(c);
        }
    }
    return out;
}

const char* HeaderErrorText(HeaderError error) {
    switch (error) {
        case HeaderError::kNone:
            return "no error";
        case HeaderError::kShort:
            return "the picture header is too short";
        case HeaderError::kBadMode:
            return "the picture header names an unknown colour mode";
        case HeaderError::kInconsistent:
            return "the picture header's fields do not agree with each other";
        case HeaderError::kTooLarge:
            return "the picture is larger than the module handles";
        case HeaderError::kNoPalette:
            return "the picture header has no complete palette";
    }
    // Reached only for a value outside the enumeration.
    return "unknown header error";
}

// Fills `out` as it goes, so its contents count only when kNone is returned. totalSize is read but
// not compared with anything; checking it against the data is left to the caller.
HeaderError DecodeHeader(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels, DecodedHeader& out) {
    palm::ByteReader r(bytes.data(), bytes.size());
    PictureHeader& h = out.header;
    h.headerSize = r.U16();
    h.compression = r.U16();
    h.mode = r.U32();
    h.tileSize = r.U32();
    h.tilesPerRow = r.U32();
    h.tileCount = r.U32();
    h.tileRowBytes = r.U32();
    h.pixelsPerByte = r.U32();
    h.paddedWidth = r.U32();
    h.height = r.U32();
    h.totalSize = r.U32();
    // One check after all reads covers a short input. The stored header size may be larger than
    // the 40 bytes read, but not smaller.
    if (!r.ok() || h.headerSize < r.position()) return HeaderError::kShort;
    const auto mode = ModeFor(h.mode);
    if (!mode) return HeaderError::kBadMode;
    out.mode = *mode;
    // The product is taken in 64 bits so it cannot wrap. The separate limits matter when one side
    // is 0: the product is then 0 however large the other side is, and both are cast to int below.
    if (static_cast<std::uint64_t>(h.paddedWidth) * h.height > max_pixels || h.paddedWidth > 0x7FFFFFFF ||
        h.height > 0x7FFFFFFF)
        return HeaderError::kTooLarge;
    // What this module writes for the same mode and size; anything else
    // would place tiles where the header's own numbers do not.
    const PictureHeader expected =
        MakeHeader(*mode, static_cast<int>(h.paddedWidth), static_cast<int>(h.height), h.compression != 0);
    // A zero side has to be refused by name, since MakeHeader would agree with it and yield a grid
    // without tiles.
    if (h.paddedWidth == 0 || h.height == 0 || expected.paddedWidth != h.paddedWidth ||
        expected.tileSize != h.tileSize || expected.tilesPerRow != h.tilesPerRow ||
        expected.tileCount != h.tileCount || expected.pixelsPerByte != h.pixelsPerByte ||
        expected.tileRowBytes != h.tileRowBytes)
        return HeaderError::kInconsistent;
    if (h.mode == 256) {
        if (bytes.size() < h.headerSize || bytes.size() - h.headerSize < kPaletteSize)
            return HeaderError::kNoPalette;
        // The palette is found through the stored header size, so a longer header still works.
        // Entries are taken by position; their index byte is not looked at.
        const std::uint8_t* e = bytes.data() + h.headerSize;
        for (std::size_t i = 0; i < kPaletteEntries; ++i, e += 4)
            out.palette[i] = (std::uint32_t{e[1]} << 16) | (std::uint32_t{e[2]} << 8) | e[3];
    }
    return HeaderError::kNone;
}

// Tiles are numbered row by row from the top left. In the 500 x 300 example with side 240, tile 5
// is column 2, row 1, at x 480 and y 240, and measures 20 x 60. The index is not checked against
// tileCount.
TileRect TileAt(const PictureHeader& h, std::uint32_t index) {
    TileRect t;
    if (h.tilesPerRow == 0 || h.tileSize == 0) return t;
    const std::uint32_t col = index % h.tilesPerRow, row = index / h.tilesPerRow;
    t.x = static_cast<int>(col * h.tileSize);
    t.y = static_cast<int>(row * h.tileSize);
    // A remainder of 0 means the last column or row is a full tile, not an empty one.
    const std::uint32_t w_rest = h.paddedWidth % h.tileSize, h_rest = h.height % h.tileSize;
    t.width = static_cast<int>(col + 1 == h.tilesPerRow && w_rest != 0 ? w_rest : h.tileSize);
    t.height =
        static_cast<int>(row + 1 == CeilDiv(h.height, h.tileSize) && h_rest != 0 ? h_rest : h.tileSize);
    return t;
}

// The width must fill whole bytes, as it does for TileAt's rectangles, because the division drops
// any rest.
std::size_t PackedTileSize(const ModeInfo& mode, int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(mode.bits) / 8 *
           static_cast<std::size_t>(height);
}

// The scale is inverted: 0 is white and the highest value black. With 4 colours, grey 100 gives 3
// - 1 = 2. The default branch computes 4-bit values and is meant for 16 colours only.
std::uint8_t GreyValue(const ModeInfo& mode, std::uint8_t grey) {
    switch (mode.colours) {
        case 2:
            return grey < 128 ? 1 : 0;
        case 4:
            return static_cast<std::uint8_t>(3 - (grey >> 6));
        default:
            return static_cast<std::uint8_t>(15 - (grey >> 4));
    }
}

// Spreads the values evenly over 0 to 255, so value 2 of 4 colours becomes 255 - 170 = 85. Values
// above the top are treated as the top, black.
std::uint8_t GreyOfValue(const ModeInfo& mode, unsigned value) {
    const unsigned top = static_cast<unsigned>(mode.colours) - 1;
    value = std::min(value, top);
    return static_cast<std::uint8_t>(255 - value * 255 / top);
}

std::uint16_t Rgb565(std::uint32_t c) {
    const unsigned r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// The low bits dropped by Rgb565 come back as zeros, so white returns as 0xF8FCF8 rather than
// 0xFFFFFF.
std::uint32_t ColourOf565(std::uint16_t v) {
    const std::uint32_t r = ((v >> 11) & 0x1F) * 8u, g = ((v >> 5) & 0x3F) * 4u, b = (v & 0x1F) * 8u;
    return (r << 16) | (g << 8) | b;
}

// The rectangle may reach past the picture's right edge but not below its last row, since only the
// width is checked. `indexes` is read in 256-colour mode alone and must then hold one byte per
// picture pixel, in rows of the unpadded width.
std::vector<std::uint8_t> PackTile(const palm::RgbImage& picture, std::span<const std::uint8_t> indexes,
                                   const ModeInfo& mode, const TileRect& rect) {
    std::vector<std::uint8_t> out(PackedTileSize(mode, rect.width, rect.height), 0);
    const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * mode.bits / 8;
    if (mode.colours == 256) {
        // The recorded indexes row by row, the padding value beyond the picture.
        const int inside = std::clamp(picture.Width() - rect.x, 0, rect.width);
        for (int y = 0; y < rect.height; ++y) {
            std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * row_bytes;
            const std::size_t from = static_cast<std::size_t>(rect.y + y) * picture.Width() + rect.x;
            std::memcpy(row, indexes.data() + from, static_cast<std::size_t>(inside));
            std::memset(row + inside, kPadValue, row_bytes - static_cast<std::size_t>(inside));
        }
        return out;
    }
    for (int y = 0; y < rect.height; ++y) {
        std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * row_bytes;
        const int py = rect.y + y;
        for (int x = 0; x < rect.width; ++x) {
            const int px = rect.x + x;
            const bool inside = px < picture.Width();
            if (mode.colours == 512) {
                palm::PutU16BE(row + 2 * x, Rgb565(inside ? picture.GetPixel(px, py) : kWhite));
                continue;
            }
            std::uint8_t value = kPadValue;
            if (inside) {
                value = mode.colours == 256 ? indexes[static_cast<std::size_t>(py) * picture.Width() +
                                                      static_cast<std::size_t>(px)]
                                            : palm::GreyLevel(picture.GetPixel(px, py));
            }
            if (mode.colours == 256) {
                row[x] = value;
                continue;
            }
            // Outside the picture the value is still kPadValue, 255, which GreyValue maps to 0,
            // white.
            const std::uint8_t v = GreyValue(mode, value);
            const int per = mode.pixelsPerByte;
            // At 2 bits, pixel 5 is the second of byte 1, so the shift is 8 - 2 * 2 = 4. The bits
            // are or-ed in, which needs the buffer to start out zeroed.
            const int shift = 8 - mode.bits * (x % per + 1);  // first pixel in the top bits
            row[x / per] |= static_cast<std::uint8_t>(v << shift);
        }
    }
    return out;
}

// Writes groups led by a control byte: below 0x80 the next byte is repeated control + 1 times,
// from 0x80 on that many literals follow. Thus 7 7 7 5 6 becomes 02 07 81 05 06. Empty input gives
// empty output.
std::vector<std::uint8_t> CompressTile(std::span<const std::uint8_t> data) {
    // At worst one control byte per 128 literals.
    std::vector<std::uint8_t> out(data.size() + data.size() / kMaxGroup + 1);
    std::uint8_t* o = out.data();
    const std::uint8_t* p = data.data();
    const std::size_t n = data.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t run = 1;
        while (i + run < n && run < kMaxGroup && p[i + run] == p[i]) ++run;
        if (run >= 2) {
            *o++ = static_cast<std::uint8_t>(run - 1);
            *o++ = p[i];
            i += run;
            continue;
        }
        // Literals up to the next run of three: a pair inside costs the same
        // as a run but would open a new group after it.
        std::size_t end = i + 1;
        // Bitwise and: one well-predicted branch per byte instead of three.
        while (end + 2 < n && !((p[end] == p[end + 1]) & (p[end] == p[end + 2]))) ++end;
        // Fewer than three bytes are left to compare, so no run of three can start there and the
        // tail joins the literals.
        if (end + 2 >= n) end = n;
        // A literal stretch may exceed one group; 300 bytes go out as 128, 128 and 44.
        while (i < end) {
            const std::size_t count = std::min(end - i, kMaxGroup);
            *o++ = static_cast<std::uint8_t>(kLiteralFlag | (count - 1));
            std::memcpy(o, p + i, count);
            o += count;
            i += count;
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

// Undoes CompressTile and returns false for damaged data, leaving in `out` whatever was expanded
// up to that point. Success does not mean that `limit` was reached, so a caller needing an exact
// size must compare it.
bool ExpandTile(std::span<const std::uint8_t> data, std::size_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t c = data[i++];
        const std::size_t n = static_cast<std::size_t>(c & 0x7F) + 1;
        // Tested before anything is appended, so the output never grows beyond the limit.
        if (out.size() + n > limit) return false;
        if (c & kLiteralFlag) {
            // A literal group cut short still delivers the bytes that are there.
            if (data.size() - i < n) {
                out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
                return false;
            }
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                       data.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n;
        } else {
            if (i >= data.size()) return false;
            out.insert(out.end(), n, data[i++]);
        }
    }
    return true;
}

std::string PictureName(const std::string& path) {
    std::string name = path.substr(modhost::NameStart(path));
    const std::size_t dot = name.rfind('.');
    // The extension goes before the length is cut, so it uses up none of the allowed length. A
    // name such as ".png" ends up empty.
    if (dot != std::string::npos) name.resize(dot);
    if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
    return name;
}

// Builds the creator from a checksum of the name, so equal names get equal creators, though
// different names can collide. The 16 bits split into 5, 5 and 6: a checksum of 0x1205 gives 2, 8
// and 5, hence "PCIF".
palm::FourCharCode PictureCreator(const std::string& name) {
    const std::uint16_t c = palm::Crc16(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    auto letter = [](unsigned v) -> std::uint8_t {
        return static_cast<std::uint8_t>(v < 26 ? 'A' + v : 'a' + (v - 26));
    };
    // 26-53 run on past "z" to 0x7B and 0x7C; 54-63 are digits.
    auto mixed = [](unsigned v) -> std::uint8_t {
        if (v < 26) return static_cast<std::uint8_t>('A' + v);
        if (v < 54) return static_cast<std::uint8_t>(0x61 + (v - 26));
        return static_cast<std::uint8_t>('0' + (v - 54));
    };
    const std::uint8_t b[4] = {'P', letter((c >> 11) & 0x1F), letter((c >> 6) & 0x1F), mixed(c & 0x3F)};
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

}  // namespace picture
