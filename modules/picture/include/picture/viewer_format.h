#pragma once
// The picture resources of a picture viewer database: the colour modes,
// the header (HEAD 0), the tiles (BITM 0..n-1) with their run-length
// scheme, and the picture's database name and creator. Byte tables in
// modules/picture/README.md.

#include <palmdata/palm_types.h>
#include <palmdata/rgb_image.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace picture {

inline constexpr palm::FourCharCode kHeaderType = palm::FourChar("HEAD");
inline constexpr palm::FourCharCode kTileType = palm::FourChar("BITM");
inline constexpr palm::FourCharCode kPreviewType = palm::FourChar("Tbmp");
inline constexpr palm::FourCharCode kNameType = palm::FourChar("tAIN");
inline constexpr std::uint16_t kHeaderId = 0;
inline constexpr std::uint16_t kPreviewId = 5000;
inline constexpr std::uint16_t kNameId = 1000;
inline constexpr std::uint16_t kIconId = 1000;

inline constexpr std::size_t kHeaderSize = 48;
inline constexpr std::size_t kPaletteEntries = 256;
inline constexpr std::size_t kPaletteSize = kPaletteEntries * 4;  // index, red, green, blue
inline constexpr int kPreviewSide = 160;
// Expanded tiles never exceed this (a full tile stays below 64000 bytes).
inline constexpr std::size_t kMaxTileBytes = 65536;
inline constexpr std::size_t kMaxNameLength = 31;

// A mode is named by its number of colours.
struct ModeInfo {
    int colours;        // 2, 4, 16, 256, 512
    int bits;           // bits per pixel
    int pixelsPerByte;  // the width multiple (1 for 8 and 16 bits)
    int tileSize;       // T: a tile holds at most T x T pixels
};
// The mode of `colours`, or none for an unknown number.
std::optional<ModeInfo> ModeFor(std::uint32_t colours);

// The width rounded up to the mode's width multiple, one more multiple when
// the number of multiples is odd (rows of an even number of bytes).
int PaddedWidth(int width, const ModeInfo& mode);

// The fields of HEAD 0 (32-bit values big-endian after the 16-bit size and
// compression).
struct PictureHeader {
    std::uint16_t headerSize = kHeaderSize;
    std::uint16_t compression = 0;  // 1: tiles may be run-length compressed
    std::uint32_t mode = 0;         // number of colours
    std::uint32_t tileSize = 0;
    std::uint32_t tilesPerRow = 0;
    std::uint32_t tileCount = 0;
    std::uint32_t tileRowBytes = 0;  // bytes per full tile row
    std::uint32_t pixelsPerByte = 0;
    std::uint32_t paddedWidth = 0;
    std::uint32_t height = 0;
    std::uint32_t totalSize = 0;  // all tile resources as stored
};
// The header of a picture of width x height in `mode`.
PictureHeader MakeHeader(const ModeInfo& mode, int width, int height, bool compress);
// The 48 bytes (and the palette of mode 256, 256 entries of index, red,
// green, blue; missing entries white).
std::vector<std::uint8_t> EncodeHeader(const PictureHeader& header, std::span<const std::uint32_t> palette);
// Offset of the total-size field, rewritten once the tiles are stored.
inline constexpr std::size_t kTotalSizeOffset = 36;

// Why a header is refused.
enum class HeaderError { kNone, kShort, kBadMode, kInconsistent, kTooLarge, kNoPalette };
const char* HeaderErrorText(HeaderError error);

// A header read back, checked against its own mode: every field the export
// relies on must agree with what MakeHeader gives for that mode and size,
// and the size must stay within `max_pixels`.
struct DecodedHeader {
    PictureHeader header;
    ModeInfo mode{};
    std::array<std::uint32_t, kPaletteEntries> palette{};  // mode 256
};
HeaderError DecodeHeader(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels, DecodedHeader& out);

// Place and size of tile `index`.
struct TileRect {
    int x = 0, y = 0, width = 0, height = 0;
};
TileRect TileAt(const PictureHeader& header, std::uint32_t index);
// Bytes of a tile of width x height packed in `mode`.
std::size_t PackedTileSize(const ModeInfo& mode, int width, int height);

// The stored value of a pixel in a grey mode (2, 4, 16) from its grey level.
std::uint8_t GreyValue(const ModeInfo& mode, std::uint8_t grey);
// The grey a stored value of a grey mode shows: a ramp from black (the
// largest value) to white (0).
std::uint8_t GreyOfValue(const ModeInfo& mode, unsigned value);
// A colour as the big-endian 16-bit value of mode 512, and back.
std::uint16_t Rgb565(std::uint32_t color);
std::uint32_t ColourOf565(std::uint16_t value);

// Packs the tile `rect` of the picture. Grey modes take each pixel's grey
// level, mode 256 the index `indexes` records for it, mode 512 its colour.
// Pixels right of the picture's width are white (mode 512) or the value
// 255 before packing.
std::vector<std::uint8_t> PackTile(const palm::RgbImage& picture, std::span<const std::uint8_t> indexes,
                                   const ModeInfo& mode, const TileRect& rect);

// The tile run-length scheme: control c with the high bit set, then
// (c & 0x7F) + 1 literal bytes; otherwise one byte repeated c + 1 times.
std::vector<std::uint8_t> CompressTile(std::span<const std::uint8_t> data);
// Expands at most `limit` bytes; false when a group is cut off by the end of
// the data or would run past the limit (what fits is kept in `out`).
bool ExpandTile(std::span<const std::uint8_t> data, std::size_t limit, std::vector<std::uint8_t>& out);

// The picture's database name: the file name without its folder and its
// last extension, cut to 31 characters.
std::string PictureName(const std::string& path);
// The creator of a picture named `name`: "P" and three characters from the
// name's CRC-16.
palm::FourCharCode PictureCreator(const std::string& name);

}  // namespace picture
