// The viewer's own reading of the picture resources (the handheld logic,
// built for the desktop) against what the import writes: every header field,
// every tile row and the preview, in every mode, compressed or not.

#include <gtest/gtest.h>
#include <palmdata/palm_db_file.h>
#include <picture/convert.h>
#include <picture/viewer_format.h>
#include <standin_viewer.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

extern "C" {
#include "hh/picture.h"
}

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects the resources under type and id. The bytes are copied because the database, which hands
// out pointers, is gone on return. A file that does not open gives an empty map, which the callers
// notice when the header fails to parse.
std::map<std::pair<std::uint32_t, int>, Bytes> Resources(const std::string& path) {
    std::map<std::pair<std::uint32_t, int>, Bytes> out;
    palm::PalmDbFile db;
    if (db.Open(fs::path(path)) != 1) return out;
    for (int i = 0; i < static_cast<int>(db.HeaderEntryCount()); ++i) {
        const std::uint8_t* data;
        std::size_t size;
        palm::FourCharCode type;
        std::uint16_t id;
        // Success is 0 here but 1 for Open above.
        if (db.GetResource(i, &data, &size, &type, &id) == 0) out[{type, id}] = Bytes(data, data + size);
    }
    return out;
}

TEST(ViewerReadsTheImport, EveryModeAndCompression) {
    const fs::path dir = fs::temp_directory_path() / ("picture_viewer_logic_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Bytes viewer = picture::StandInViewer();
    struct Case {
        const char* what;
        // The depth is only a ceiling: with 1 the import picks 2, 4 or 256 colours by what the
        // picture contains. Depth 0 with the empty device text used below means 16.
        std::int32_t maxDepth;
        std::function<std::uint32_t(int, int)> colour;
        int mode;
    } cases[] = {
        {"two colours", 1, [](int x, int y) { return (x / 7 + y / 5) % 2 ? 0xFFFFFFu : 0u; }, 2},
        {"four greys", 1, [](int x, int) { return static_cast<std::uint32_t>(x % 4 * 85) * 0x010101u; }, 4},
        {"sixteen greys", 0,
         [](int x, int y) { return static_cast<std::uint32_t>((x + y) % 256) * 0x010101u; }, 16},
        {"256 colours", 1,
         [](int x, int y) {
             return (static_cast<std::uint32_t>(x % 256) << 16) | static_cast<std::uint32_t>(y % 256);
         },
         256},
        {"16-bit colour", 2,
         [](int x, int y) {
             return (static_cast<std::uint32_t>(x % 256) << 16) | (static_cast<std::uint32_t>(y % 256) << 8) |
                    0x55u;
         },
         512},
    };
    for (const Case& c : cases) {
        for (const bool compress : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.what << (compress ? " compressed" : " plain"));
            palm::RgbImage image;
            // In 256 colours 731 is padded to 732, which with tiles of 240 gives 4 x 3 tiles, the
            // last one 12 wide and 37 high. The larger tiles of the other modes still leave more
            // than one.
            ASSERT_TRUE(image.Create(731, 517));  // several tiles, cut last ones, a preview
            for (int y = 0; y < image.Height(); ++y)
                for (int x = 0; x < image.Width(); ++x) image.SetPixel(x, y, c.colour(x, y));
            const fs::path png = dir / "picture.png";
            // PNG keeps each colour exactly. A lossy format would add shades and could change the
            // mode the import chooses.
            ASSERT_EQ(image.WritePng(png), 1);
            picture::Options options;
            options.maxDepth = c.maxDepth;
            options.compress = compress;
            std::string prc;
            picture::ImportReport report;
            ASSERT_EQ(picture::Import(png.string(), "", options, viewer, prc, &report), 1) << report.error;
            ASSERT_EQ(report.mode, c.mode);
            // Looking up a missing resource in this map adds an empty entry, which then fails the
            // checks below. Such additions do not disturb references already taken, so the header
            // bytes stay valid.
            auto res = Resources(prc);

            const Bytes& head = res[{picture::kHeaderType, 0}];
            hh_picture pic{};
            ASSERT_EQ(hh_picture_parse(head.data(), static_cast<std::uint32_t>(head.size()), &pic),
                      HH_PIC_OK);
            picture::DecodedHeader ours;
            ASSERT_EQ(picture::DecodeHeader(head, picture::kMaxTileBytes * 1000, ours),
                      picture::HeaderError::kNone);
            EXPECT_EQ(pic.mode, ours.header.mode);
            EXPECT_EQ(pic.tile, ours.header.tileSize);
            EXPECT_EQ(pic.tile_count, ours.header.tileCount);
            // The viewer's width is the padded one, while the height is never padded and stays
            // 517.
            EXPECT_EQ(pic.width, ours.header.paddedWidth);
            EXPECT_EQ(pic.height, 517u);

            // Each tile as the viewer reads it, row by row, is the tile the
            // desktop export reads.
            std::uint64_t total = 0;
            for (std::uint32_t k = 0; k < pic.tile_count; ++k) {
                const Bytes& stored = res[{picture::kTileType, static_cast<int>(k)}];
                total += stored.size();
                hh_tile_box box{};
                ASSERT_TRUE(hh_tile_box_of(&pic, k, &box));
                const picture::TileRect rect = picture::TileAt(ours.header, k);
                EXPECT_EQ(box.x, static_cast<std::uint32_t>(rect.x));
                EXPECT_EQ(box.w, static_cast<std::uint32_t>(rect.width));
                EXPECT_EQ(box.h, static_cast<std::uint32_t>(rect.height));
                Bytes expected = stored;
                // A stored size equal to the unpacked size marks a plain tile; any other size
                // means it is compressed. This is decided for each tile, not by the compress
                // option.
                if (stored.size() != box.bytes) {
                    ASSERT_TRUE(picture::ExpandTile(stored, picture::kMaxTileBytes, expected));
                }
                ASSERT_EQ(expected.size(), box.bytes);
                hh_tile_reader reader{};
                // The reader gets the stored bytes, not the expanded ones, so it has to do its own
                // unpacking.
                ASSERT_TRUE(hh_tile_reader_start(&reader, &pic, &box, stored.data(),
                                                 static_cast<std::uint32_t>(stored.size())));
                Bytes buffer(box.row_bytes);
                // The reader keeps its place between calls, so rows must be taken in order from 0.
                for (std::uint32_t row = 0; row < box.h; ++row) {
                    // The comparison uses the returned pointer, since the row need not be in the
                    // buffer passed in.
                    const std::uint8_t* got = hh_tile_reader_row(&reader, buffer.data());
                    ASSERT_NE(got, nullptr) << "tile " << k << " row " << row;
                    ASSERT_TRUE(std::equal(got, got + box.row_bytes, expected.begin() + row * box.row_bytes))
                        << "tile " << k << " row " << row;
                }
            }
            // The header's total counts tile bytes as stored, after compression, and leaves out
            // the header and the preview.
            EXPECT_EQ(pic.total_size, total);

            hh_picture preview{};
            const std::uint8_t* rows = nullptr;
            const Bytes& bitmap = res[{picture::kPreviewType, picture::kPreviewId}];
            // The preview is parsed with the picture's own mode and measures 160 x 160, although
            // the picture itself is not square.
            ASSERT_EQ(hh_preview_parse(bitmap.data(), static_cast<std::uint32_t>(bitmap.size()), pic.mode,
                                       &preview, &rows),
                      HH_PIC_OK);
            EXPECT_EQ(preview.width, 160u);
            EXPECT_EQ(preview.height, 160u);
            ASSERT_NE(rows, nullptr);
        }
    }
    fs::remove_all(dir);
}

}  // namespace
