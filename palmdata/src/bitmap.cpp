#include "palmdata/bitmap.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "palmdata/palette.h"

namespace palm {

namespace {

constexpr std::size_t kMinFamilyBytes = 17;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kHeaderSizeV3 = 24;
constexpr std::size_t kDirectInfoSize = 8;

std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Scan-line compression: for every 8 bytes of the row a flag byte, most
// significant bit first; a set bit means a new byte follows, a clear bit
// keeps the byte of the row above (which `row` still holds). Returns the
// bytes consumed, or -1 when the data ends inside the row.
std::ptrdiff_t DecodeScanLineRow(const std::uint8_t* in, std::size_t avail, std::uint8_t* row,
                                 std::size_t row_bytes) {
    std::size_t pos = 0;
    for (std::size_t group = 0; group < row_bytes; group += 8) {
        if (pos >= avail) return -1;
        const std::uint8_t flags = in[pos++];
        const std::size_t n = std::min<std::size_t>(8, row_bytes - group);
        for (std::size_t b = 0; b < n; ++b) {
            if (flags & (0x80u >> b)) {
                if (pos >= avail) return -1;
                row[group + b] = in[pos++];
            }
        }
    }
    return static_cast<std::ptrdiff_t>(pos);
}

// A run that did not fit into its row goes on in the next one.
struct RunCarry {
    std::size_t count = 0;
    std::uint8_t value = 0;
};

// Run-length compression: (count, value) pairs. Returns the bytes consumed,
// or -1 when the data ends before the row is full.
std::ptrdiff_t DecodeRunLengthRow(const std::uint8_t* in, std::size_t avail, std::uint8_t* row,
                                  std::size_t row_bytes, RunCarry& carry) {
    std::size_t filled = 0;
    if (carry.count > 0) {
        if (carry.count >= row_bytes) {
            std::memset(row, carry.value, row_bytes);
            carry.count -= row_bytes;
            return 0;
        }
        std::memset(row, carry.value, carry.count);
        filled = carry.count;
        carry.count = 0;
    }
    std::size_t pos = 0;
    while (filled < row_bytes) {
        if (avail - pos < 2) return -1;
        const std::size_t count = in[pos];
        const std::uint8_t value = in[pos + 1];
        pos += 2;
        const std::size_t n = std::min(count, row_bytes - filled);
        std::memset(row + filled, value, n);
        filled += n;
        if (count > n) {
            carry.count = count - n;
            carry.value = value;
        }
    }
    return static_cast<std::ptrdiff_t>(pos);
}

// The colour of each index of a bitmap of 8 or fewer bits per pixel: greys
// for 1, 2 and 4 bits (0 is white), the system palette for 8 bits; entries
// of the bitmap's own colour table replace them.
std::array<std::uint32_t, 256> IndexColors(int depth, const std::uint8_t* table, std::size_t table_entries) {
    std::array<std::uint32_t, 256> colors{};
    switch (depth) {
        case 1:
            colors[0] = 0xFFFFFF;
            break;
        case 2:
            for (std::uint32_t v = 0; v < 4; ++v) colors[v] = (255 - 85 * v) * 0x010101u;
            break;
        case 4:
            for (std::uint32_t v = 0; v < 16; ++v) colors[v] = (255 - 17 * v) * 0x010101u;
            break;
        case 8:
            colors = SystemPalette();
            break;
        default:
            break;
    }
    const std::size_t used = std::min<std::size_t>(table_entries, 256);
    for (std::size_t i = 0; i < used; ++i) {
        const std::uint8_t* e = table + 4 * i;  // index, red, green, blue
        colors[i] = (std::uint32_t{e[1]} << 16) | (std::uint32_t{e[2]} << 8) | e[3];
    }
    return colors;
}

void StoreColor(std::uint8_t* out, std::uint32_t color) {
    out[0] = static_cast<std::uint8_t>(color >> 16);
    out[1] = static_cast<std::uint8_t>(color >> 8);
    out[2] = static_cast<std::uint8_t>(color);
}

// One row of row bytes (at least as many as `width` pixels need) into
// `width` RGB pixels.
void ConvertRow(const std::uint8_t* s, int depth, int width, const std::array<std::uint32_t, 256>& colors,
                std::uint8_t* out) {
    switch (depth) {
        case 1:
            for (int i = 0; i < width; ++i) StoreColor(out + 3 * i, colors[(s[i / 8] >> (7 - i % 8)) & 1]);
            break;
        case 2:
            for (int i = 0; i < width; ++i)
                StoreColor(out + 3 * i, colors[(s[i / 4] >> (6 - 2 * (i % 4))) & 3]);
            break;
        case 4:
            for (int i = 0; i < width; ++i)
                StoreColor(out + 3 * i, colors[(i % 2 == 0 ? s[i / 2] >> 4 : s[i / 2]) & 15]);
            break;
        case 8:
            for (int i = 0; i < width; ++i) StoreColor(out + 3 * i, colors[s[i]]);
            break;
        case 16:
            for (int i = 0; i < width; ++i) {
                const std::uint32_t v = Be16(s + 2 * i);
                out[3 * i] = static_cast<std::uint8_t>((v >> 11) << 3);
                out[3 * i + 1] = static_cast<std::uint8_t>(((v >> 5) & 0x3F) << 2);
                out[3 * i + 2] = static_cast<std::uint8_t>((v & 0x1F) << 3);
            }
            break;
        default:
            break;  // other depths stay black
    }
}

std::uint32_t MaskDirectColor(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    return ((red & 0xF8) << 16) | ((green & 0xFC) << 8) | (blue & 0xF8);
}

}  // namespace

const char* BitmapStatusText(BitmapStatus status) {
    switch (status) {
        case BitmapStatus::kDecoded:
            return "decoded";
        case BitmapStatus::kClipped:
            return "decoded, clipped (data ends early)";
        case BitmapStatus::kTruncated:
            return "header cut off";
        case BitmapStatus::kEmpty:
            return "no width, height or depth";
        case BitmapStatus::kUnsupportedCompression:
            return "compression not supported";
        case BitmapStatus::kDirectColorOff:
            return "16-bit decoding off";
        case BitmapStatus::kRowTooShort:
            return "bytes per row too small for the width";
        case BitmapStatus::kNoRows:
            return "no complete row in the data";
        case BitmapStatus::kTooLarge:
            return "too large";
    }
    return "?";
}

std::optional<RgbImage> DecodePalmBitmap(const std::uint8_t*& data, std::size_t& remaining, int& depth,
                                         int& density, bool decode_16bit, PalmBitmapInfo* info_out) {
    PalmBitmapInfo info;
    depth = 0;
    density = 0;
    auto report = [&](std::optional<RgbImage> image) {
        if (info_out) *info_out = info;
        return image;
    };

    if (data == nullptr || remaining < kMinFamilyBytes) {
        remaining = 0;
        return report(std::nullopt);
    }
    const std::uint8_t* const end = data + remaining;

    // Families for high-density handhelds carry 16-byte dummy headers
    // (width and height 0) in front of bitmaps older handhelds must not see.
    const std::uint8_t* h = data;
    while (Be16(h) == 0 && Be16(h + 2) == 0 && end - h > 32) h += 16;
    info.offset = static_cast<std::size_t>(h - data);

    const std::size_t avail = static_cast<std::size_t>(end - h);
    info.version = h[9];
    const bool v3 = info.version == 3;
    const std::size_t header_size = v3 ? kHeaderSizeV3 : kHeaderSize;
    if (avail < header_size) {
        remaining = 0;
        return report(std::nullopt);
    }

    info.width = Be16(h);
    info.height = Be16(h + 2);
    info.row_bytes = Be16(h + 4);
    info.flags = Be16(h + 6);
    info.depth = h[8];
    if (info.version == 0 && info.depth == 0) info.depth = 1;
    const bool compressed = (info.flags & kBitmapCompressed) != 0;
    const int compression_type = h[13];
    if (compressed) info.compression = compression_type;
    std::size_t next;
    std::uint32_t transparent_value;
    if (v3) {
        info.density = Be16(h + 14);
        transparent_value = Be32(h + 16);
        next = Be32(h + 20);
    } else {
        transparent_value = h[12];
        next = std::size_t{4} * Be16(h + 10);
    }
    depth = info.depth;
    density = info.density;

    // The next bitmap starts at the next offset; this one's bytes end there
    // (or at the end of the family for the last one), so that the walk as a
    // whole never decodes more data than the family holds.
    const bool next_inside = next != 0 && next <= avail;
    const std::uint8_t* const region_end = next_inside ? h + next : end;
    if (next_inside) {
        data = h + next;
        remaining = static_cast<std::size_t>(end - data);
    } else {
        data = end;
        remaining = 0;
    }

    if (info.width == 0 || info.height == 0 || info.depth == 0) {
        info.status = BitmapStatus::kEmpty;
        return report(std::nullopt);
    }
    if (compressed && compression_type != kBitmapScanLine && compression_type != kBitmapRunLength) {
        info.status = BitmapStatus::kUnsupportedCompression;
        return report(std::nullopt);
    }
    if (!decode_16bit && info.depth >= 16) {
        info.status = BitmapStatus::kDirectColorOff;
        return report(std::nullopt);
    }

    info.status = BitmapStatus::kNoRows;
    const std::uint8_t* p = h + header_size;
    auto left = [&]() { return p <= region_end ? static_cast<std::size_t>(region_end - p) : 0; };
    if (header_size > static_cast<std::size_t>(region_end - h)) return report(std::nullopt);

    const std::uint8_t* table = nullptr;
    std::size_t table_entries = 0;
    if (info.flags & kBitmapHasColorTable) {
        if (left() < 2) return report(std::nullopt);
        table_entries = Be16(p);
        p += 2;
        // Each entry is index, red, green, blue; the rows follow the table.
        if (left() / 4 < table_entries) return report(std::nullopt);
        table = p;
        p += 4 * table_entries;
    }
    // Version 2 and older carry 8 bytes of direct-colour information; in
    // version 3 the header's transparent value takes its place.
    bool has_direct_info = false;
    std::uint32_t direct_transparent = 0;
    if ((info.flags & kBitmapDirectColor) && !v3) {
        if (left() < kDirectInfoSize) return report(std::nullopt);
        direct_transparent = MaskDirectColor(p[5], p[6], p[7]);
        has_direct_info = true;
        p += kDirectInfoSize;
    } else if ((info.flags & kBitmapDirectColor) && v3) {
        direct_transparent = MaskDirectColor((transparent_value >> 16) & 0xFF,
                                             (transparent_value >> 8) & 0xFF, transparent_value & 0xFF);
        has_direct_info = true;
    }
    if (compressed) {
        const std::size_t size_field = v3 ? 4 : 2;
        if (left() < size_field) return report(std::nullopt);
        p += size_field;
    }

    const std::size_t row_bytes = static_cast<std::size_t>(info.row_bytes);
    const std::size_t needed = (static_cast<std::size_t>(info.width) * info.depth + 7) / 8;
    if (row_bytes < needed) {
        info.status = BitmapStatus::kRowTooShort;
        return report(std::nullopt);
    }

    // The most rows the data can hold: whole rows when uncompressed, one
    // flag byte per 8 row bytes for scan lines, 255 bytes per pair for runs.
    const std::uint64_t data_bytes = left();
    std::uint64_t max_rows;
    if (!compressed)
        max_rows = data_bytes / row_bytes;
    else if (compression_type == kBitmapScanLine)
        max_rows = data_bytes / ((row_bytes + 7) / 8);
    else
        max_rows = (data_bytes / 2) * 255 / row_bytes;
    const int rows_cap = static_cast<int>(std::min<std::uint64_t>(info.height, max_rows));
    if (rows_cap == 0) return report(std::nullopt);
    if (static_cast<std::uint64_t>(info.width) * rows_cap > RgbImage::kMaxPixels) {
        info.status = BitmapStatus::kTooLarge;
        return report(std::nullopt);
    }

    RgbImage image;
    if (!image.Create(info.width, rows_cap)) {
        info.status = BitmapStatus::kTooLarge;
        return report(std::nullopt);
    }
    const auto colors = IndexColors(info.depth, table, table_entries);

    if (info.flags & kBitmapHasTransparency) {
        if (info.depth <= 8) {
            // The colour a pixel of the transparent index shows.
            image.SetTransparentColor(colors[transparent_value & 0xFF]);
        } else if (info.depth == 16) {
            image.SetTransparentColor(has_direct_info ? direct_transparent : 0);
        }
    } else if (info.depth < 8) {
        image.SetTransparentColor(0xFFFFFF);
    }

    std::vector<std::uint8_t> row_buffer(compressed ? row_bytes : 0, 0);
    RunCarry carry;
    int r = 0;
    for (; r < rows_cap; ++r) {
        const std::uint8_t* row;
        if (!compressed) {
            if (left() < row_bytes) break;
            row = p;
            p += row_bytes;
        } else {
            const std::ptrdiff_t n = compression_type == kBitmapScanLine
                                         ? DecodeScanLineRow(p, left(), row_buffer.data(), row_bytes)
                                         : DecodeRunLengthRow(p, left(), row_buffer.data(), row_bytes, carry);
            if (n < 0) break;
            p += n;
            row = row_buffer.data();
        }
        ConvertRow(row, info.depth, info.width, colors,
                   image.Data() + static_cast<std::size_t>(r) * info.width * 3);
    }
    if (r == 0) return report(std::nullopt);
    if (r < rows_cap) image.TruncateRows(r);
    info.rows = r;
    info.status = r < info.height ? BitmapStatus::kClipped : BitmapStatus::kDecoded;
    return report(std::move(image));
}

std::vector<DecodedBitmap> DecodePalmBitmapFamily(std::span<const std::uint8_t> family, bool decode_16bit) {
    std::vector<DecodedBitmap> out;
    const std::uint8_t* data = family.data();
    std::size_t remaining = family.size();
    while (remaining != 0) {
        const std::size_t at = static_cast<std::size_t>(data - family.data());
        DecodedBitmap bitmap;
        int depth = 0;
        int density = 0;
        bitmap.image = DecodePalmBitmap(data, remaining, depth, density, decode_16bit, &bitmap.info);
        bitmap.info.offset += at;
        out.push_back(std::move(bitmap));
    }
    return out;
}

}  // namespace palm
