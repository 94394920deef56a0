#pragma once
// Palm bitmaps: the handheld's picture format, used for application icons.
// A bitmap family is a chain of bitmaps of different depths, one after the
// other; each header says where the next one starts. The decoder turns each
// bitmap into an RgbImage. It never reads outside the bytes it is given and
// never allocates more than those bytes can describe.
//
// Header, big-endian:
//   0  width          2  height        4  bytes per row
//   6  flags: 0x8000 compressed, 0x4000 colour table, 0x2000 transparency,
//      0x0400 direct colour
//   8  bits per pixel (version 0: 0 means 1)       9  version
//   versions 0-2 (16 bytes): 10 next offset in 4-byte units, 12 transparent
//      index, 13 compression type, 14 reserved
//   version 3 (24 bytes): 10 header size, 13 compression type, 14 density,
//      16 transparent value (low byte: index), 20 next offset in bytes
// Then: colour table (2-byte count, 4 bytes per entry: index, r, g, b) when
// flagged; 8 bytes of direct-colour information (bit counts, reserved,
// transparent index, r, g, b) in versions 0-2 when flagged; the compressed
// size (2 bytes, version 3: 4) when compressed; the rows. A 16-byte header
// of width and height 0 is a dummy that hides what follows from old
// handhelds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "palmdata/rgb_image.h"

namespace palm {

// Header flags.
inline constexpr std::uint16_t kBitmapCompressed = 0x8000;
inline constexpr std::uint16_t kBitmapHasColorTable = 0x4000;
inline constexpr std::uint16_t kBitmapHasTransparency = 0x2000;
inline constexpr std::uint16_t kBitmapDirectColor = 0x0400;

// Compression types (header byte 13, read only when flagged compressed).
inline constexpr int kBitmapScanLine = 0;
inline constexpr int kBitmapRunLength = 1;
inline constexpr int kBitmapPackBits = 2;  // not decoded

// What became of one bitmap of a family.
enum class BitmapStatus {
    kDecoded,                 // an image with every row
    kClipped,                 // an image, but the data ended before the last row
    kTruncated,               // the header does not fit into the family
    kEmpty,                   // width, height or depth is 0
    kUnsupportedCompression,  // compressed with a type other than 0 or 1
    kDirectColorOff,          // 16 or more bits per pixel with 16-bit decoding off
    kRowTooShort,             // bytes per row smaller than the width needs
    kNoRows,                  // not one complete row in the data
    kTooLarge,                // more pixels than RgbImage accepts
};

// Short English text for a status ("decoded", "unsupported compression"...).
const char* BitmapStatusText(BitmapStatus status);

// The header fields of one bitmap as the decoder read them.
struct PalmBitmapInfo {
    // Where the header starts: DecodePalmBitmap counts from the position it
    // was given (dummy headers skipped), DecodePalmBitmapFamily from the
    // start of the family.
    std::size_t offset = 0;
    int version = 0;
    int width = 0;
    int height = 0;
    int row_bytes = 0;
    std::uint16_t flags = 0;
    int depth = 0;         // bits per pixel (a version 0 bitmap with 0 has 1)
    int compression = -1;  // -1 when not compressed, else the type byte
    int density = 0;       // version 3 only, else 0
    int rows = 0;          // rows in the image (fewer than height when clipped)
    BitmapStatus status = BitmapStatus::kTruncated;
};

// Decodes the bitmap at `data` of a family with `remaining` bytes left from
// there, then advances `data` to the next bitmap and lowers `remaining`
// accordingly; `remaining` becomes 0 after the last bitmap, or when the
// next offset points past the family. Call it while `remaining` is not 0.
// `depth` receives the bitmap's bits per pixel and `density` its density
// (version 3) or 0. Returns the image, or none for a bitmap that cannot be
// decoded (the walk still goes on). With `decode_16bit` off, bitmaps of 16
// or more bits per pixel yield none. `info`, when given, receives the
// header fields and the outcome.
std::optional<RgbImage> DecodePalmBitmap(const std::uint8_t*& data, std::size_t& remaining, int& depth,
                                         int& density, bool decode_16bit, PalmBitmapInfo* info = nullptr);

struct DecodedBitmap {
    PalmBitmapInfo info;
    std::optional<RgbImage> image;
};

// Walks a whole family with DecodePalmBitmap; one entry per bitmap header
// visited, in family order.
std::vector<DecodedBitmap> DecodePalmBitmapFamily(std::span<const std::uint8_t> family, bool decode_16bit);

}  // namespace palm
