// The picture readers and the JPEG writer: every BMP variant the module
// reads, JPEG colour spaces, and files that lie about themselves.

#include <gtest/gtest.h>
#include <picture/readers.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>
// After <cstdio>: the library's header needs FILE and size_t.
#include <jpeglib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes in place, low byte first, and drops everything above 16 bits. The vector must already
// reach past the position. The tests also use these helpers to overwrite fields of a finished
// file.
void Le16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Le32(Bytes& b, std::size_t at, std::uint32_t v) {
    Le16(b, at, v & 0xFFFF);
    Le16(b, at + 2, v >> 16);
}

// A bitmap file: file header, info header (40 bytes) or core header (12),
// the palette (blue, green, red[, 0]) and the data as given.
Bytes Bmp(int w, int h, int bits, std::uint32_t compression, const std::vector<std::uint32_t>& palette,
          const Bytes& data, bool core = false) {
    // The old core header has palette entries of three bytes, while the 40-byte header pads each
    // to four.
    const std::size_t header = core ? 12 : 40, entry = core ? 3 : 4;
    // The pixel data starts right after the palette: with a 40-byte header and two colours that is
    // 14 + 40 + 8 = 62.
    const std::size_t offset = 14 + header + palette.size() * entry;
    // The zero fill supplies every field not set below, and the fourth byte of each long palette
    // entry.
    Bytes b(offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    Le32(b, 2, static_cast<std::uint32_t>(offset + data.size()));
    Le32(b, 10, static_cast<std::uint32_t>(offset));
    Le32(b, 14, static_cast<std::uint32_t>(header));
    // The core header stores width and height in 16 bits and has no field for compression, so that
    // argument has no effect here.
    if (core) {
        Le16(b, 18, static_cast<std::uint32_t>(w));
        Le16(b, 20, static_cast<std::uint32_t>(h));
        Le16(b, 22, 1);
        Le16(b, 24, static_cast<std::uint32_t>(bits));
    } else {
        Le32(b, 18, static_cast<std::uint32_t>(w));
        Le32(b, 22, static_cast<std::uint32_t>(h));
        Le16(b, 26, 1);
        Le16(b, 28, static_cast<std::uint32_t>(bits));
        Le32(b, 30, compression);
        // An uncompressed bitmap may leave its data size at 0, so only compressed ones state it.
        Le32(b, 34, compression != 0 ? static_cast<std::uint32_t>(data.size()) : 0);
        Le32(b, 46, static_cast<std::uint32_t>(palette.size()));
    }
    for (std::size_t i = 0; i < palette.size(); ++i) {
        std::uint8_t* e = b.data() + 14 + header + i * entry;
        e[0] = static_cast<std::uint8_t>(palette[i]);
        e[1] = static_cast<std::uint8_t>(palette[i] >> 8);
        e[2] = static_cast<std::uint8_t>(palette[i] >> 16);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Lists the pixels left to right from the top row down, the order in which the expected tables are
// written.
std::vector<std::uint32_t> Pixels(const palm::RgbImage& image) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) out.push_back(image.GetPixel(x, y));
    return out;
}

constexpr std::uint32_t R = 0xFF0000, G = 0x00FF00, B = 0x0000FF, W = 0xFFFFFF, K = 0x000000;

// In the 1-bit case 0xA0 (101) is stored first and is therefore the bottom row, white, black,
// white; 0x40 is the top one. The 16-bit case is 5-5-5: 0x7C00 has all five red bits set and reads
// as 0xF8. The fourth byte of a 32-bit pixel, 9 here, leaves no trace in the colour.
TEST(BmpReader, EveryDepth) {
    struct Case {
        const char* what;
        // In the RLE8 file 3,1 paints three reds, 0,0 ends the row, 0,3 copies the next three
        // indexes and skips a pad byte, and 0,1 ends the picture. The delta 0,2,2,1 moves two
        // right and one row up. Pixels never painted keep index 0, here black. In RLE4 a run
        // alternates its two halves, so 3,0x12 is 1, 2, 1.
        Bytes file;
        int w, h;
        std::vector<std::uint32_t> pixels;  // rows from the top
    } cases[] = {
        // Rows are stored bottom-up and padded to 4 bytes.
        {"1 bit", Bmp(3, 2, 1, 0, {K, W}, {0xA0, 0, 0, 0, 0x40, 0, 0, 0}), 3, 2, {K, W, K, W, K, W}},
        {"4 bits", Bmp(3, 1, 4, 0, {K, R, G, B}, {0x12, 0x30, 0, 0}), 3, 1, {R, G, B}},
        {"8 bits", Bmp(2, 2, 8, 0, {K, R, G}, {2, 0, 0, 0, 1, 1, 0, 0}), 2, 2, {R, R, G, K}},
        {"16 bits", Bmp(2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}), 2, 1, {0xF80000, 0x0000F8}},
        {"24 bits",
         Bmp(1, 2, 24, 0, {}, {0x01, 0x02, 0x03, 0, 0x30, 0x20, 0x10, 0}),
         1,
         2,
         {0x102030, 0x030201}},
        {"32 bits", Bmp(2, 1, 32, 0, {}, {1, 2, 3, 9, 4, 5, 6, 9}), 2, 1, {0x030201, 0x060504}},
        {"core header", Bmp(2, 1, 8, 0, {R, G}, {1, 0, 0, 0}, true), 2, 1, {G, R}},
        // Run-length: (count, value) pairs and the escapes.
        {"RLE8",
         Bmp(4, 2, 8, 1, {K, R, G}, {3, 1, 0, 0, 0, 3, 2, 1, 2, 0, 0, 1}),
         4,
         2,
         {G, R, G, K, R, R, R, K}},
        {"RLE8 delta", Bmp(3, 2, 8, 1, {K, R}, {0, 2, 2, 1, 1, 1, 0, 1}), 3, 2, {K, K, R, K, K, K}},
        {"RLE4", Bmp(6, 1, 4, 2, {K, R, G}, {3, 0x12, 0, 3, 0x21, 0x20, 0, 1}), 6, 1, {R, G, R, G, R, G}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        palm::RgbImage image;
        ASSERT_EQ(picture::ReadBmp(c.file, image), picture::ReadError::kNone);
        EXPECT_EQ(image.Width(), c.w);
        EXPECT_EQ(image.Height(), c.h);
        EXPECT_EQ(Pixels(image), c.pixels);
    }
}

TEST(BmpReader, RefusesWhatItCannotTrust) {
    // Built as a valid 2 x 2 file and then given new dimensions. The data is far too short for
    // them as well, but the expected error is the size one, so the limit has to be checked before
    // the length.
    Bytes huge = Bmp(2, 2, 24, 0, {}, Bytes(1000, 0));
    Le32(huge, 18, 65535);
    Le32(huge, 22, 65535);
    // A row of 20 pixels takes 60 bytes, so 20 rows need 1200, and only 100 are there.
    Bytes lying_size = Bmp(20, 20, 24, 0, {}, Bytes(100, 0));
    Bytes bad_header = Bmp(1, 1, 24, 0, {}, Bytes(4, 0));
    Le32(bad_header, 14, 0xA000);
    // The real file is 14 + 40 + 4 = 58 bytes long.
    Bytes offset_past_end = Bmp(1, 1, 24, 0, {}, Bytes(4, 0));
    Le32(offset_past_end, 10, 5000);
    // The errors separate three kinds of failure: data that contradicts itself is corrupt, data
    // that ends early is truncated, and a variant the reader does not handle is unsupported. So a
    // run of 3 in a row of 2 is corrupt, while a literal group of 4 with one byte left is
    // truncated.
    struct Case {
        const char* what;
        Bytes file;
        picture::ReadError error;
    } cases[] = {
        {"not a bitmap", Bytes{'B', 'X', 0, 0}, picture::ReadError::kNotThisFormat},
        {"65535 x 65535 in 1 KB", huge, picture::ReadError::kTooLarge},
        {"rows missing", lying_size, picture::ReadError::kTruncated},
        {"header size", bad_header, picture::ReadError::kUnsupported},
        {"offset past the end", offset_past_end, picture::ReadError::kTruncated},
        {"index beyond the palette", Bmp(2, 1, 8, 0, {K}, {0, 5, 0, 0}), picture::ReadError::kCorrupt},
        {"RLE past the row", Bmp(2, 1, 8, 1, {K}, {3, 0, 0, 1}), picture::ReadError::kCorrupt},
        {"RLE past the picture", Bmp(2, 1, 8, 1, {K}, {0, 0, 0, 0, 2, 0, 0, 1}),
         picture::ReadError::kCorrupt},
        {"RLE delta out", Bmp(2, 1, 8, 1, {K}, {0, 2, 9, 0, 0, 1}), picture::ReadError::kCorrupt},
        {"RLE cut off", Bmp(2, 1, 8, 1, {K}, {0, 4, 0}), picture::ReadError::kTruncated},
        {"RLE index", Bmp(2, 1, 8, 1, {K}, {2, 7, 0, 1}), picture::ReadError::kCorrupt},
        {"compressed 16 bits", Bmp(1, 1, 16, 1, {}, {0, 0, 0, 1}), picture::ReadError::kUnsupported},
        {"bit fields", Bmp(1, 1, 32, 3, {}, {0, 0, 0, 0}), picture::ReadError::kUnsupported},
        {"2 bits", Bmp(1, 1, 2, 0, {K, W, R, G}, {0, 0, 0, 0}), picture::ReadError::kUnsupported},
        {"no palette", Bmp(1, 1, 8, 0, {}, {0, 0, 0, 0}), picture::ReadError::kCorrupt},
        {"zero width", Bmp(0, 1, 24, 0, {}, {0, 0, 0, 0}), picture::ReadError::kCorrupt},
    };
    for (const Case& c : cases) {
        palm::RgbImage image;
        EXPECT_EQ(picture::ReadBmp(c.file, image), c.error) << c.what;
        // A refused file must leave no half-filled picture behind.
        EXPECT_TRUE(image.Empty()) << c.what;
    }
    // Every cut of a good file is refused, none read outside it.
    const Bytes good = Bmp(4, 2, 8, 1, {K, R, G}, {3, 1, 0, 0, 0, 3, 2, 1, 2, 0, 0, 1});
    // The prefixes run from the empty file to one byte short. The longest ones already hold every
    // pixel and lack only part of the end code 0,1, so a missing end code is an error too.
    for (std::size_t n = 0; n < good.size(); ++n) {
        palm::RgbImage image;
        EXPECT_NE(picture::ReadBmp(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)), image),
                  picture::ReadError::kNone)
            << n;
    }
}

// A JPEG of `components` (1 grey, 3 RGB, 4 CMYK) written with libjpeg.
Bytes JpegOf(int w, int h, int components, J_COLOR_SPACE space, std::uint8_t value) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before the compressor is created, because creation can
    // already report errors through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer with size 0 makes libjpeg allocate the memory itself and grow it as needed.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = components;
    c.in_color_space = space;
    // The defaults depend on the input colour space, so that must be set first. Quality comes
    // after, since this call would reset it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    // Every scan line is this same row, so the picture is one flat colour and compression hardly
    // changes it.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(w * components), value);
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The pointer and the size are final only once compression has finished. Destroying the
    // compressor does not release this buffer, so it is copied and then freed here.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

TEST(JpegReader, RgbGreyAndCmyk) {
    palm::RgbImage rgb;
    ASSERT_TRUE(rgb.Create(16, 8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) rgb.SetPixel(x, y, x < 8 ? 0xC02010u : 0x2040E0u);
    const Bytes file = picture::EncodeJpeg(rgb);
    ASSERT_FALSE(file.empty());
    palm::RgbImage back;
    ASSERT_EQ(picture::ReadJpeg(file, back), picture::ReadError::kNone);
    ASSERT_EQ(back.Width(), 16);
    ASSERT_EQ(back.Height(), 8);
    // JPEG loses detail, most of all near the colour edge at x = 8. The sample is taken well
    // inside the left half and may differ by 6 in each channel.
    const std::uint32_t p = back.GetPixel(2, 2);
    EXPECT_NEAR(static_cast<int>(p >> 16), 0xC0, 6);
    EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 0x20, 6);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x10, 6);

    palm::RgbImage grey;
    ASSERT_EQ(picture::ReadJpeg(JpegOf(8, 8, 1, JCS_GRAYSCALE, 0x60), grey), picture::ReadError::kNone);
    EXPECT_EQ(grey.GetPixel(3, 3), 0x606060u);  // the grey in all three channels

    palm::RgbImage cmyk;
    // libjpeg decodes CMYK files but does not convert them to RGB, so the reader has to refuse
    // this colour space itself.
    EXPECT_EQ(picture::ReadJpeg(JpegOf(8, 8, 4, JCS_CMYK, 0x60), cmyk), picture::ReadError::kUnsupported);
    EXPECT_TRUE(cmyk.Empty());
}

TEST(JpegReader, RefusesDamagedAndHugeFiles) {
    const Bytes good = JpegOf(64, 64, 3, JCS_RGB, 0x80);
    palm::RgbImage image;
    // libjpeg by default only warns when data ends early and fills in the rest. The reader must
    // turn that into an error.
    EXPECT_EQ(picture::ReadJpeg(
                  Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)), image),
              picture::ReadError::kTruncated);
    EXPECT_EQ(picture::ReadJpeg(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 2}, image), picture::ReadError::kTruncated);
    EXPECT_EQ(picture::ReadJpeg(Bytes{'B', 'M', 0}, image), picture::ReadError::kNotThisFormat);
    // The frame header claims 65535 x 65535: refused before any allocation.
    Bytes huge = good;
    // 0xFF 0xC0 opens the baseline frame header. Two bytes of length and one of precision follow,
    // so the height is at offsets 5 and 6 and the width at 7 and 8. The bound on the loop keeps
    // all four inside the file.
    for (std::size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 6] = huge[i + 7] = huge[i + 8] = 0xFF;
            break;
        }
    }
    EXPECT_EQ(picture::ReadJpeg(huge, image), picture::ReadError::kTooLarge);
    // The third argument limits the number of pixels: 64 x 64 is 4096, above the 4032 allowed. The
    // same file without a limit of its own is not what fails here.
    EXPECT_EQ(picture::ReadJpeg(good, image, 64 * 63), picture::ReadError::kTooLarge);
    EXPECT_TRUE(image.Empty());
}

TEST(PictureFiles, ChoosesTheReaderByContent) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("picture_reader_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    palm::RgbImage rgb;
    ASSERT_TRUE(rgb.Create(3, 2));
    rgb.SetPixel(1, 1, 0x123456);
    // The names lie on purpose: a PNG is called .jpg, and below a bitmap is called .png. Both must
    // still be read correctly.
    ASSERT_EQ(rgb.WritePng(dir / "real-png.jpg"), 1);
    ASSERT_EQ(picture::WriteJpeg(rgb, dir / "out.jpg"), 1);
    const Bytes bmp = Bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read back.
    std::ofstream(dir / "pic.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    palm::RgbImage image;
    EXPECT_EQ(picture::ReadPicture(dir / "real-png.jpg", image), picture::ReadError::kNone);
    EXPECT_EQ(image.GetPixel(1, 1), 0x123456u);
    EXPECT_EQ(picture::ReadPicture(dir / "pic.png", image), picture::ReadError::kNone);
    EXPECT_EQ(image.GetPixel(0, 0), 0x030201u);
    EXPECT_EQ(picture::ReadPicture(dir / "out.jpg", image), picture::ReadError::kNone);
    EXPECT_EQ(picture::ReadPicture(dir / "missing.jpg", image), picture::ReadError::kCannotOpen);
    EXPECT_FALSE(picture::DecodesAs(dir / "real-png.jpg", picture::PictureFormat::kJpeg));
    EXPECT_TRUE(picture::DecodesAs(dir / "pic.png", picture::PictureFormat::kBmp));
    // Judging by name ignores case and does not simply take the last extension: "b.jpg.bmp" counts
    // as JPEG. This is separate from reading, which goes by the content.
    struct Case {
        const char* name;
        picture::PictureFormat format;
    } names[] = {{"/a/B.JPEG", picture::PictureFormat::kJpeg},
                 {"/a/b.jpg.bmp", picture::PictureFormat::kJpeg},
                 {"/a/b.Bmp", picture::PictureFormat::kBmp},
                 {"/a/b.png", picture::PictureFormat::kPng},
                 {"/a/b.gif", picture::PictureFormat::kNone}};
    for (const Case& c : names) EXPECT_EQ(picture::FormatByName(c.name), c.format) << c.name;
    std::filesystem::remove_all(dir);
}

}  // namespace
