// A picture viewer database back to a picture.

#include <palmdata/palm_db_file.h>
#include <platform/utf8_path.h>

#include <cstring>
#include <system_error>

#include "picture/convert.h"
#include "picture/readers.h"
#include "picture/viewer_format.h"

namespace picture {
namespace {

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Unpacks one tile's bytes (as many as there are) into the picture.
void DrawTile(const DecodedHeader& d, const TileRect& rect, std::span<const std::uint8_t> bytes,
              palm::RgbImage& image) {
    const ModeInfo& mode = d.mode;
    // Rows lie back to back without padding: a rectangle 160 pixels wide at 4 bits takes 160 * 4 /
    // 8 = 80 bytes a row.
    const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * mode.bits / 8;
    for (int y = 0; y < rect.height; ++y) {
        const std::size_t row_at = static_cast<std::size_t>(y) * row_bytes;
        for (int x = 0; x < rect.width; ++x) {
            std::uint32_t colour;
            if (mode.colours == 512) {
                const std::size_t at = row_at + 2 * static_cast<std::size_t>(x);
                // Data that ends early stops the drawing here, and the remaining pixels keep what
                // the caller put there.
                if (at + 2 > bytes.size()) return;
                // The 16-bit value is stored high byte first.
                colour = ColourOf565(static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]));
            } else {
                const std::size_t at = row_at + static_cast<std::size_t>(x / mode.pixelsPerByte);
                if (at >= bytes.size()) return;
                if (mode.colours == 256) {
                    colour = d.palette[bytes[at]];
                } else {
                    // The leftmost pixel sits in the highest bits. With 4 bits and two pixels per
                    // byte, x = 0 gives a shift of 8 - 4 * 1 = 4 and x = 1 gives 0.
                    const int shift = 8 - mode.bits * (x % mode.pixelsPerByte + 1);
                    const unsigned value = (bytes[at] >> shift) & ((1u << mode.bits) - 1);
                    // The multiplication copies the grey level into all three channels: 0xAA
                    // becomes 0xAAAAAA.
                    colour = GreyOfValue(mode, value) * 0x010101u;
                }
            }
            image.SetPixel(rect.x + x, rect.y + y, colour);
        }
    }
}

}  // namespace

// Works in two passes, because a tile can be neither placed nor unpacked before the header is
// known, wherever the header stands in the database. The caller's image is assigned only on
// success.
bool PictureFromDatabase(const palm::PalmDbFile& db, palm::RgbImage& image, std::string* error,
                         std::uint64_t maxPixels) {
    const int count = static_cast<int>(db.HeaderEntryCount());
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    palm::FourCharCode type = 0;
    std::uint16_t id = 0;
    DecodedHeader d;
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        // A resource that cannot be read is passed over. The first readable header decides: if it
        // does not decode, no later one is tried.
        if (db.GetResource(i, &data, &size, &type, &id) != 0 || type != kHeaderType) continue;
        const HeaderError e = DecodeHeader({data, size}, maxPixels, d);
        if (e != HeaderError::kNone) {
            SetError(error, HeaderErrorText(e));
            return false;
        }
        found = true;
    }
    if (!found) {
        SetError(error, "the database has no picture header (HEAD)");
        return false;
    }
    palm::RgbImage out;
    // The image takes the padded width, so padding columns are part of the result.
    if (!out.Create(static_cast<int>(d.header.paddedWidth), static_cast<int>(d.header.height))) {
        SetError(error, HeaderErrorText(HeaderError::kTooLarge));
        return false;
    }
    std::memset(out.Data(), 0xFF, out.DataSize());  // missing tiles stay white
    std::vector<std::uint8_t> expanded;
    for (int i = 0; i < count; ++i) {
        if (db.GetResource(i, &data, &size, &type, &id) != 0 || type != kTileType) continue;
        // The resource id is the tile's index, so an id at or above the tile count has no place in
        // the picture.
        if (id >= d.header.tileCount) continue;
        const TileRect rect = TileAt(d.header, id);
        std::span<const std::uint8_t> bytes(data, size);
        // A tile that compression did not make smaller is stored as it is.
        if (d.header.compression == 1 && size < PackedTileSize(d.mode, rect.width, rect.height)) {
            ExpandTile(bytes, kMaxTileBytes, expanded);  // a damaged tile gives what it holds
            // This is a view into expanded, which the next compressed tile overwrites, so the tile
            // must be drawn within this pass.
            bytes = expanded;
        }
        DrawTile(d, rect, bytes, out);
    }
    image = std::move(out);
    return true;
}

// Type 0 skips the early check and leaves the decision to the database itself. The creator must
// equal the one derived from the database's name, which is how Import sets it.
int TestExport(const std::string& path, std::uint32_t type) {
    if (type != 0 && type != palm::kTypeApplication) return 0;
    palm::PalmDbFile db;
    if (db.Open(path) != 1) return 0;
    palm::DbInfo info;
    db.GetDbInfo(&info, nullptr);
    return info.type == palm::kTypeApplication && info.IsResource() &&
                   info.creator == PictureCreator(info.Name())
               ? 1
               : 0;
}

// Returns 1 on success, kWriteFailed when the picture cannot be written and 0 for earlier
// failures. The output path is filled in only on success.
int Export(const std::string& path, const Options& options, std::string& output, std::string* error) {
    output.clear();
    const std::string out_path = ExportOutputPath(path, options);
    // The output path differs from the input only by its extension, so a database already named
    // like a picture would be overwritten.
    if (platform::SameExistingFile(path, out_path)) {
        SetError(error, "the picture would replace the database " + path);
        return 0;
    }
    palm::PalmDbFile db;
    if (db.Open(path) != 1) {
        SetError(error, std::string(palm::PalmDbErrorText(db.LastError())) + ": " + path);
        return 0;
    }
    palm::RgbImage image;
    if (!PictureFromDatabase(db, image, error, kMaxPicturePixels)) return 0;
    // The pixels are already in image, so the database is no longer needed while writing.
    db.Close();
    const int written = options.exportFormat == ExportFormat::kPng
                            ? image.WritePng(platform::PathFromUtf8(out_path))
                            : WriteJpeg(image, platform::PathFromUtf8(out_path));
    if (written != 1) {
        SetError(error, "cannot write " + out_path);
        return kWriteFailed;
    }
    output = out_path;
    return 1;
}

}  // namespace picture
