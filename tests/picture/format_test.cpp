// The picture resources of a viewer database: the worked values of the
// format (run-length groups, creators, padded widths, tile counts).

#include <gtest/gtest.h>
#include <palmdata/palm_types.h>
#include <picture/convert.h>
#include <picture/viewer_format.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A control byte below 0x80 is a run and stands for its value plus one copies of the next byte, so
// 0x03 0x07 is four sevens. From 0x80 up it is a literal group of its low seven bits plus one
// bytes, so 0x82 is followed by three. A pair becomes a run at the start of a group, but does not
// end a literal group already open.
TEST(TileCompression, WorkedGroups) {
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{0x07, 0x07, 0x07, 0x07, 0x09}, {0x03, 0x07, 0x80, 0x09}},
        {{0x01, 0x02, 0x03}, {0x82, 0x01, 0x02, 0x03}},
        {{0x05, 0x05}, {0x01, 0x05}},
        // A pair inside a literal group stays in it.
        {{0x01, 0x05, 0x05, 0x02}, {0x83, 0x01, 0x05, 0x05, 0x02}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // Both directions are checked on the same table, so a change to the packer must keep its
        // exact choice of groups, not just a result that expands correctly. Empty input packs to
        // nothing, and nothing expands successfully to an empty tile.
        EXPECT_EQ(picture::CompressTile(c.in), c.out);
        Bytes back;
        EXPECT_TRUE(picture::ExpandTile(c.out, picture::kMaxTileBytes, back));
        EXPECT_EQ(back, c.in);
    }
}

TEST(TileCompression, GroupsHoldAtMost128Bytes) {
    // 300 equal bytes split into 128 + 128 + 44. The control bytes hold the length less one: 0x7F,
    // 0x7F and 0x2B (43).
    Bytes same(300, 0xAA);
    Bytes packed = picture::CompressTile(same);
    EXPECT_EQ(packed, (Bytes{0x7F, 0xAA, 0x7F, 0xAA, 0x2B, 0xAA}));
    Bytes ramp;
    // Steps of 7 modulo 256 never give two equal neighbours, so only literal groups can arise. The
    // first takes one control byte and 128 data bytes, which puts the second control byte at index
    // 129.
    for (int i = 0; i < 300; ++i) ramp.push_back(static_cast<std::uint8_t>(i * 7));
    packed = picture::CompressTile(ramp);
    ASSERT_EQ(packed[0], 0xFF);
    EXPECT_EQ(packed[129], 0xFF);
    Bytes back;
    ASSERT_TRUE(picture::ExpandTile(packed, picture::kMaxTileBytes, back));
    EXPECT_EQ(back, ramp);
}

// Damaged tiles expand to what they hold, never past the limit or the data.
TEST(TileCompression, DamagedGroupsStop) {
    // The one vector serves every call. The exact size at the end therefore also shows that bytes
    // from an earlier call do not stay in front of the new ones.
    Bytes out;
    EXPECT_FALSE(picture::ExpandTile(Bytes{0x85, 0x01, 0x02}, 100, out));  // literal cut off
    EXPECT_EQ(out, (Bytes{0x01, 0x02}));
    EXPECT_FALSE(picture::ExpandTile(Bytes{0x10}, 100, out));                    // run without its byte
    // Two runs of 128 make 256 bytes against a limit of 200. The first fits and is kept; the
    // second is left out whole instead of being clipped to 200, hence the 128 below.
    EXPECT_FALSE(picture::ExpandTile(Bytes{0x7F, 0x00, 0x7F, 0x00}, 200, out));  // past the limit
    EXPECT_EQ(out.size(), 128u);
}

// Only the last extension goes, and a dot in a directory name does not count as one. The name is
// cut to 31 characters, which leaves a trailing space in the long case, while the output path
// keeps the full stem.
TEST(PictureName, NameOutputAndCreator) {
    struct Case {
        const char* path;
        const char* name;
        const char* output;
        const char* creator;
    } cases[] = {
        {"/home/ada/holiday.2003.jpg", "holiday.2003", "/home/ada/holiday.2003.PRC", "PDcJ"},
        {"/tmp/photo.JPEG", "photo", "/tmp/photo.PRC", "PFcZ"},
        {"/tmp/a.bmp", "a", "/tmp/a.PRC", "PPSH"},
        {"/tmp/Sunset at the beach 2003 (big) and more.png", "Sunset at the beach 2003 (big) ",
         "/tmp/Sunset at the beach 2003 (big) and more.PRC", nullptr},
        {"/tmp/dir.d/picture", "picture", "/tmp/dir.d/picture.PRC", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(picture::PictureName(c.path), c.name);
        EXPECT_EQ(picture::ImportOutputPath(c.path), c.output);
        // A null creator in the table means that the case checks only the name and the path.
        if (c.creator) {
            EXPECT_EQ(picture::PictureCreator(c.name), palm::TextToFourChar(c.creator));
        }
    }
}

// The fourth character runs past "z" for 52 and 53 and turns to digits at 54.
TEST(PictureName, CreatorCharacters) {
    // Values 0 to 25 are the capitals and 26 to 51 the small letters. Counting on from "a", 52
    // gives "{" and 53 gives "|"; 54 is "0" and 63, the largest, is "9". The empty name gives
    // three zeros, so "PAAA".
    struct Case {
        const char* name;
        std::uint32_t creator;
    } cases[] = {
        {"", palm::FourChar("PAAA")},      {"pic28", palm::FourChar("PUG{")},
        {"pic82", palm::FourChar("Pdc|")}, {"pic134", palm::FourChar("PcK0")},
        {"pic45", palm::FourChar("PbK9")}, {"PicTest", palm::FourChar("PUYr")},
    };
    for (const Case& c : cases) EXPECT_EQ(picture::PictureCreator(c.name), c.creator) << c.name;
}

// Rows are padded to an even number of bytes: 100 pixels in 4 colours need 25 bytes, become 26,
// and so 104 pixels. In 512 colours the width itself becomes even, 101 to 102, though 202 bytes
// were even already. Tile counts round up both ways: 1000 x 600 with tiles of 240 is 5 across and
// 3 down, 15 in all. The row bytes are those of a full tile even when the picture is narrower.
TEST(Modes, PaddedWidthsAndTiles) {
    struct Case {
        int colours, width, height;
        std::uint32_t padded, tileSize, perRow, tiles, rowBytes;
    } cases[] = {
        {4, 100, 50, 104, 504, 1, 1, 126},
        {256, 1000, 600, 1000, 240, 5, 15, 240},
        {512, 101, 80, 102, 160, 1, 1, 320},
        {2, 100, 10, 112, 704, 1, 1, 88},  // 13 bytes is odd: one more byte
        {2, 8, 1, 16, 704, 1, 1, 88},
        {16, 100, 400, 100, 352, 1, 2, 176},
        {16, 703, 353, 704, 352, 2, 4, 176},
        {256, 161, 161, 162, 240, 1, 1, 240},
        {512, 320, 161, 320, 160, 2, 4, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.colours << " colours " << c.width << "x" << c.height);
        const auto mode = picture::ModeFor(static_cast<std::uint32_t>(c.colours));
        // An unknown colour count gives an empty optional, so this has to stop the test before the
        // mode is dereferenced.
        ASSERT_TRUE(mode);
        const picture::PictureHeader h = picture::MakeHeader(*mode, c.width, c.height, true);
        EXPECT_EQ(h.paddedWidth, c.padded);
        EXPECT_EQ(h.tileSize, c.tileSize);
        EXPECT_EQ(h.tilesPerRow, c.perRow);
        EXPECT_EQ(h.tileCount, c.tiles);
        EXPECT_EQ(h.tileRowBytes, c.rowBytes);
        // A full tile stays below 64000 bytes.
        EXPECT_LT(picture::PackedTileSize(*mode, mode->tileSize, mode->tileSize), 64000u);
    }
    // The argument counts colours, not bits per pixel, so 8 names no mode.
    EXPECT_FALSE(picture::ModeFor(8));
}

TEST(Modes, LastTilesAreCut) {
    const auto mode = *picture::ModeFor(256);
    const picture::PictureHeader h = picture::MakeHeader(mode, 1000, 600, false);
    // Tiles are numbered row by row from the top left. With 5 per row, tile 14 is column 4 of row
    // 2: x = 4 * 240 = 960 and y = 480, which leaves 1000 - 960 = 40 by 600 - 480 = 120. Tile 9 is
    // in the last column too, but in a full row, so it keeps its height.
    const picture::TileRect first = picture::TileAt(h, 0), last = picture::TileAt(h, 14),
                            mid = picture::TileAt(h, 9);
    EXPECT_EQ(first.width, 240);
    EXPECT_EQ(first.height, 240);
    EXPECT_EQ(last.x, 960);
    EXPECT_EQ(last.y, 480);
    EXPECT_EQ(last.width, 40);
    EXPECT_EQ(last.height, 120);
    EXPECT_EQ(mid.x, 960);
    EXPECT_EQ(mid.y, 240);
    EXPECT_EQ(mid.height, 240);
}

TEST(Modes, HeaderBytes) {
    const auto mode = *picture::ModeFor(256);
    picture::PictureHeader h = picture::MakeHeader(mode, 1000, 600, true);
    h.totalSize = 0x01020304;
    // Two colours are given, yet the encoded palette has all 256 entries of 4 bytes, which is the
    // 1024 after the 48-byte header.
    const std::vector<std::uint32_t> palette = {0x112233, 0xFFFFFF};
    const Bytes b = picture::EncodeHeader(h, palette);
    ASSERT_EQ(b.size(), 48u + 1024u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 48),
              (Bytes{0, 48, 0, 1, 0, 0, 1, 0,    0, 0, 0, 240,  0, 0, 0, 5, 0, 0, 0, 15, 0, 0, 0, 240,
                     0, 0,  0, 1, 0, 0, 3, 0xE8, 0, 0, 2, 0x58, 1, 2, 3, 4, 0, 0, 0, 0,  0, 0, 0, 0}));
    // A palette entry is its own index followed by red, green and blue. Numbers in the header are
    // stored high byte first.
    EXPECT_EQ(Bytes(b.begin() + 48, b.begin() + 56), (Bytes{0, 0x11, 0x22, 0x33, 1, 0xFF, 0xFF, 0xFF}));
    picture::DecodedHeader d;
    ASSERT_EQ(picture::DecodeHeader(b, picture::kMaxTileBytes * 100, d), picture::HeaderError::kNone);
    EXPECT_EQ(d.palette[0], 0x112233u);
    EXPECT_EQ(d.header.totalSize, 0x01020304u);

    // Fields that disagree with the mode are refused, not followed.
    struct Bad {
        std::size_t offset;
        std::uint8_t value;
        picture::HeaderError error;
    } bad[] = {
        {7, 8, picture::HeaderError::kBadMode},        {15, 6, picture::HeaderError::kInconsistent},
        {19, 99, picture::HeaderError::kInconsistent}, {11, 200, picture::HeaderError::kInconsistent},
        {27, 2, picture::HeaderError::kInconsistent},  {31, 0xE9, picture::HeaderError::kInconsistent},
        {28, 0x7F, picture::HeaderError::kTooLarge},
    };
    for (const Bad& c : bad) {
        // Each case damages a fresh copy in one byte, so the error has a single cause. Width 1001
        // (byte 31) still needs 5 tiles per row and is caught only because it is not a padded
        // width. The huge width from byte 28 contradicts the tile counts as well, but has to be
        // reported as too large.
        Bytes broken = b;
        broken[c.offset] = c.value;
        EXPECT_EQ(picture::DecodeHeader(broken, std::uint64_t{1} << 28, d), c.error) << c.offset;
    }
    // 100 bytes hold the whole header but only 52 of the 1024 palette bytes; 30 bytes do not even
    // hold the header. The two get different errors.
    EXPECT_EQ(picture::DecodeHeader(Bytes(b.begin(), b.begin() + 100), std::uint64_t{1} << 28, d),
              picture::HeaderError::kNoPalette);
    EXPECT_EQ(picture::DecodeHeader(Bytes(b.begin(), b.begin() + 30), std::uint64_t{1} << 28, d),
              picture::HeaderError::kShort);
}

TEST(Modes, PixelValues) {
    const auto two = *picture::ModeFor(2), four = *picture::ModeFor(4), sixteen = *picture::ModeFor(16);
    // Values run against brightness, with 0 as white. The expected values are 255 minus the grey,
    // divided by the width of a step: grey 64 gives 191, which is 1 in steps of 128, 2 in steps of
    // 64 and 11 in steps of 16.
    struct Case {
        std::uint8_t grey, v2, v4, v16;
    } cases[] = {{0, 1, 3, 15}, {127, 1, 2, 8}, {128, 0, 1, 7}, {255, 0, 0, 0}, {64, 1, 2, 11}};
    for (const Case& c : cases) {
        EXPECT_EQ(picture::GreyValue(two, c.grey), c.v2);
        EXPECT_EQ(picture::GreyValue(four, c.grey), c.v4);
        EXPECT_EQ(picture::GreyValue(sixteen, c.grey), c.v16);
    }
    // The export's ramp runs from black (largest value) to white (0).
    EXPECT_EQ(picture::GreyOfValue(two, 1), 0);
    EXPECT_EQ(picture::GreyOfValue(two, 0), 255);
    // Four greys lie 85 apart, so value 1 is 255 - 85 = 170.
    EXPECT_EQ(picture::GreyOfValue(four, 1), 170);
    EXPECT_EQ(picture::GreyOfValue(sixteen, 15), 0);
    // Red 0xFF keeps 31, green 0x80 keeps 32 and blue 0x40 keeps 8: 0xF800 + 0x0400 + 0x0008. On
    // the way back the lost low bits stay zero, so full red returns as 0xF8 and not 0xFF.
    EXPECT_EQ(picture::Rgb565(0xFF8040), 0xFC08);
    EXPECT_EQ(picture::ColourOf565(0xF800), 0xF80000u);
    EXPECT_EQ(picture::ColourOf565(0x07E0), 0x00FC00u);
    EXPECT_EQ(picture::ColourOf565(0x001F), 0x0000F8u);
}

TEST(Options, DeviceModes) {
    // Depth 0 follows the device text and falls back to 16 colours when the text names no depth.
    // Depths 1 and 2 ignore the text and give 256 and 512; an unknown depth such as 7 is treated
    // like 1.
    struct Case {
        std::int32_t maxDepth;
        const char* device;
        int mode;
    } cases[] = {
        {0, "OS=4.1\nDISPLAYDEPTH=8\n", 256},
        {0, "OS=3.5\nDISPLAYDEPTH=4\n", 16},
        {0, "", 16},
        {1, "DISPLAYDEPTH=2\n", 256},
        {2, "", 512},
        {7, "", 256},
    };
    for (const Case& c : cases) {
        picture::Options o;
        o.maxDepth = c.maxDepth;
        EXPECT_EQ(picture::ModeForDevice(o, c.device), c.mode) << c.maxDepth << " " << c.device;
    }
    picture::Options o;
    EXPECT_EQ(picture::ExportOutputPath("/d/holiday.PRC", o), "/d/holiday.JPG");
    o.exportFormat = picture::ExportFormat::kPng;
    EXPECT_EQ(picture::ExportOutputPath("/d/holiday.PRC", o), "/d/holiday.PNG");
}

}  // namespace
