// The Palm bitmap decoder: pixel formats, compressions, transparent colours,
// the family walk, pictures of an independent encoder, and malformed input.

#include "palmdata/bitmap.h"

#include <gtest/gtest.h>

#include "palmdata/palette.h"
#include "test_util.h"

using namespace bmtest;
using palm::BitmapStatus;
using palm::RgbImage;

namespace {

// Collects what one decoder call hands back, through its return value as well as its reference and
// pointer arguments. Depth and density start at -1, a value that no test expects, so an output the
// decoder left untouched fails a check rather than passing by chance.
struct Decoded {
    std::optional<RgbImage> image;
    palm::PalmBitmapInfo info;
    int depth = -1;
    int density = -1;
    std::size_t remaining_after = 0;
    std::size_t advanced = 0;
};

// Runs a single decoding step. The decoder takes the pointer and the byte count by reference and
// moves both on to the next bitmap, so it gets local copies here and the caller's vector stays as
// it was.
Decoded DecodeOne(const std::vector<std::uint8_t>& bytes, bool decode_16bit = true) {
    Decoded d;
    const std::uint8_t* p = bytes.data();
    std::size_t remaining = bytes.size();
    // The info pointer is optional: VersionThreeHeader calls the decoder without it. Depth,
    // density and info are filled even when no image comes back, and the tests for refused bitmaps
    // rely on that.
    d.image = palm::DecodePalmBitmap(p, remaining, d.depth, d.density, decode_16bit, &d.info);
    d.remaining_after = remaining;
    d.advanced = static_cast<std::size_t>(p - bytes.data());
    return d;
}

// Appends zero bytes up to `size`; a longer v is cut to `size`.
std::vector<std::uint8_t> Pad(std::vector<std::uint8_t> v, std::size_t size) {
    v.resize(size, 0);
    return v;
}

}  // namespace

// The entries up to 214 follow a rule: green steps fastest, then blue every 6 entries, then red
// every 18, each step taking off 0x33. From 108 on the same pattern repeats with the three darker
// blues. For 214, 214 - 108 = 106 is red step 5, blue step 2 and green step 4, which gives
// 0x003300. Entry 215 would be black by this rule, but the greys start there instead.
TEST(SystemPalette, KnownEntries) {
    const auto& p = palm::SystemPalette();
    EXPECT_EQ(p[0], 0xFFFFFFu);
    EXPECT_EQ(p[1], 0xFFCCFFu);
    EXPECT_EQ(p[6], 0xFFFFCCu);   // first entry of the second block of 6
    EXPECT_EQ(p[18], 0xCCFFFFu);  // red steps every 18 entries
    EXPECT_EQ(p[108], 0xFFFF66u);
    EXPECT_EQ(p[214], 0x003300u);
    EXPECT_EQ(p[215], 0x111111u);
    EXPECT_EQ(p[224], 0xEEEEEEu);
    EXPECT_EQ(p[225], 0xC0C0C0u);
    EXPECT_EQ(p[226], 0x800000u);
    EXPECT_EQ(p[227], 0x800080u);
    EXPECT_EQ(p[228], 0x008000u);
    EXPECT_EQ(p[229], 0x008080u);
    // The unassigned tail is black. Other tests use index 0xFF as a black pixel and depend on
    // this.
    for (int i = 230; i < 256; ++i) EXPECT_EQ(p[i], 0u) << i;
}

// ---------------------------------------------------------------------------
// Pixel formats and transparent colours

TEST(DecodePalmBitmap, OneBitVersionOneIsBlackAndWhiteWithWhiteTransparent) {
    Header h;
    h.width = 2;
    h.height = 1;
    h.row_bytes = 1;
    h.depth = 1;
    // Bits are read from the top of the byte and a set bit is black: 0x80 is 1000 0000, so pixel 0
    // is black and pixel 1 white. The 16-byte header and this one byte are the whole input, which
    // makes it the smallest bitmap that still has a row.
    const auto d = DecodeOne(Bitmap(h, {0x80}));  // exactly 17 bytes
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->Width(), 2);
    EXPECT_EQ(d.image->Height(), 1);
    EXPECT_EQ(d.image->GetPixel(0, 0), 0x000000u);
    EXPECT_EQ(d.image->GetPixel(1, 0), 0xFFFFFFu);
    EXPECT_TRUE(d.image->HasTransparentColor());
    EXPECT_EQ(d.image->TransparentColor(), 0xFFFFFFu);
    EXPECT_EQ(d.depth, 1);
    // Headers below version 3 report density 0; the version 3 bitmaps in these tests carry a value
    // such as 72 or 144.
    EXPECT_EQ(d.density, 0);
    EXPECT_EQ(d.remaining_after, 0u);
    EXPECT_EQ(d.info.status, BitmapStatus::kDecoded);
}

TEST(DecodePalmBitmap, VersionZeroWithDepthZeroHasOneBit) {
    Header h;
    h.width = 8;
    h.height = 1;
    h.row_bytes = 2;
    // A depth field of 0 has to be read as one bit per pixel, and the decoder reports the
    // corrected 1, not the stored 0. The row 0xF0 is 1111 0000, so pixels 0 to 3 are black and 4
    // to 7 white; the checks sit on both sides of that edge.
    h.depth = 0;
    h.version = 0;
    const auto d = DecodeOne(Bitmap(h, {0xF0, 0x00}));
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.depth, 1);
    EXPECT_EQ(d.image->GetPixel(3, 0), 0u);
    EXPECT_EQ(d.image->GetPixel(4, 0), 0xFFFFFFu);
}

TEST(DecodePalmBitmap, PixelFormatsOfEveryDepth) {
    struct Case {
        int depth;
        int width;
        std::vector<std::uint8_t> row;
        std::vector<std::uint32_t> expected;
    };
    // Grey depths count from white down to black. At 2 bits 0x1B is 00 01 10 11, the values 0 to
    // 3, each step taking 0x55 off 0xFF. At 4 bits a step takes off 0x11, so 5 gives 0xAA and 10
    // gives 0x55. Eight bits go through the system palette, where 0xD7 is entry 215. Sixteen bits
    // are big-endian, with 5 bits of red, 6 of green and 5 of blue.
    const std::vector<Case> cases = {
        {2, 4, {0x1B, 0x00}, {0xFFFFFF, 0xAAAAAA, 0x555555, 0x000000}},
        {4, 4, {0x0F, 0x5A}, {0xFFFFFF, 0x000000, 0xAAAAAA, 0x555555}},
        {8, 3, {0x00, 0xD7, 0xFF, 0x00}, {0xFFFFFF, 0x111111, 0x000000}},
        {16, 3, {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F}, {0xF80000, 0x00FC00, 0x0000F8}},
        {3, 2, {0xFF, 0xFF}, {0, 0}},  // depths the handheld does not have are black
    };
    for (const auto& c : cases) {
        Header h;
        h.width = c.width;
        h.height = 1;
        // The row length comes from the bytes given, not from the width, so some rows end in
        // padding: four 2-bit pixels need one byte of the two, and three 8-bit pixels need three
        // of the four.
        h.row_bytes = static_cast<int>(c.row.size());
        h.depth = c.depth;
        const auto d = DecodeOne(Pad(Bitmap(h, c.row), 16 + c.row.size()));
        // The assertion stops the test before the loop dereferences an image that is not there,
        // and the status text tells why the decoder gave none.
        ASSERT_TRUE(d.image) << "depth " << c.depth << ": " << palm::BitmapStatusText(d.info.status);
        for (int x = 0; x < c.width; ++x)
            EXPECT_EQ(d.image->GetPixel(x, 0), c.expected[static_cast<std::size_t>(x)])
                << "depth " << c.depth << " pixel " << x;
    }
}

TEST(DecodePalmBitmap, SixteenBitsOnlyWhenAsked) {
    Header h;
    h.width = 2;
    h.height = 1;
    h.row_bytes = 4;
    h.depth = 16;
    h.version = 2;
    const auto bytes = Pad(Bitmap(h, {0xFF, 0xFF, 0, 0}), 20);
    const auto off = DecodeOne(bytes, false);
    EXPECT_FALSE(off.image);
    // The depth is reported although the image is refused, so a caller can tell a 16-bit bitmap it
    // chose not to decode from a damaged one.
    EXPECT_EQ(off.depth, 16);
    EXPECT_EQ(off.info.status, BitmapStatus::kDirectColorOff);
    const auto on = DecodeOne(bytes, true);
    ASSERT_TRUE(on.image);
    // Channels are widened by shifting, so the low bits stay zero: 31 << 3 is 0xF8 and 63 << 2 is
    // 0xFC. Full white therefore comes out as 0xF8FCF8 and not 0xFFFFFF.
    EXPECT_EQ(on.image->GetPixel(0, 0), 0xF8FCF8u);
    EXPECT_FALSE(on.image->HasTransparentColor());
}

TEST(DecodePalmBitmap, TransparentColourRules) {
    struct Case {
        const char* what;
        int depth;
        std::uint16_t flags;
        // Counts only when the transparency flag is set. The unflagged 2-bit case stores index 3,
        // which would be black, and still expects white.
        int transparent_index;
        std::vector<std::uint8_t> extra;  // between header and row
        bool has;
        std::uint32_t color;
    };
    // The first three bytes are the bits per channel and the last three the transparent colour.
    // That colour is cut to the precision of the pixels, because otherwise no decoded pixel could
    // equal it: 0xFF becomes 0xF8, 0x7F becomes 0x7C and 0x13 becomes 0x10, together 0xF87C10.
    const std::vector<std::uint8_t> direct = {5, 6, 5, 0, 0, 0xFF, 0x7F, 0x13};
    const std::vector<Case> cases = {
        {"8 bits, flagged", 8, palm::kBitmapHasTransparency, 0xD7, {}, true, 0x111111},
        {"8 bits, not flagged", 8, 0, 0xD7, {}, false, 0},
        {"2 bits, not flagged: white", 2, 0, 3, {}, true, 0xFFFFFF},
        {"4 bits, not flagged: white", 4, 0, 3, {}, true, 0xFFFFFF},
        // A flagged grey index gives the grey that index shows, so that the
        // transparent pixels really match it.
        {"2 bits, index 3 flagged: black", 2, palm::kBitmapHasTransparency, 3, {}, true, 0x000000},
        {"1 bit, index 0 flagged: white", 1, palm::kBitmapHasTransparency, 0, {}, true, 0xFFFFFF},
        {"16 bits with direct colour info", 16, palm::kBitmapHasTransparency | palm::kBitmapDirectColor, 0,
         direct, true, 0xF87C10},
        {"16 bits without direct colour info: black", 16, palm::kBitmapHasTransparency, 0, {}, true, 0},
        {"16 bits, not flagged", 16, palm::kBitmapDirectColor, 0, direct, false, 0},
    };
    for (const auto& c : cases) {
        Header h;
        h.width = 1;
        h.height = 1;
        h.row_bytes = 2;
        h.depth = c.depth;
        h.version = 2;
        h.flags = c.flags;
        h.transparent_index = c.transparent_index;
        std::vector<std::uint8_t> body = c.extra;
        // A row of two zero bytes holds the single pixel at every depth in the table, from 1 to 16
        // bits.
        body.insert(body.end(), {0, 0});
        // 26 bytes fit the longest case: 16 of header, 8 of direct colour info and 2 of row. The
        // shorter cases get zeros behind their row.
        const auto d = DecodeOne(Pad(Bitmap(h, body), 26));
        ASSERT_TRUE(d.image) << c.what;
        EXPECT_EQ(d.image->HasTransparentColor(), c.has) << c.what;
        // The colour column is only a filler in the cases that expect no transparency, so it is
        // not compared there.
        if (c.has) {
            EXPECT_EQ(d.image->TransparentColor(), c.color) << c.what;
        }
    }
}

TEST(DecodePalmBitmap, VersionThreeHeader) {
    Header h;
    h.width = 2;
    h.height = 1;
    h.row_bytes = 2;
    h.depth = 8;
    h.flags = palm::kBitmapHasTransparency;
    // The next offset of a version 3 header counts bytes, while older headers count words of 4
    // bytes. Here 28 is the 24-byte header plus the four body bytes, of which the row uses two.
    auto first = BitmapV3(h, 144, 0x000000D7, 28, {0xD7, 0x01, 0, 0});
    // A next offset of 0 marks the last bitmap of a family.
    auto second = BitmapV3(h, 72, 0, 0, {0x02, 0x03, 0, 0});
    auto family = first;
    family.insert(family.end(), second.begin(), second.end());

    const std::uint8_t* p = family.data();
    std::size_t remaining = family.size();
    int depth = 0, density = 0;
    auto image = palm::DecodePalmBitmap(p, remaining, depth, density, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(depth, 8);
    EXPECT_EQ(density, 144);
    EXPECT_EQ(image->TransparentColor(), 0x111111u);  // low byte of the transparent value
    EXPECT_EQ(image->GetPixel(1, 0), palm::SystemPaletteColor(1));
    EXPECT_EQ(p, family.data() + 28);  // next offset in bytes
    // Pointer and count have to move together. A count that stayed behind would let the next call
    // read past the end of the family.
    EXPECT_EQ(remaining, second.size());
    // Carries on from where the first call left the pointer and the count; no other state links
    // the two calls.
    image = palm::DecodePalmBitmap(p, remaining, depth, density, false);
    ASSERT_TRUE(image);
    EXPECT_EQ(density, 72);
    EXPECT_EQ(image->GetPixel(0, 0), palm::SystemPaletteColor(2));
    // After the last bitmap nothing remains, which is how a loop over the family knows that it is
    // finished.
    EXPECT_EQ(remaining, 0u);
}

TEST(DecodePalmBitmap, ColourTableEntriesAreSkippedAndUsed) {
    Header h;
    h.width = 3;
    h.height = 1;
    h.row_bytes = 4;
    h.depth = 8;
    h.version = 1;
    // With this flag a table sits between header and pixels: a big-endian count, here 2, then four
    // bytes for each entry. It takes 2 + 2 * 4 = 10 bytes, so the row starts at the 11th byte with
    // the indexes 1, 0, 2 and one byte of padding.
    h.flags = palm::kBitmapHasColorTable;
    // Two entries (index, red, green, blue); index 2 falls back to the palette.
    const auto d = DecodeOne(Bitmap(h, {0, 2, 0, 0x12, 0x34, 0x56, 1, 0xAB, 0xCD, 0xEF, 1, 0, 2, 0}));
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->GetPixel(0, 0), 0xABCDEFu);
    EXPECT_EQ(d.image->GetPixel(1, 0), 0x123456u);
    EXPECT_EQ(d.image->GetPixel(2, 0), palm::SystemPaletteColor(2));
}

// ---------------------------------------------------------------------------
// Compressions

TEST(DecodePalmBitmap, ScanLineRowsKeepBytesOfTheRowAbove) {
    // Each flag byte rules the next 8 bytes of the row, top bit first: a set bit takes a byte from
    // the data, a clear bit keeps the byte above. Ten bytes per row need two flag bytes. In row 1,
    // 0x80 replaces byte 0 with 20, and in the second flag byte 0x40 is the second bit, so byte 9
    // becomes 29.
    Header h;
    h.width = 10;
    h.height = 3;
    h.row_bytes = 10;
    h.depth = 8;
    h.version = 2;
    h.flags = palm::kBitmapCompressed;
    h.compression = palm::kBitmapScanLine;
    std::vector<std::uint8_t> body = {0, 0};  // size field, skipped
    // Row 0: flag 0xFF, 8 bytes, flag 0xC0, 2 bytes.
    body.insert(body.end(), {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xC0, 9, 10});
    // Row 1: only bytes 0 and 9 change.
    body.insert(body.end(), {0x80, 20, 0x40, 29});
    // Row 2: nothing changes.
    body.insert(body.end(), {0x00, 0x00});
    const auto d = DecodeOne(Bitmap(h, body));
    ASSERT_TRUE(d.image);
    ASSERT_EQ(d.info.status, BitmapStatus::kDecoded);
    // Row 2 has to repeat row 1 with its changes, not row 0: the row above means the one just
    // decoded.
    const std::uint8_t rows[3][10] = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {20, 2, 3, 4, 5, 6, 7, 8, 9, 29}, {20, 2, 3, 4, 5, 6, 7, 8, 9, 29}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(d.image->GetPixel(x, y), palm::SystemPaletteColor(rows[y][x])) << x << "," << y;
}

TEST(DecodePalmBitmap, ScanLineFirstRowStartsFromZero) {
    Header h;
    h.width = 3;
    h.height = 1;
    h.row_bytes = 4;
    h.depth = 8;
    h.version = 2;
    h.flags = palm::kBitmapCompressed;
    // There is no row above the first, so the bytes it keeps count as zero. The flag 0x40 supplies
    // only byte 1, and bytes 0 and 2 stay index 0. One flag byte is enough, as the row is only 4
    // bytes long.
    const auto d = DecodeOne(Bitmap(h, {0, 0, 0x40, 0xFF}));
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.image->GetPixel(0, 0), palm::SystemPaletteColor(0));
    EXPECT_EQ(d.image->GetPixel(1, 0), 0u);  // index 0xFF
    EXPECT_EQ(d.image->GetPixel(2, 0), palm::SystemPaletteColor(0));
}

// Run-length data are pairs of count and value, and runs need not stop at the end of a row. A
// decoder that dropped the 4 bytes left over from the first run would start row 1 with 0x01.
TEST(DecodePalmBitmap, RunLongerThanARowCarriesIntoTheNext) {
    Header h;
    h.width = 16;
    h.height = 3;
    h.row_bytes = 16;
    h.depth = 8;
    h.version = 2;
    h.flags = palm::kBitmapCompressed;
    h.compression = palm::kBitmapRunLength;
    // (20, 0x55) fills row 0 and 4 bytes of row 1; (12, 0x01) the rest of
    // row 1; (40, 0x02) all of row 2 with a carry nobody uses.
    const auto d = DecodeOne(Bitmap(h, {0, 0, 20, 0x55, 12, 0x01, 40, 0x02}));
    ASSERT_TRUE(d.image);
    // The last run has 40 - 16 = 24 bytes to spare. They do not count as damage, so the status
    // stays plain success.
    ASSERT_EQ(d.info.status, BitmapStatus::kDecoded);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(d.image->GetPixel(x, 0), palm::SystemPaletteColor(0x55));
        EXPECT_EQ(d.image->GetPixel(x, 1), palm::SystemPaletteColor(x < 4 ? 0x55 : 0x01));
        EXPECT_EQ(d.image->GetPixel(x, 2), palm::SystemPaletteColor(0x02));
    }
}

TEST(DecodePalmBitmap, CarriedRunCoveringWholeRowsReadsNoData) {
    Header h;
    h.width = 4;
    h.height = 5;
    h.row_bytes = 4;
    h.depth = 8;
    h.version = 2;
    h.flags = palm::kBitmapCompressed;
    h.compression = palm::kBitmapRunLength;
    // One run of 18 covers four rows and half of the fifth.
    const auto d = DecodeOne(Bitmap(h, {0, 0, 18, 0x07, 2, 0x08}));
    ASSERT_TRUE(d.image);
    // Rows 1 to 3 come entirely from the carry. A decoder that wanted a fresh pair for each row
    // would run out of data and return fewer than 5 rows.
    ASSERT_EQ(d.image->Height(), 5);
    // This pixel is byte 15 of the picture. The next two checks are bytes 17 and 18, the last byte
    // of the run of 18 and the first one after it.
    EXPECT_EQ(d.image->GetPixel(3, 3), palm::SystemPaletteColor(0x07));
    EXPECT_EQ(d.image->GetPixel(1, 4), palm::SystemPaletteColor(0x07));
    EXPECT_EQ(d.image->GetPixel(2, 4), palm::SystemPaletteColor(0x08));
}

// ---------------------------------------------------------------------------
// The family walk

TEST(DecodePalmBitmap, DummyHeaderIsSkipped) {
    Header h;
    h.width = 2;
    h.height = 1;
    h.row_bytes = 2;
    h.depth = 8;
    // A header of 16 zero bytes stands in front of the real bitmap. Its next offset is 0 as well,
    // yet it must not be taken for the last bitmap.
    std::vector<std::uint8_t> family(16, 0);
    const auto real = Bitmap(h, {0xD7, 0xFF});
    family.insert(family.end(), real.begin(), real.end());
    const auto d = DecodeOne(Pad(family, 36));
    ASSERT_TRUE(d.image);
    // One call steps over the dummy and returns the real bitmap, so the offset counts from where
    // the call started and not from the bitmap it found.
    EXPECT_EQ(d.info.offset, 16u);
    EXPECT_EQ(d.image->GetPixel(0, 0), 0x111111u);
}

TEST(DecodePalmBitmap, UndecodableBitmapsKeepTheWalkGoing) {
    Header packbits;
    packbits.width = 4;
    packbits.height = 1;
    packbits.row_bytes = 4;
    packbits.depth = 8;
    packbits.version = 2;
    packbits.flags = palm::kBitmapCompressed;
    packbits.compression = palm::kBitmapPackBits;
    // The offset has to agree with the padding further down: 6 words are 24 bytes and the 5 words
    // of the empty bitmap are 20. The third bitmap therefore starts at 24 + 20 = 44.
    packbits.next_words = 6;  // 24 bytes
    Header empty = packbits;
    empty.width = 0;
    // Clearing the flags takes the compression out of play, so the zero width is what the decoder
    // reports for this bitmap.
    empty.flags = 0;
    empty.next_words = 5;
    Header good;
    good.width = 1;
    good.height = 1;
    good.row_bytes = 2;
    good.depth = 8;
    auto family = Pad(Bitmap(packbits, {0, 4, 0xFF, 1, 2, 3}), 24);
    const auto e = Pad(Bitmap(empty, {}), 20);
    family.insert(family.end(), e.begin(), e.end());
    const auto g = Bitmap(good, {0xD7, 0});
    family.insert(family.end(), g.begin(), g.end());

    const auto all = palm::DecodePalmBitmapFamily(family, false);
    // Bitmaps without an image keep their place in the list, so positions in the result match
    // positions in the family.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].info.status, BitmapStatus::kUnsupportedCompression);
    // The compression number is reported even when the decoder cannot unpack it.
    EXPECT_EQ(all[0].info.compression, 2);
    EXPECT_FALSE(all[0].image);
    EXPECT_EQ(all[1].info.status, BitmapStatus::kEmpty);
    EXPECT_EQ(all[1].info.offset, 24u);
    EXPECT_FALSE(all[1].image);
    ASSERT_TRUE(all[2].image);
    EXPECT_EQ(all[2].info.offset, 44u);
    EXPECT_EQ(all[2].image->GetPixel(0, 0), 0x111111u);
}

TEST(DecodePalmBitmap, NextOffsetPastTheFamilyEndsTheWalk) {
    Header h;
    h.width = 1;
    h.height = 1;
    h.row_bytes = 2;
    h.depth = 8;
    // 100 words are 400 bytes, far past the 40 bytes given. The step is not taken and the
    // remaining count becomes 0, which ends a walk.
    h.next_words = 100;
    const auto d = DecodeOne(Pad(Bitmap(h, {0xD7, 0}), 40));
    ASSERT_TRUE(d.image);  // the bitmap itself still decodes
    EXPECT_EQ(d.remaining_after, 0u);
}

// ---------------------------------------------------------------------------
// Pictures from an independent encoder

struct FixtureCase {
    const char* file;
    const char* picture;
    int version;
    int compression;  // -1 uncompressed
    // 0 for headers below version 3, as in the table.
    int density;
};

// Holds no state of its own. Each row of kFixtures becomes one test, so a failure names the file
// that caused it.
class EncoderFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(EncoderFixture, DecodesToTheSourcePicture) {
    const auto& c = GetParam();
    const auto bytes = ReadBytes(DataPath(c.file));
    // Checked before decoding, because an empty fixture would otherwise look like a fault of the
    // decoder.
    ASSERT_FALSE(bytes.empty()) << c.file;
    const RgbImage expected = ReadPlainPnm(DataPath(c.picture));
    ASSERT_FALSE(expected.Empty());
    const auto d = DecodeOne(bytes, true);
    // The header values are compared before the PackBits branch returns, so they are checked for
    // the files the decoder refuses too.
    EXPECT_EQ(d.info.version, c.version);
    EXPECT_EQ(d.info.compression, c.compression);
    EXPECT_EQ(d.density, c.density);
    if (c.compression == palm::kBitmapPackBits) {
        EXPECT_FALSE(d.image);
        EXPECT_EQ(d.info.status, BitmapStatus::kUnsupportedCompression);
        return;
    }
    ASSERT_TRUE(d.image) << palm::BitmapStatusText(d.info.status);
    EXPECT_EQ(d.info.status, BitmapStatus::kDecoded);
    // -1 stands for no difference between the two pictures.
    EXPECT_EQ(FirstDifference(*d.image, expected), -1) << c.file;
}

// One source picture appears under several compressions and header versions, and all that decode
// must give the same pixels. Uncompressed files have version 0 at one bit and version 1 above,
// compressed ones version 2; version 3 files add density 144. The transparent files share the
// plain picture, since a transparent colour leaves the pixels unchanged.
const FixtureCase kFixtures[] = {
    {"d1.palm", "d1.pnm", 0, -1, 0},
    {"d1-scanline.palm", "d1.pnm", 2, 0, 0},
    {"d1-rle.palm", "d1.pnm", 2, 1, 0},
    {"d1-packbits.palm", "d1.pnm", 2, 2, 0},
    {"d1-v3.palm", "d1.pnm", 3, -1, 144},
    {"d1-v3-scanline.palm", "d1.pnm", 3, 0, 144},
    {"d1-v3-rle.palm", "d1.pnm", 3, 1, 144},
    {"d2.palm", "d2.pnm", 1, -1, 0},
    {"d2-scanline.palm", "d2.pnm", 2, 0, 0},
    {"d2-rle.palm", "d2.pnm", 2, 1, 0},
    {"d2-packbits.palm", "d2.pnm", 2, 2, 0},
    {"d2-v3.palm", "d2.pnm", 3, -1, 144},
    {"d2-v3-scanline.palm", "d2.pnm", 3, 0, 144},
    {"d2-v3-rle.palm", "d2.pnm", 3, 1, 144},
    {"d4.palm", "d4.pnm", 1, -1, 0},
    {"d4-scanline.palm", "d4.pnm", 2, 0, 0},
    {"d4-rle.palm", "d4.pnm", 2, 1, 0},
    {"d4-packbits.palm", "d4.pnm", 2, 2, 0},
    {"d4-v3.palm", "d4.pnm", 3, -1, 144},
    {"d4-v3-scanline.palm", "d4.pnm", 3, 0, 144},
    {"d4-v3-rle.palm", "d4.pnm", 3, 1, 144},
    {"d8.palm", "d8.pnm", 1, -1, 0},
    {"d8-scanline.palm", "d8.pnm", 2, 0, 0},
    {"d8-rle.palm", "d8.pnm", 2, 1, 0},
    {"d8-packbits.palm", "d8.pnm", 2, 2, 0},
    {"d8-v3.palm", "d8.pnm", 3, -1, 144},
    {"d8-v3-scanline.palm", "d8.pnm", 3, 0, 144},
    {"d8-v3-rle.palm", "d8.pnm", 3, 1, 144},
    {"d8-transparent.palm", "d8.pnm", 2, -1, 0},
    {"d16.palm", "d16.pnm", 1, -1, 0},
    {"d16-v3.palm", "d16.pnm", 3, -1, 144},
    {"d16-transparent.palm", "d16.pnm", 2, -1, 0},
    {"d16-v3-transparent.palm", "d16.pnm", 3, -1, 144},
    {"table.palm", "table.pnm", 1, -1, 0},
};

INSTANTIATE_TEST_SUITE_P(Pnmtopalm, EncoderFixture, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             std::string name = info.param.file;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so d1-v3.palm becomes d1_v3_palm. Names must also be unique,
                             // so two files must not differ in punctuation alone. The cast matters
                             // because isalnum is undefined for negative char values.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(EncoderFixtureTransparency, TransparentColourIsTheMarkedColour) {
    for (const char* file : {"d8-transparent.palm", "d16-transparent.palm", "d16-v3-transparent.palm"}) {
        const auto d = DecodeOne(ReadBytes(DataPath(file)), true);
        ASSERT_TRUE(d.image) << file;
        // The colour means something only when the image has one, so this is asserted before it is
        // read.
        ASSERT_TRUE(d.image->HasTransparentColor()) << file;
        // The fixtures mark the colour of the first pixel.
        EXPECT_EQ(d.image->TransparentColor(), d.image->GetPixel(0, 0)) << file;
    }
    // Without the transparency flag 8 and 16 bits have none, fewer bits white.
    EXPECT_FALSE(DecodeOne(ReadBytes(DataPath("d8.palm"))).image->HasTransparentColor());
    EXPECT_FALSE(DecodeOne(ReadBytes(DataPath("d16.palm"))).image->HasTransparentColor());
    // Fewer than 8 bits without the flag still give white, the same rule as in
    // TransparentColourRules.
    EXPECT_EQ(DecodeOne(ReadBytes(DataPath("d4.palm"))).image->TransparentColor(), 0xFFFFFFu);
}

TEST(EncoderFixtureFamily, WalksEveryBitmapIncludingThoseBehindTheDummy) {
    const auto bytes = ReadBytes(DataPath("family.palm"));
    const auto all = palm::DecodePalmBitmapFamily(bytes, true);
    struct Want {
        int depth, version, density;
        const char* picture;
    };
    const Want want[] = {{1, 0, 0, "d1.pnm"}, {2, 2, 0, "d2.pnm"},   {4, 2, 0, "d4.pnm"},
                         {8, 1, 0, "d8.pnm"}, {8, 3, 144, "d8.pnm"}, {16, 3, 144, "d16.pnm"}};
    // Must stop the test on a mismatch: the loop runs over the results and indexes want, so extra
    // results would read past its end.
    ASSERT_EQ(all.size(), std::size(want));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].info.depth, want[i].depth) << i;
        EXPECT_EQ(all[i].info.version, want[i].version) << i;
        EXPECT_EQ(all[i].info.density, want[i].density) << i;
        ASSERT_TRUE(all[i].image) << i;
        EXPECT_EQ(FirstDifference(*all[i].image, ReadPlainPnm(DataPath(want[i].picture))), -1) << i;
    }
    // With 16-bit decoding off only the last bitmap is lost.
    const auto off = palm::DecodePalmBitmapFamily(bytes, false);
    // A refused 16-bit bitmap keeps its entry and loses only its image. That is why index 4, the
    // 8-bit version 3 bitmap, can still be looked up by position.
    ASSERT_EQ(off.size(), all.size());
    EXPECT_FALSE(off.back().image);
    EXPECT_TRUE(off[4].image);
}

// ---------------------------------------------------------------------------
// Malformed input: no image or a clipped one, never a read outside the
// bytes (the sanitizer build checks that) nor an allocation beyond them.

TEST(DecodePalmBitmapMalformed, Cases) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        BitmapStatus status;
        // 0 means that no image is expected at all. Any other number is how many complete rows
        // survive.
        int rows;  // rows of the image when one is expected
    };
    // Fixes version 2 and leaves the next offset alone, so each case is a family of one bitmap.
    auto header = [](int w, int hgt, int rb, int depth, std::uint16_t flags, int compression) {
        Header h;
        h.width = w;
        h.height = hgt;
        h.row_bytes = rb;
        h.depth = depth;
        h.version = 2;
        h.flags = flags;
        h.compression = compression;
        return h;
    };
    const std::uint16_t c = palm::kBitmapCompressed;
    std::vector<std::uint8_t> many_runs = {0, 0};
    // 500 runs of 255 give 127500 bytes. The first row takes 65535 of them and the 61965 left
    // cannot fill a second, so exactly one row survives although the header claims 65535.
    for (int i = 0; i < 500; ++i) many_runs.insert(many_runs.end(), {255, 0x10});

    // Only whole rows count: 9 bytes in rows of 4 give two, and runs of 10 + 10 + 10 never
    // complete a row of 200. At least one whole row gives kClipped, none gives kNoRows. A row
    // length too small for the width is refused on its own: 16 one-bit pixels need 2 bytes. The
    // colour table claims 65535 entries of 4 bytes in an input of 30. Zero-length runs use up data
    // without output, so the loop ends with the data.
    const std::vector<Case> cases = {
        {"16 bytes", std::vector<std::uint8_t>(16, 0), BitmapStatus::kTruncated, 0},
        {"17 bytes, 65535 x 65535", Bitmap(header(65535, 65535, 65535, 8, 0, 0), {0x01}),
         BitmapStatus::kNoRows, 0},
        {"65535 x 65535, run-length: as many rows as the runs fill",
         Bitmap(header(65535, 65535, 65535, 8, c, 1), many_runs), BitmapStatus::kClipped, 1},
        {"bytes per row too small", Pad(Bitmap(header(16, 1, 1, 1, 0, 0), {0xFF}), 20),
         BitmapStatus::kRowTooShort, 0},
        {"bytes per row 0", Pad(Bitmap(header(4, 1, 0, 8, 0, 0), {}), 20), BitmapStatus::kRowTooShort, 0},
        {"uncompressed rows cut off", Bitmap(header(4, 3, 4, 8, 0, 0), {1, 2, 3, 4, 5, 6, 7, 8, 9}),
         BitmapStatus::kClipped, 2},
        {"run that never fills a row", Bitmap(header(200, 1, 200, 8, c, 1), {0, 0, 10, 1, 10, 2, 10, 3}),
         BitmapStatus::kNoRows, 0},
        {"second row never filled", Bitmap(header(4, 2, 4, 8, c, 1), {0, 0, 4, 1, 3, 2}),
         BitmapStatus::kClipped, 1},
        {"zero-length runs", Bitmap(header(4, 1, 4, 8, c, 1), {0, 0, 0, 1, 0, 1, 0, 1}),
         BitmapStatus::kNoRows, 0},
        {"scan line ends inside a row", Bitmap(header(10, 1, 10, 8, c, 0), {0, 0, 0xFF, 1, 2}),
         BitmapStatus::kNoRows, 0},
        {"scan line ends before the flag byte", Bitmap(header(10, 2, 10, 8, c, 0), {0, 0, 0x00, 0x00}),
         BitmapStatus::kClipped, 1},
        {"colour table longer than the data",
         Pad(Bitmap(header(1, 1, 2, 8, palm::kBitmapHasColorTable, 0), {0xFF, 0xFF}), 30),
         BitmapStatus::kNoRows, 0},
        {"direct colour info cut off", Bitmap(header(1, 1, 2, 16, palm::kBitmapDirectColor, 0), {5, 6, 5}),
         BitmapStatus::kNoRows, 0},
        {"compressed size field cut off", Bitmap(header(1, 1, 2, 8, c, 0), {0}), BitmapStatus::kNoRows, 0},
        {"version 3 header cut off", Pad(BitmapV3(header(1, 1, 2, 8, 0, 0), 0, 0, 0, {}), 20),
         BitmapStatus::kTruncated, 0},
    };
    for (const auto& k : cases) {
        const auto d = DecodeOne(k.bytes, true);
        EXPECT_EQ(d.info.status, k.status) << k.what << ": " << palm::BitmapStatusText(d.info.status);
        if (k.rows == 0) {
            EXPECT_FALSE(d.image) << k.what;
        } else {
            ASSERT_TRUE(d.image) << k.what;
            EXPECT_EQ(d.image->Height(), k.rows) << k.what;
            // The row count in the info has to agree with the image, not with the height the
            // header claims.
            EXPECT_EQ(d.info.rows, k.rows) << k.what;
        }
        // Even a broken bitmap uses up the input, so a walk over it cannot loop forever.
        EXPECT_EQ(d.remaining_after, 0u) << k.what;
    }
}

TEST(DecodePalmBitmapMalformed, ABitmapDoesNotReadIntoTheNextOne) {
    // The first bitmap claims 4 rows but the next bitmap starts after 1: its
    // image stops there instead of decoding the neighbour's bytes.
    Header h;
    h.width = 4;
    h.height = 4;
    h.row_bytes = 4;
    h.depth = 8;
    h.next_words = 5;  // 20 bytes: header and one row
    auto family = Bitmap(h, {1, 2, 3, 4});
    Header n = h;
    // The copy still has the offset of the first bitmap, so it is reset to 0 to make this one the
    // last.
    n.next_words = 0;
    const auto second = Bitmap(n, std::vector<std::uint8_t>(16, 9));
    family.insert(family.end(), second.begin(), second.end());
    const auto all = palm::DecodePalmBitmapFamily(family, false);
    ASSERT_EQ(all.size(), 2u);
    ASSERT_TRUE(all[0].image);
    // The limit is the start of the next bitmap, not the end of the family. Without it the second
    // header and its pixels would show up as rows of the first image.
    EXPECT_EQ(all[0].image->Height(), 1);
    EXPECT_EQ(all[0].info.status, BitmapStatus::kClipped);
    ASSERT_TRUE(all[1].image);
    EXPECT_EQ(all[1].image->Height(), 4);
}

TEST(DecodePalmBitmapMalformed, TinyNextOffsetsStillEnd) {
    // Each 4 bytes read as a header: 1 x 1, depth 0, next offset 1 word. The
    // walk steps 4 bytes at a time and ends.
    std::vector<std::uint8_t> family;
    for (int i = 0; i < 64; ++i) family.insert(family.end(), {0x00, 0x01, 0x00, 0x01});
    const auto all = palm::DecodePalmBitmapFamily(family, true);
    // 64 groups of 4 bytes allow at most 64 results. The test bounds the count without fixing it,
    // as the point is that every step moves forward.
    EXPECT_LE(all.size(), family.size() / 4);
}

TEST(DecodePalmBitmapMalformed, EveryByteOfARealFamilyMutated) {
    // A small deterministic fuzz: each byte of the fixture family set to a
    // few values in turn. Images must match the sizes their headers allow.
    const auto original = ReadBytes(DataPath("family.palm"));
    ASSERT_FALSE(original.empty());
    for (std::size_t i = 0; i < original.size(); ++i) {
        for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x01}}) {
            // A fresh copy each time, so that only one byte differs from the original and a
            // failure points at one field.
            auto bytes = original;
            bytes[i] = v;
            for (bool sixteen : {false, true}) {
                for (const auto& b : palm::DecodePalmBitmapFamily(bytes, sixteen)) {
                    // A mutation may well cost an image; only the images that do come back have to
                    // be consistent.
                    if (!b.image) continue;
                    // Clipping takes away rows but never columns, hence equality for the width and
                    // only an upper bound for the height.
                    ASSERT_EQ(b.image->Width(), b.info.width);
                    ASSERT_LE(b.image->Height(), b.info.height);
                    ASSERT_EQ(b.image->DataSize(),
                              static_cast<std::size_t>(b.image->Width()) * b.image->Height() * 3);
                    // No more pixels than the family's bytes can describe.
                    ASSERT_LE(b.image->DataSize(), bytes.size() * 8 * 3 * 128);
                }
            }
        }
    }
}
