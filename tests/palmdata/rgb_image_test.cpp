// RgbImage: pixels, scaling, the canvas bitmap and PNG files.

#include "palmdata/rgb_image.h"

#include <gtest/gtest.h>
#include <testsupport/temp_folder.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "test_util.h"

using namespace bmtest;
using palm::RgbImage;

namespace {

using testsupport::TempFolder;

RgbImage Filled(int w, int h, std::uint32_t color) {
    RgbImage image;
    image.Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.SetPixel(x, y, color);
    return image;
}

RgbImage Row(std::initializer_list<std::uint32_t> colors) {
    RgbImage image;
    image.Create(static_cast<int>(colors.size()), 1);
    int x = 0;
    for (std::uint32_t c : colors) image.SetPixel(x++, 0, c);
    return image;
}

}  // namespace

TEST(RgbImage, CreateIsBlackWithoutTransparency) {
    RgbImage image;
    image.SetTransparentColor(0x123456);
    ASSERT_TRUE(image.Create(3, 2));
    EXPECT_EQ(image.DataSize(), 18u);
    EXPECT_FALSE(image.HasTransparentColor());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(image.GetPixel(x, y), 0u);
    image.SetPixel(2, 1, 0xA1B2C3);
    EXPECT_EQ(image.GetPixel(2, 1), 0xA1B2C3u);
    EXPECT_EQ(image.Data()[15], 0xA1);  // red first, rows from the top
    EXPECT_EQ(image.Data()[17], 0xC3);
    // Outside the image: ignored / 0.
    image.SetPixel(3, 0, 0xFFFFFF);
    image.SetPixel(-1, 0, 0xFFFFFF);
    EXPECT_EQ(image.GetPixel(3, 0), 0u);
    EXPECT_EQ(image.GetPixel(0, -1), 0u);
}

TEST(RgbImage, CreateRefusesImpossibleSizes) {
    RgbImage image;
    EXPECT_FALSE(image.Create(-1, 5));
    EXPECT_FALSE(image.Create(65535 * 4, 65535 * 4));
    EXPECT_TRUE(image.Empty());
    EXPECT_TRUE(image.Create(0, 0));
    EXPECT_TRUE(image.Empty());
}

TEST(RgbImage, ScaleToFitKeepsTheAspectRatio) {
    struct Case {
        int w, h, max_w, max_h, want_w, want_h;
    };
    const Case cases[] = {
        {32, 24, 16, 16, 16, 12}, {24, 32, 16, 16, 12, 16},
        {32, 32, 16, 16, 16, 16}, {8, 8, 16, 16, 16, 16},  // enlarges too
        {30, 7, 16, 16, 16, 3},                            // 53 % of 7 = 3.71
        {100, 33, 16, 16, 16, 5},                          // 16 % of 33 = 5.28
    };
    for (const auto& c : cases) {
        RgbImage source = Filled(c.w, c.h, 0x336699);
        RgbImage target;
        ASSERT_EQ(source.ScaleToFit(c.max_w, c.max_h, target), 0) << c.w << "x" << c.h;
        EXPECT_EQ(target.Width(), c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(target.Height(), c.want_h) << c.w << "x" << c.h;
        EXPECT_EQ(target.GetPixel(target.Width() / 2, target.Height() / 2), 0x336699u);
    }
    RgbImage in_place = Filled(32, 24, 0x010203);
    ASSERT_EQ(in_place.ScaleToFit(16, 16), 0);
    EXPECT_EQ(in_place.Width(), 16);
    EXPECT_EQ(in_place.Height(), 12);
}

TEST(RgbImage, ScaleToFitFailsWhenNothingFits) {
    RgbImage empty;
    RgbImage target;
    EXPECT_EQ(empty.ScaleToFit(16, 16, target), -1);
    // 2000 pixels wide into 16: 0 % would give an image of no height.
    EXPECT_EQ(Filled(2000, 10, 0).ScaleToFit(16, 16, target), -1);
    EXPECT_EQ(Filled(10, 10, 0).ScaleToFit(0, 16, target), -1);
}

TEST(RgbImage, ResampleTriangleFilter) {
    // Enlarging 2 -> 4: centres 0, 0.5, 1, 1.5 of the source.
    RgbImage up;
    ASSERT_EQ(Row({0x000000, 0xFFFFFF}).Resample(4, 1, up), 0);
    EXPECT_EQ(up.GetPixel(0, 0), 0x000000u);
    EXPECT_EQ(up.GetPixel(1, 0), 0x7F7F7Fu);  // 127.5 truncated
    EXPECT_EQ(up.GetPixel(2, 0), 0xFFFFFFu);
    EXPECT_EQ(up.GetPixel(3, 0), 0xFFFFFFu);
    // Shrinking 4 -> 2: support 2, weights halved.
    RgbImage down;
    ASSERT_EQ(Row({0x000000, 0x646464, 0xC8C8C8, 0xFFFFFF}).Resample(2, 1, down), 0);
    EXPECT_EQ(down.GetPixel(0, 0), 0x212121u);  // 100 / 3 = 33.3
    EXPECT_EQ(down.GetPixel(1, 0), 0xBCBCBCu);  // 25 + 100 + 63.75 = 188.75
    // Columns use the same filter.
    RgbImage column;
    column.Create(1, 2);
    column.SetPixel(0, 1, 0xFF0000);
    RgbImage tall;
    ASSERT_EQ(column.Resample(1, 4, tall), 0);
    EXPECT_EQ(tall.GetPixel(0, 1), 0x7F0000u);
    // Same size: unchanged.
    RgbImage same;
    const RgbImage row = Row({0x102030, 0x405060, 0x708090});
    ASSERT_EQ(row.Resample(3, 1, same), 0);
    EXPECT_EQ(FirstDifference(row, same), -1);
}

TEST(RgbImage, ResampleResultHasNoTransparentColour) {
    RgbImage image = Filled(4, 4, 0xFFFFFF);
    image.SetTransparentColor(0xFFFFFF);
    RgbImage out;
    ASSERT_EQ(image.Resample(2, 2, out), 0);
    EXPECT_FALSE(out.HasTransparentColor());
}

TEST(RgbImage, ToDibCentresOnTheTransparentColour) {
    RgbImage image = Filled(22, 22, 0x0000FF);
    image.SetPixel(0, 0, 0x112233);
    image.SetTransparentColor(0x00FF00);
    const auto dib = image.ToDib(32, 32, true);
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->width, 32);
    EXPECT_EQ(dib->height, 32);
    EXPECT_EQ(dib->stride, 96);
    ASSERT_EQ(dib->bits.size(), 96u * 32);
    // The top-left image pixel lands at (5, 5), blue green red.
    const std::uint8_t* p = dib->PixelAt(5, 5);
    EXPECT_EQ(p[0], 0x33);
    EXPECT_EQ(p[1], 0x22);
    EXPECT_EQ(p[2], 0x11);
    // Bottom-up: the first stored row is the bottom row, (5, 31 - 5 - 21 ...).
    EXPECT_EQ(dib->PixelAt(0, 31), dib->bits.data());
    // Canvas in the transparent colour, image in its own.
    const std::uint8_t* canvas = dib->PixelAt(4, 5);
    EXPECT_EQ(canvas[0], 0x00);
    EXPECT_EQ(canvas[1], 0xFF);
    EXPECT_EQ(canvas[2], 0x00);
    EXPECT_EQ(dib->PixelAt(26, 26)[0], 0xFF);  // image blue, last pixel
    EXPECT_EQ(dib->PixelAt(27, 26)[1], 0xFF);  // canvas again
}

TEST(RgbImage, ToDibByteOrderAndCanvasFill) {
    RgbImage image = Filled(1, 1, 0x123456);
    image.SetTransparentColor(0xABCDEF);
    for (bool swap : {true, false}) {
        const auto dib = image.ToDib(3, 1, swap);
        ASSERT_TRUE(dib);
        EXPECT_EQ(dib->stride, 12);  // padded to 4 bytes
        const std::uint8_t* px = dib->PixelAt(1, 0);
        const std::uint8_t* bg = dib->PixelAt(0, 0);
        if (swap) {
            EXPECT_EQ(px[0], 0x56);
            EXPECT_EQ(px[2], 0x12);
            EXPECT_EQ(bg[0], 0xEF);
            EXPECT_EQ(bg[2], 0xAB);
        } else {
            // The fill follows the pixels' byte order, so a transparent pixel
            // and the canvas still match.
            EXPECT_EQ(px[0], 0x12);
            EXPECT_EQ(px[2], 0x56);
            EXPECT_EQ(bg[0], 0xAB);
            EXPECT_EQ(bg[2], 0xEF);
        }
    }
    // Without a transparent colour the canvas is white.
    const auto white = Filled(1, 1, 0).ToDib(2, 2, true);
    ASSERT_TRUE(white);
    EXPECT_EQ(white->PixelAt(1, 1)[0], 0xFF);
    EXPECT_EQ(white->PixelAt(0, 0)[0], 0x00);
    EXPECT_FALSE(Filled(1, 1, 0).ToDib(0, 16, true));
}

TEST(RgbImage, ToDibCutsWhatDoesNotFit) {
    RgbImage image;
    image.Create(40, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) image.SetPixel(x, y, static_cast<std::uint32_t>(x));
    const auto dib = image.ToDib(32, 32, false);
    ASSERT_TRUE(dib);
    // Wider than the canvas: no horizontal offset, cut at 32; lower: offset 6.
    EXPECT_EQ(dib->PixelAt(0, 6)[2], 0);
    EXPECT_EQ(dib->PixelAt(31, 6)[2], 31);
    EXPECT_EQ(dib->PixelAt(31, 5)[2], 0xFF);
}

TEST(RgbImagePng, WriteAndReadBack) {
    TempFolder dir;
    RgbImage image;
    image.Create(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) image.SetPixel(x, y, static_cast<std::uint32_t>(x * 0x331100 + y * 0x44));
    image.SetTransparentColor(0x00FF00);
    const auto path = dir.path() / "a.png";
    ASSERT_EQ(image.WritePng(path), 1);
    EXPECT_EQ(dir.Names().size(), 1u);  // no temporary file left
    RgbImage back;
    ASSERT_EQ(back.ReadPng(path), 0);
    EXPECT_EQ(FirstDifference(image, back), -1);
    ASSERT_TRUE(back.HasTransparentColor());
    EXPECT_EQ(back.TransparentColor(), 0x00FF00u);

    image.ClearTransparentColor();
    ASSERT_EQ(image.WritePng(path), 1);  // replaces the file
    ASSERT_EQ(back.ReadPng(path), 0);
    EXPECT_FALSE(back.HasTransparentColor());
}

TEST(RgbImagePng, FailedWritesLeaveNoFile) {
    TempFolder dir;
    // libpng refuses an image of no size: -1, and nothing is left behind.
    RgbImage empty;
    EXPECT_EQ(empty.WritePng(dir.path() / "empty.png"), -1);
    EXPECT_EQ(dir.Names().size(), 0u);
    // A folder that does not exist.
    EXPECT_EQ(Filled(2, 2, 0).WritePng(dir.path() / "missing" / "x.png"), -1);
    // A failed write leaves an older file as it was.
    const auto path = dir.path() / "keep.png";
    ASSERT_EQ(Filled(2, 2, 0xFF0000).WritePng(path), 1);
    EXPECT_EQ(empty.WritePng(path), -1);
    RgbImage back;
    ASSERT_EQ(back.ReadPng(path), 0);
    EXPECT_EQ(back.GetPixel(1, 1), 0xFF0000u);
    EXPECT_EQ(dir.Names().size(), 1u);
}

TEST(RgbImagePng, ReadFailures) {
    TempFolder dir;
    RgbImage image = Filled(2, 2, 0x010101);
    EXPECT_EQ(image.ReadPng(dir.path() / "none.png"), -1);
    { std::ofstream(dir.path() / "text.png") << "this is not a picture"; }
    EXPECT_EQ(image.ReadPng(dir.path() / "text.png"), -1);
    // A real file cut in half: libpng reports the error, we return -1 and
    // leave the image as it was.
    const auto bytes = ReadBytes(DataPath("png-palette.png"));
    ASSERT_GT(bytes.size(), 100u);
    {
        std::ofstream out(dir.path() / "cut.png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size() / 2));
    }
    EXPECT_EQ(image.ReadPng(dir.path() / "cut.png"), -1);
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(image.GetPixel(1, 1), 0x010101u);
}

TEST(RgbImagePng, ReadsEveryKindOfPng) {
    struct Case {
        const char* file;
        const char* picture;
        bool has_transparent;
    };
    const Case cases[] = {
        {"png-palette.png", "d8.pnm", true},             // palette, tRNS
        {"png-grey2.png", "d2.pnm", true},               // 2-bit grey, grey tRNS
        {"png-rgb16-interlaced.png", "d16.pnm", false},  // 16-bit RGB, Adam7
        {"png-rgb-trns.png", "d8.pnm", true},            // RGB, colour tRNS
        {"png-alpha.png", "d8.pnm", true},               // alpha dropped
    };
    for (const auto& c : cases) {
        RgbImage image;
        ASSERT_EQ(image.ReadPng(DataPath(c.file)), 0) << c.file;
        const RgbImage expected = ReadPlainPnm(DataPath(c.picture));
        EXPECT_EQ(FirstDifference(image, expected), -1) << c.file;
        EXPECT_EQ(image.HasTransparentColor(), c.has_transparent) << c.file;
    }
    RgbImage trns;
    ASSERT_EQ(trns.ReadPng(DataPath("png-rgb-trns.png")), 0);
    EXPECT_EQ(trns.TransparentColor(), trns.GetPixel(0, 0));  // the fixture marks pixel (0, 0)
    RgbImage grey;
    ASSERT_EQ(grey.ReadPng(DataPath("png-grey2.png")), 0);
    EXPECT_EQ(grey.TransparentColor(), 0xFFFFFFu);
}

TEST(RgbImagePng, GammaChunkIsApplied) {
    // File gamma 1.0 against a screen gamma of 2.2: v' = 255 (v / 255)^(1 / 2.2).
    RgbImage image;
    ASSERT_EQ(image.ReadPng(DataPath("png-gamma.png")), 0);
    const RgbImage source = ReadPlainPnm(DataPath("d4.pnm"));
    ASSERT_EQ(image.Width(), source.Width());
    ASSERT_EQ(image.Height(), source.Height());
    for (int y = 0; y < source.Height(); ++y) {
        for (int x = 0; x < source.Width(); ++x) {
            const double v = source.GetPixel(x, y) & 0xFF;
            const double want = 255.0 * std::pow(v / 255.0, 1.0 / 2.2);
            EXPECT_NEAR(image.GetPixel(x, y) & 0xFF, want, 1.01) << x << "," << y;
        }
    }
}
