// Colour counting and reduction: the histogram boxes of the median cut, the
// order of its choices, padding and the palettes.

#include <gtest/gtest.h>
#include <palmdata/palette.h>
#include <palmdata/rgb_image_quantise.h>

#include <set>

namespace {

palm::RgbImage Image(int w, int h, const std::vector<std::uint32_t>& pixels) {
    palm::RgbImage image;
    EXPECT_TRUE(image.Create(w, h));
    for (int i = 0; i < w * h; ++i) image.SetPixel(i % w, i / w, pixels[static_cast<std::size_t>(i)]);
    return image;
}

std::set<std::uint32_t> Colours(const palm::RgbImage& image) {
    std::set<std::uint32_t> out;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) out.insert(image.GetPixel(x, y));
    return out;
}

TEST(Quantise, CountsGreysAndColour) {
    palm::RgbImage image = Image(4, 1, {0x000000, 0x808080, 0x808080, 0xFFFFFF});
    EXPECT_EQ(palm::CountColours(image), 3);
    EXPECT_FALSE(palm::IsColoured(image));
    image.SetPixel(0, 0, 0x010000);
    EXPECT_TRUE(palm::IsColoured(image));
    struct Case {
        std::uint32_t colour;
        std::uint8_t grey;
    } greys[] = {{0xFF0000, 54}, {0x00FF00, 182}, {0x0000FF, 18}, {0xFFFFFF, 255}, {0x404040, 64}};
    for (const Case& c : greys) {
        palm::RgbImage one = Image(1, 1, {c.colour});
        palm::ToGrey(one);
        EXPECT_EQ(one.GetPixel(0, 0), c.grey * 0x010101u) << std::hex << c.colour;
    }
}

// Four corners of equal weight that differ in red and in blue alike: the
// first split goes along blue, so the two boxes keep their blue apart.
TEST(Quantise, MedianCutSplitsBlueFirstOnATie) {
    palm::RgbImage image = Image(4, 1, {0x000000, 0xF80000, 0x0000F8, 0xF800F8});
    palm::MedianCut(image, 2);
    EXPECT_EQ(Colours(image), (std::set<std::uint32_t>{0x7C0000, 0x7C00F8}));
    // A third box: the least-split box with more than one cell is the first.
    image = Image(4, 1, {0x000000, 0xF80000, 0x0000F8, 0xF800F8});
    palm::MedianCut(image, 3);
    EXPECT_EQ(Colours(image), (std::set<std::uint32_t>{0x000000, 0xF80000, 0x7C00F8}));
}

TEST(Quantise, MedianCutWeighsByPixelsAndMakesNearWhiteWhite) {
    // Three dark pixels and one light: one box, the pixel-weighted mean of
    // the cells' corners (0 and 64).
    palm::RgbImage image = Image(4, 1, {0x000000, 0x000000, 0x000000, 0x404040});
    palm::MedianCut(image, 1);
    EXPECT_EQ(Colours(image), (std::set<std::uint32_t>{0x101010}));
    // The top cell's corner is 248: such a box is pure white.
    image = Image(2, 1, {0xFAFAFA, 0xFFFFFF});
    palm::MedianCut(image, 1);
    EXPECT_EQ(Colours(image), (std::set<std::uint32_t>{0xFFFFFF}));
    // Never more boxes than used cells.
    image = Image(3, 1, {0x000000, 0x000001, 0x808080});
    palm::MedianCut(image, 256);
    EXPECT_EQ(Colours(image), (std::set<std::uint32_t>{0x000000, 0x808080}));
}

TEST(Quantise, MedianCutReachesTheCount) {
    palm::RgbImage image;
    ASSERT_TRUE(image.Create(256, 256));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            image.SetPixel(x, y,
                           (static_cast<std::uint32_t>(x) << 16) | (static_cast<std::uint32_t>(y) << 8) |
                               static_cast<std::uint32_t>((x * y) & 0xFF));
    for (int n : {2, 16, 256}) {
        palm::RgbImage cut = image;
        palm::MedianCut(cut, n);
        EXPECT_LE(palm::CountColours(cut), n);
        EXPECT_GE(palm::CountColours(cut), n - 1);
    }
}

TEST(Quantise, PadToCentresOnWhite) {
    palm::RgbImage image = Image(2, 2, {0x000001, 0x000002, 0x000003, 0x000004});
    ASSERT_TRUE(palm::PadTo(image, 5, 4));
    ASSERT_EQ(image.Width(), 5);
    EXPECT_EQ(image.GetPixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(image.GetPixel(1, 1), 0x000001u);  // 5 / 2 - 2 / 2 = 1
    EXPECT_EQ(image.GetPixel(2, 2), 0x000004u);
    EXPECT_EQ(image.GetPixel(3, 3), 0xFFFFFFu);
    // Larger than the canvas: cut, from the top left.
    palm::RgbImage wide = Image(4, 1, {1, 2, 3, 4});
    ASSERT_TRUE(palm::PadTo(wide, 2, 3));
    EXPECT_EQ(wide.GetPixel(0, 1), 1u);
    EXPECT_EQ(wide.GetPixel(1, 1), 2u);
    EXPECT_EQ(wide.GetPixel(0, 0), 0xFFFFFFu);
}

TEST(Quantise, PalettesInOrderOfFirstAppearance) {
    const palm::RgbImage image = Image(3, 2, {0x00FF00, 0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000, 0xFFFFFF});
    const palm::IndexedImage indexed = palm::BuildPalette(image);
    EXPECT_EQ(indexed.palette, (std::vector<std::uint32_t>{0x00FF00, 0xFF0000, 0x0000FF, 0xFFFFFF}));
    EXPECT_EQ(indexed.indexes, (std::vector<std::uint8_t>{0, 1, 0, 2, 1, 3}));

    // The system palette: the first of equal entries (black fills 230 on),
    // the nearest one otherwise.
    const auto& system = palm::SystemPalette();
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t got = palm::NearestSystemColour(system[static_cast<std::size_t>(i)]);
        EXPECT_EQ(system[got], system[static_cast<std::size_t>(i)]);
        EXPECT_LE(got, i);
    }
    EXPECT_EQ(palm::NearestSystemColour(0xFFFFFF), 0);
    EXPECT_EQ(palm::NearestSystemColour(0x000000), 230);
    EXPECT_EQ(system[palm::NearestSystemColour(0x121212)], 0x111111u);
    EXPECT_EQ(palm::MapToSystemPalette(image)[5], 0);
}

}  // namespace
