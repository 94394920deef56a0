// A picture to a picture viewer database.

#include <palmdata/byte_io.h>
#include <palmdata/palm_db_file.h>
#include <palmdata/rgb_image_quantise.h>
#include <platform/atomic_file.h>
#include <platform/utf8_path.h>

#include <algorithm>
#include <system_error>

#include "picture/convert.h"
#include "picture/readers.h"
#include "picture/viewer_format.h"

namespace picture {
namespace {

constexpr std::size_t kMaxIconFamilySize = 4096;  // larger families are kept as they are
constexpr std::size_t kBitmapHeaderSize = 16;
constexpr std::size_t kBitmapV3HeaderSizeOffset = 10;
constexpr int kSmallIconWidth = 32, kSmallIconHeight = 22;
constexpr int kLargeIconWidth = 64, kLargeIconHeight = 44;
constexpr int kGreyIconColours = 16;
constexpr std::uint16_t kPreviewColorTableFlag = 0x4000;
constexpr int kMaxModeColours = 512;

// The pictures drawn into the viewer's icons.
struct Thumbnails {
    // Stays false when either size could not be made, and RedrawIcons then leaves the icon family
    // as it is.
    bool made = false;
    std::vector<std::uint8_t> large;  // 64 x 44, system palette indexes
    std::vector<std::uint8_t> small;  // 32 x 22, system palette indexes
    palm::RgbImage grey;              // 32 x 22, 16 greys
};

// The result is exactly w by h, with at most 256 colours left for the palette mapping. The preview
// itself is not changed.
bool MakeThumbnail(const palm::RgbImage& preview, int w, int h, palm::RgbImage& out) {
    if (preview.ScaleToFit(w, h, out) != 0 || !palm::PadTo(out, w, h)) return false;
    if (palm::CountColours(out, 256) > 256) palm::MedianCut(out, 256);
    return true;
}

// Failure here does not stop an import: the caller gets an object with made still false.
Thumbnails MakeThumbnails(const palm::RgbImage& preview) {
    Thumbnails t;
    palm::RgbImage large, small;
    if (!MakeThumbnail(preview, kLargeIconWidth, kLargeIconHeight, large) ||
        !MakeThumbnail(preview, kSmallIconWidth, kSmallIconHeight, small))
        return t;
    t.large = palm::MapToSystemPalette(large);
    // A colour copy for now; ToGrey below turns it grey.
    t.grey = small;
    t.small = palm::MapToSystemPalette(small);
    palm::ToGrey(t.grey);
    if (palm::CountColours(t.grey, kGreyIconColours) > kGreyIconColours)
        palm::MedianCut(t.grey, kGreyIconColours);
    t.made = true;
    return t;
}

// Redraws the 4-bit and 8-bit 32 x 22 icons and the 8-bit 64 x 44 icon of
// the viewer's icon family; other bitmaps, and any that would not fit, stay.
void RedrawIcons(std::vector<std::uint8_t>& family, const Thumbnails& t) {
    if (!t.made || family.size() >= kMaxIconFamilySize) return;
    std::size_t at = 0;
    // The offset never passes the end of the family, since each step forward was checked against
    // the bytes left. The unsigned subtraction therefore cannot wrap.
    while (family.size() - at >= kBitmapHeaderSize) {
        std::uint8_t* h = family.data() + at;
        const int width = palm::GetU16BE(h), height = palm::GetU16BE(h + 2);
        const std::size_t row_bytes = palm::GetU16BE(h + 4);
        const int bits = h[8], version = h[9];
        if (width == 0 && height == 0) {  // a dummy that hides what follows from old handhelds
            // A dummy has no rows, so only its header is skipped, and the walk goes on without
            // looking at its next offset.
            at += kBitmapHeaderSize;
            continue;
        }
        // From version 3 on, the header states its own length; before that it is a fixed 16 bytes.
        const std::size_t header = version >= 3 ? h[kBitmapV3HeaderSizeOffset] : kBitmapHeaderSize;
        const std::uint32_t next = version >= 3 ? palm::GetU32BE(h + 20) : palm::GetU16BE(h + 10);
        const std::size_t data_size = row_bytes * static_cast<std::size_t>(height);
        // The header is checked before the rows, because the second subtraction would wrap if the
        // header were longer than what is left.
        if (header < kBitmapHeaderSize || family.size() - at < header ||
            family.size() - at - header < data_size)
            break;
        std::uint8_t* rows = h + header;
        // Size and depth must match exactly, but rows may be longer than needed: 32 pixels at 4
        // bits need 16 bytes, and a longer row passes too.
        auto fits = [&](int w, int hh, int b) {
            return width == w && height == hh && bits == b &&
                   row_bytes * 8 >= static_cast<std::size_t>(w * b);
        };
        if (fits(kSmallIconWidth, kSmallIconHeight, 4)) {
            // The pixels are ORed in below, two to a byte, so the old icon has to be cleared
            // first.
            std::fill(rows, rows + data_size, 0);
            const ModeInfo grey16 = *ModeFor(16);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t v = GreyValue(grey16, palm::GreyLevel(t.grey.GetPixel(x, y)));
                    // Even columns go to the high half of the byte: values 0xA and 0x3 at x = 0
                    // and x = 1 make 0xA3.
                    rows[y * row_bytes + x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? v << 4 : v);
                }
        } else if (fits(kSmallIconWidth, kSmallIconHeight, 8)) {
            // Only the 32 pixel bytes of each row are replaced; any padding after them stays.
            for (int y = 0; y < height; ++y)
                std::copy_n(t.small.begin() + y * width, width, rows + y * row_bytes);
        } else if (fits(kLargeIconWidth, kLargeIconHeight, 8) && version >= 3) {
            for (int y = 0; y < height; ++y)
                std::copy_n(t.large.begin() + y * width, width, rows + y * row_bytes);
        }
        // Zero marks the last bitmap. Otherwise the walk steps over the header and rows just
        // measured, and the offset's value is not used.
        if (next == 0) break;
        at += header + data_size;
    }
}

// Two colours that are not grey: the darker black, the lighter white, so
// that a one-bit picture keeps them apart whatever their grey levels.
void TwoColoursToBlackAndWhite(palm::RgbImage& image) {
    const palm::IndexedImage indexed = palm::BuildPalette(image);
    // With one colour, or more than two, there is no pair to keep apart, so plain grey is enough.
    if (indexed.palette.size() != 2) {
        palm::ToGrey(image);
        return;
    }
    // On equal grey levels the first entry counts as the darker, so the two colours still end up
    // as one black and one white.
    const bool first_darker = palm::GreyLevel(indexed.palette[0]) <= palm::GreyLevel(indexed.palette[1]);
    std::uint8_t* p = image.Data();
    for (std::size_t i = 0; i < indexed.indexes.size(); ++i) {
        // If entry 1 is the darker, first_darker is false, and index 1 gives false == false, which
        // is dark.
        const bool dark = (indexed.indexes[i] == 0) == first_darker;
        p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = dark ? 0 : 255;
    }
}

// Chooses the mode from the picture's colours and reduces the picture to it.
int ChooseMode(palm::RgbImage& picture, int mode) {
    // Every comparison below is with at most 512 colours.
    const int colours = palm::CountColours(picture, kMaxModeColours);
    const bool coloured = palm::IsColoured(picture);
    // Only a 256-colour mode with a coloured picture, or with more than 256 colours, goes to the
    // last branch. A grey picture of 10 colours in mode 256 comes in here and drops to mode 16. In
    // mode 512, a picture with 512 colours or more passes through unchanged.
    if ((!coloured && colours <= 256) || mode != 256) {
        if (mode < colours && mode < 256) {
            // Turning to grey can already merge enough colours, so they are counted again before
            // any cut.
            palm::ToGrey(picture);
            if (palm::CountColours(picture, mode) > mode) palm::MedianCut(picture, mode);
        } else if (colours < mode) {
            if (colours <= 2)
                mode = 2;
            else if (colours <= 4 && !coloured)
                mode = 4;
            else if (colours <= 16 && !coloured)
                mode = 16;
            else
                mode = 256;
            // 257 to 511 colours with 16-bit colour allowed: a palette holds
            // 256, so the picture is cut to those rather than mapped loosely.
            if (mode == 256 && colours > 256) palm::MedianCut(picture, 256);
            // Modes 4 and 16 are chosen above only for pictures without colour, but mode 2 also
            // takes coloured ones, which need this conversion.
            if (mode == 2 && coloured) TwoColoursToBlackAndWhite(picture);
        }
    } else if (colours > 256) {
        palm::MedianCut(picture, 256);
    }
    return mode;
}

// Builds a version 2 bitmap: a 16-byte header, a colour table in the 256-colour mode only, then
// the rows. The preview must already be kPreviewSide square and reduced to the mode's colours.
std::vector<std::uint8_t> PreviewBitmap(const palm::RgbImage& preview, const ModeInfo& mode) {
    std::vector<std::uint8_t> out(kBitmapHeaderSize, 0);
    palm::PutU16BE(out.data() + 0, kPreviewSide);
    palm::PutU16BE(out.data() + 2, kPreviewSide);
    // Row length in bytes, rounded up: 20 one-bit pixels would take (20 + 7) / 8 = 3 bytes.
    palm::PutU16BE(out.data() + 4, static_cast<std::uint16_t>((mode.bits * kPreviewSide + 7) / 8));
    palm::PutU16BE(out.data() + 6, mode.colours == 256 ? kPreviewColorTableFlag : 0);
    out[8] = static_cast<std::uint8_t>(mode.bits);
    out[9] = 2;
    palm::IndexedImage indexed;
    if (mode.colours == 256) {
        indexed = palm::BuildPalette(preview);
        // The header encoder is borrowed for its palette layout. The 1 x 1 header is a dummy, and
        // only the bytes after kHeaderSize are kept.
        const std::vector<std::uint8_t> table = EncodeHeader(MakeHeader(mode, 1, 1, false), indexed.palette);
        // The entry count goes in front of the table, high byte first.
        out.push_back(static_cast<std::uint8_t>(kPaletteEntries >> 8));
        out.push_back(static_cast<std::uint8_t>(kPaletteEntries & 0xFF));
        out.insert(out.end(), table.begin() + kHeaderSize, table.end());
    }
    // The whole preview is packed as one tile. Outside the 256-colour mode the indexes are empty.
    const std::vector<std::uint8_t> rows =
        PackTile(preview, indexed.indexes, mode, TileRect{0, 0, kPreviewSide, kPreviewSide});
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

int Fail(ImportReport* report, const std::string& why, int result = 0) {
    if (report) report->error = why;
    return result;
}

}  // namespace

// Both the name and the content must agree, and the content is tested by decoding the picture in
// full. The extension may stand anywhere in the path, so "a.jpg.bak" is tried as a JPEG.
int TestImport(const std::string& path) {
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto has = [&](const char* s) { return upper.find(s) != std::string::npos; };
    if ((has(".JPG") || has(".JPEG")) && DecodesAs(platform::PathFromUtf8(path), PictureFormat::kJpeg))
        return 1;
    if (has(".BMP") && DecodesAs(platform::PathFromUtf8(path), PictureFormat::kBmp)) return 1;
    if (has(".PNG") && DecodesAs(platform::PathFromUtf8(path), PictureFormat::kPng)) return 1;
    return 0;
}

// Copies the viewer's resources from templateDb, adds the header, tiles and preview, then rewrites
// the header with the final size. Returns 1 on success, kWriteFailed when writing the database
// fails and 0 for other failures. The output path is set only once the file is in place.
int Import(const std::string& path, const std::string& device, const Options& options,
           std::span<const std::uint8_t> templateDb, std::string& output, ImportReport* report) {
    output.clear();
    const std::string out_path = ImportOutputPath(path);
    if (platform::SameExistingFile(path, out_path))
        return Fail(report, "the database would replace the picture " + path);
    int mode_colours = ModeForDevice(options, device);

    palm::RgbImage picture;
    const ReadError read = ReadPicture(platform::PathFromUtf8(path), picture);
    if (read != ReadError::kNone) return Fail(report, std::string(ReadErrorText(read)) + ": " + path);

    palm::PalmDbFile viewer;
    if (viewer.OpenFromMemory(templateDb.data(), templateDb.size()) != 1 || !viewer.IsResource())
        return Fail(report, "the viewer program inside the module cannot be read");

    // This also reduces the picture itself, so it must run before the preview, the palette and the
    // tiles are made from it.
    mode_colours = ChooseMode(picture, mode_colours);
    // The mode is 2, 4, 16, 256 or 512 here, whichever way ChooseMode went.
    const ModeInfo mode = *ModeFor(static_cast<std::uint32_t>(mode_colours));
    // A picture that fits the preview's side gets no preview resource, but a preview is still made
    // below for the icons.
    const bool large = picture.Width() > kPreviewSide || picture.Height() > kPreviewSide;

    palm::RgbImage preview;
    if (large) {
        // A picture like 2000 x 3 has no whole-percent scale that fits:
        // then it is shrunk to the preview's side keeping at least a pixel.
        if (picture.ScaleToFit(kPreviewSide, kPreviewSide, preview) != 0) {
            // The longer side becomes exactly kPreviewSide: for 2000 x 3 the width is 2000 *
            // kPreviewSide / 2000. The shorter side could round down to 0, hence the minimum of 1.
            const int longest = std::max(picture.Width(), picture.Height());
            const int w =
                std::max(1, static_cast<int>(std::int64_t{picture.Width()} * kPreviewSide / longest));
            const int h =
                std::max(1, static_cast<int>(std::int64_t{picture.Height()} * kPreviewSide / longest));
            if (picture.Resample(w, h, preview) != 0)
                return Fail(report, "the picture cannot be scaled to a preview: " + path);
        }
    } else {
        preview = picture;
    }
    // Taken before the preview is padded to a square and reduced, so the icons get neither that
    // padding nor the loss of colour.
    const Thumbnails thumbnails = MakeThumbnails(preview);
    if (!palm::PadTo(preview, kPreviewSide, kPreviewSide)) return Fail(report, "out of memory");
    if (mode.colours < 256) palm::ToGrey(preview);
    // Scaling and padding can bring in colours the reduced picture did not have, so the limit is
    // applied again.
    if (mode.colours <= 256 && palm::CountColours(preview, mode.colours) > mode.colours)
        palm::MedianCut(preview, mode.colours);

    palm::DbInfo info;
    std::uint32_t seed = 0;
    viewer.GetDbInfo(&info, &seed);
    const std::string name = PictureName(path);
    // The name must be settled before the creator is derived from it, or TestExport would not
    // recognise the database. An empty name leaves the template's own.
    if (!name.empty()) info.SetName(name);
    info.creator = PictureCreator(info.Name());

    PictureHeader header = MakeHeader(mode, picture.Width(), picture.Height(), options.compress);
    // The 2 stands for the header and the preview. The preview is counted even when none is
    // written.
    const std::size_t entries = viewer.EntryCount() + header.tileCount + 2;
    if (entries > palm::kMaxDbEntries)
        return Fail(report, "the picture needs more tiles than a database holds");

    palm::IndexedImage indexed;
    // In other modes the palette and indexes stay empty, and the tiles are packed from the pixels.
    if (mode.colours == 256) indexed = palm::BuildPalette(picture);

    // The database is built beside its destination and takes that name only at Commit, so a
    // failure before then does not replace an existing one.
    platform::TempFileNextTo temp(platform::PathFromUtf8(out_path));
    palm::PalmDbFile db;
    if (!db.Create(temp.Path(), info, seed)) return Fail(report, "cannot create " + out_path);
    // Failures are gathered here and reported once, after the database has been closed.
    bool added = true;
    for (int i = 0; i < static_cast<int>(viewer.EntryCount()); ++i) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        palm::FourCharCode type = 0;
        std::uint16_t id = 0;
        if (viewer.GetResource(i, &data, &size, &type, &id) != 0) continue;
        if (type == kNameType && id == kNameId) {
            const std::string text = info.Name();
            // The stored name includes its terminating zero, hence the extra byte.
            added &= db.AddResource(text.c_str(), text.size() + 1, type, id) == 1;
        } else if (type == palm::kResourceAppIcon && id == kIconId) {
            // Redrawing works in place, so it gets a copy and the viewer's data stays untouched.
            std::vector<std::uint8_t> family(data, data + size);
            RedrawIcons(family, thumbnails);
            added &= db.AddResource(family.data(), family.size(), type, id) == 1;
        } else {
            added &= db.AddResource(data, size, type, id) == 1;
        }
    }
    // The count before adding is the index the header will get; the replacement below needs it.
    const int header_index = static_cast<int>(db.EntryCount());
    std::vector<std::uint8_t> head = EncodeHeader(header, indexed.palette);  // total size 0 for now
    added &= db.AddResource(head.data(), head.size(), kHeaderType, kHeaderId) == 1;
    std::uint64_t total = 0;
    for (std::uint32_t k = 0; k < header.tileCount && added; ++k) {
        std::vector<std::uint8_t> tile = PackTile(picture, indexed.indexes, mode, TileAt(header, k));
        if (options.compress) {
            std::vector<std::uint8_t> packed = CompressTile(tile);
            // A packed tile is kept only if strictly smaller. PictureFromDatabase tells the two
            // kinds apart by size alone, so a packed tile of equal length would be drawn as raw
            // pixels.
            if (packed.size() < tile.size()) tile.swap(packed);
        }
        total += tile.size();
        added &= db.AddResource(tile.data(), tile.size(), kTileType, static_cast<std::uint16_t>(k)) == 1;
    }
    if (large) {
        const std::vector<std::uint8_t> bitmap = PreviewBitmap(preview, mode);
        added &= db.AddResource(bitmap.data(), bitmap.size(), kPreviewType, kPreviewId) == 1;
    }
    header.totalSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
    head = EncodeHeader(header, indexed.palette);
    // Success is 0 here, while AddResource reports it as 1.
    added &= db.ReplaceResource(header_index, head.data(), head.size(), kHeaderType, kHeaderId) == 0;
    // Closing comes before Commit, so that a complete file is moved into place, and it happens
    // even if an earlier step failed.
    const bool written = db.Close() == 1;
    if (!added || !written || !temp.Commit()) return Fail(report, "cannot write " + out_path, kWriteFailed);
    if (report) {
        report->mode = mode.colours;
        report->tiles = static_cast<int>(header.tileCount);
    }
    output = out_path;
    return 1;
}

}  // namespace picture
