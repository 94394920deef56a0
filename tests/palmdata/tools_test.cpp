// The command-line tools (icon, bitmap-to-png) on real files, and extra
// pictures from the independent encoder when it is installed.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <testsupport/build_folder.h>
#include <testsupport/temp_folder.h>

#include <cstdlib>
#include <random>

#include "palmdata/bitmap.h"
#include "palmdata/icon_cache.h"
#include "palmdata/palette.h"
#include "palmdata/palm_db_file.h"
#include "test_util.h"

using namespace bmtest;
using palm::RgbImage;

namespace {

using testsupport::TempFolder;

// Makes a path one shell word. Nothing is special inside single quotes except the quote itself, so
// each one closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string Quote(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs the command through the system shell, so redirections work and paths must go through Quote.
// Returns the exit status, or -1 when the command was ended by a signal or could not be started;
// the tests can thus compare with exact status values.
int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tallow-cli of the same build.
std::filesystem::path Cli() {
    return testsupport::BuildFolder() / "bin" / "tallow-cli";
}

// The name goes into the command unquoted and must be a plain word. The shell's own lookup is
// used, so this finds what a later Shell call would run.
bool HaveProgram(const char* name) {
    return Shell(std::string("command -v ") + name + " >/dev/null 2>&1") == 0;
}

// Writes a resource database with one icon family per (id, bytes) pair; an empty list gives an
// application without icons. The function returns void because ASSERT_ macros need that, and a
// failed one leaves only this function, not the test that called it.
void WriteApp(const std::filesystem::path& path, palm::FourCharCode type,
              const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& icons) {
    palm::DbInfo info;
    info.attributes = palm::kDbAttrResource;
    info.type = type;
    info.creator = palm::FourChar("TeSt");
    info.SetName("Icon test");
    palm::PalmDbFile db;
    ASSERT_TRUE(db.Create(path, info, 0));
    for (const auto& [id, family] : icons)
        ASSERT_EQ(db.AddResource(family.data(), family.size(), palm::kResourceAppIcon, id), 1);
    // Closed here so that the database is finished before tallow-cli, a separate process, opens
    // it.
    ASSERT_EQ(db.Close(), 1);
}

}  // namespace

TEST(IconCommand, WritesTheListViewIcon) {
    // The tool is a separate program of the build; without it there is nothing to run, so the test
    // is skipped rather than failed.
    if (!std::filesystem::exists(Cli())) GTEST_SKIP() << "tallow-cli not built";
    TempFolder dir;
    const auto app = dir.path() / "app.prc";
    WriteApp(app, palm::kTypeApplication, {{palm::kLargeIconId, ReadBytes(DataPath("family.palm"))}});
    const auto out = dir.path() / "icon.png";
    ASSERT_EQ(Shell(Quote(Cli()) + " icon " + Quote(app) + " " + Quote(out) + " >/dev/null"), 0);
    RgbImage icon;
    ASSERT_EQ(icon.ReadPng(out), 0);
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(icon.Height(), 32);
    // The 8-bit 23 x 11 bitmap, centred at (4, 10); no transparent colour, so
    // the canvas is white and there is no tRNS.
    const RgbImage d8 = ReadPlainPnm(DataPath("d8.pnm"));
    // Centring rounds down: (32 - 23) / 2 = 4 and (32 - 11) / 2 = 10. The last bitmap pixel (22,
    // 10) therefore lands at (26, 20), and column 3 is the first one outside. Checking both
    // corners catches a shift as well as a wrong size.
    EXPECT_EQ(icon.GetPixel(4, 10), d8.GetPixel(0, 0));
    EXPECT_EQ(icon.GetPixel(26, 20), d8.GetPixel(22, 10));
    EXPECT_EQ(icon.GetPixel(3, 10), 0xFFFFFFu);
    EXPECT_FALSE(icon.HasTransparentColor());

    // The small icon: no tAIB 1001, so the large one scaled to 16 x 7.
    ASSERT_EQ(Shell(Quote(Cli()) + " icon " + Quote(app) + " " + Quote(out) + " --size 16 >/dev/null"), 0);
    // The picture keeps its proportions: 11 * 16 / 23 is 7 rows, but the file is still the full 16
    // x 16 canvas.
    ASSERT_EQ(icon.ReadPng(out), 0);
    EXPECT_EQ(icon.Width(), 16);
    EXPECT_EQ(icon.Height(), 16);
}

TEST(IconCommand, TransparentColourAndMissingIcons) {
    if (!std::filesystem::exists(Cli())) GTEST_SKIP() << "tallow-cli not built";
    TempFolder dir;
    const auto app = dir.path() / "app.prc";
    // Both sizes are present here, with different bitmaps, so the transparent colour shows which
    // of the two the command took.
    WriteApp(app, palm::kTypeApplication,
             {{palm::kLargeIconId, ReadBytes(DataPath("d8-transparent.palm"))},
              {palm::kSmallIconId, ReadBytes(DataPath("d4.palm"))}});
    const auto out = dir.path() / "icon.png";
    ASSERT_EQ(Shell(Quote(Cli()) + " icon " + Quote(app) + " " + Quote(out) + " >/dev/null"), 0);
    RgbImage icon;
    ASSERT_EQ(icon.ReadPng(out), 0);
    ASSERT_TRUE(icon.HasTransparentColor());
    EXPECT_EQ(icon.TransparentColor(), icon.GetPixel(0, 0));  // the canvas
    // The size is given as --size=16 here and as two words elsewhere; both spellings must work.
    ASSERT_EQ(Shell(Quote(Cli()) + " icon " + Quote(app) + " " + Quote(out) + " --size=16 >/dev/null"), 0);
    ASSERT_EQ(icon.ReadPng(out), 0);
    EXPECT_EQ(icon.TransparentColor(), 0xFFFFFFu);  // 4-bit icon: white

    // No icon: status 2. Only a high-density icon: status 2 as well.
    const auto bare = dir.path() / "bare.prc";
    WriteApp(bare, palm::kTypeApplication, {});
    // The output path still holds the icon of the earlier runs, so the exit status is what tells
    // success from failure here.
    EXPECT_EQ(Shell(Quote(Cli()) + " icon " + Quote(bare) + " " + Quote(out) + " 2>/dev/null"), 2);
    const auto high = dir.path() / "high.prc";
    WriteApp(high, palm::kTypeApplication, {{palm::kLargeIconId, ReadBytes(DataPath("d8-v3.palm"))}});
    EXPECT_EQ(Shell(Quote(Cli()) + " icon " + Quote(high) + " " + Quote(out) + " 2>/dev/null"), 2);
    // Not a database, bad size.
    EXPECT_EQ(Shell(Quote(Cli()) + " icon " + Quote(DataPath("d1.pnm")) + " " + Quote(out) + " 2>/dev/null"),
              1);
    // 64 is the usual status for a wrong command line (EX_USAGE), kept apart from 1 for an
    // unreadable database and 2 for one without a usable icon.
    EXPECT_EQ(Shell(Quote(Cli()) + " icon " + Quote(app) + " " + Quote(out) + " --size 24 2>/dev/null"), 64);
}

TEST(IconCommand, QueryApplicationIconsComeFromTheInfoBlock) {
    if (!std::filesystem::exists(Cli())) GTEST_SKIP() << "tallow-cli not built";
    TempFolder dir;
    auto large = ReadBytes(DataPath("d8-transparent.palm"));
    auto small = ReadBytes(DataPath("d2.palm"));
    // Lengths in the block count 16-bit words, so an odd family gets one zero byte: 5 bytes become
    // 6, while 6 stay 6.
    large.resize((large.size() + 1) & ~std::size_t{1}, 0);
    small.resize((small.size() + 1) & ~std::size_t{1}, 0);
    std::vector<std::uint8_t> block(8, 0);
    // After eight zero bytes come four sections, each a 16-bit word count followed by that many
    // words: 1 for the two bytes of "1", 2 for the four bytes of "Wx" with its padding, then the
    // large and the small icon family. A count that disagrees with its data would shift every
    // section after it.
    Put16(block, 1);
    block.insert(block.end(), {'1', 0});
    Put16(block, 2);
    block.insert(block.end(), {'W', 'x', 0, 0});
    Put16(block, static_cast<unsigned>(large.size() / 2));
    block.insert(block.end(), large.begin(), large.end());
    Put16(block, static_cast<unsigned>(small.size() / 2));
    block.insert(block.end(), small.begin(), small.end());

    palm::DbInfo info;
    // Not a resource database: there are no tAIB resources to find, so the icons can only come
    // from the application info block set below.
    info.attributes = palm::kDbAttrLaunchableData;
    info.type = palm::kTypeQueryApp;
    info.creator = palm::kCreatorQueryApp;
    info.SetName("Weather");
    const auto pqa = dir.path() / "weather.pqa";
    {
        // The inner scope ends the database object before the command reads the file.
        palm::PalmDbFile db;
        ASSERT_TRUE(db.Create(pqa, info, 0));
        ASSERT_EQ(db.SetAppInfo(block.data(), block.size()), 1);
        ASSERT_EQ(db.Close(), 1);
    }
    const auto out = dir.path() / "icon.png";
    ASSERT_EQ(Shell(Quote(Cli()) + " icon " + Quote(pqa) + " " + Quote(out) + " --size 16 >/dev/null"), 0);
    RgbImage icon;
    ASSERT_EQ(icon.ReadPng(out), 0);
    // The small family: the 13 x 9 two-bit picture at (1, 3), white canvas.
    const RgbImage d2 = ReadPlainPnm(DataPath("d2.pnm"));
    // (16 - 13) / 2 = 1 and (16 - 9) / 2 = 3, so the last pixel (12, 8) lands at (13, 11). The
    // large family holds another picture, which makes this also a check that the small one was
    // chosen.
    EXPECT_EQ(icon.GetPixel(1, 3), d2.GetPixel(0, 0));
    EXPECT_EQ(icon.GetPixel(13, 11), d2.GetPixel(12, 8));
    EXPECT_EQ(icon.TransparentColor(), 0xFFFFFFu);
}

TEST(BitmapToPngCommand, OnePngPerDecodedBitmap) {
    if (!std::filesystem::exists(Cli())) GTEST_SKIP() << "tallow-cli not built";
    TempFolder dir;
    const auto prefix = dir.path() / "fam";
    const auto list = dir.path() / "list.txt";
    ASSERT_EQ(Shell(Quote(Cli()) + " bitmap-to-png " + Quote(DataPath("family.palm")) + " " + Quote(prefix) +
                    " >" + Quote(list)),
              0);
    // Names are built from the prefix, the position in the family and the depth, so the two 8-bit
    // members do not overwrite each other.
    for (const char* name : {"fam-0-1.png", "fam-1-2.png", "fam-2-4.png", "fam-3-8.png", "fam-4-8.png"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    // The 16-bit member is left out unless --16bit is given. Its absence now also proves that the
    // file read further down comes from the second run.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "fam-5-16.png"));
    // The listing on standard output still names the skipped member, with the reason at the end of
    // its line.
    const auto text = ReadBytes(list);
    const std::string lines(text.begin(), text.end());
    EXPECT_NE(lines.find("5: offset 744, version 3, 17 x 6, 16 bits, uncompressed, density 144: not decoded"),
              std::string::npos)
        << lines;

    ASSERT_EQ(Shell(Quote(Cli()) + " bitmap-to-png " + Quote(DataPath("family.palm")) + " " + Quote(prefix) +
                    " --16bit >/dev/null"),
              0);
    RgbImage sixteen;
    ASSERT_EQ(sixteen.ReadPng(dir.path() / "fam-5-16.png"), 0);
    // -1 stands for equal size and equal pixels, so no separate size check is needed.
    EXPECT_EQ(FirstDifference(sixteen, ReadPlainPnm(DataPath("d16.pnm"))), -1);
    // Nothing decodable: status 2.
    EXPECT_EQ(Shell(Quote(Cli()) + " bitmap-to-png " + Quote(DataPath("d8-packbits.palm")) + " " +
                    Quote(prefix) + " >/dev/null 2>&1"),
              2);
}

// Random pictures through the encoder at every depth and compression the
// decoder supports. Skipped when netpbm is not installed.
TEST(EncoderLive, RandomPicturesAgreePixelForPixel) {
    if (!HaveProgram("pnmtopalm")) GTEST_SKIP() << "pnmtopalm not installed";
    TempFolder dir;
    // A fixed seed repeats the same pictures on each run, so a failure can be reproduced. Adding
    // or removing a draw changes all the pictures after it.
    std::mt19937 rng(20240601);
    const auto& palette = palm::SystemPalette();
    struct Kind {
        int depth;
        const char* options;
    };
    // Options are passed as shell words. Together with three rounds each, the 15 entries make 45
    // pictures.
    const Kind kinds[] = {{1, ""},
                          {1, "-scanline_compression"},
                          {1, "-rle_compression"},
                          {2, ""},
                          {2, "-scanline_compression"},
                          {2, "-rle_compression -density 144"},
                          {4, ""},
                          {4, "-rle_compression"},
                          {4, "-scanline_compression -density 108"},
                          {8, ""},
                          {8, "-scanline_compression"},
                          {8, "-rle_compression"},
                          {8, "-density 216 -scanline_compression"},
                          {16, ""},
                          {16, "-density 288"}};
    for (const auto& kind : kinds) {
        for (int round = 0; round < 3; ++round) {
            // Sizes run from 1 to 40, which includes single rows and columns and widths that do
            // not fill the last byte of a row.
            const int w = 1 + static_cast<int>(rng() % 40);
            const int h = 1 + static_cast<int>(rng() % 40);
            RgbImage picture;
            picture.Create(w, h);
            const auto pnm = dir.path() / "in.pnm";
            {
                // Greys go in as a grey map (levels 0..2^depth-1), colours as a pixmap.
                const bool grey = kind.depth < 8;
                // The highest level, not the number of levels: 3 at depth 2. It doubles as the
                // maximum value in the PNM header.
                const int levels = grey ? (1 << kind.depth) - 1 : 255;
                // The stream lives in this block only, so the file is flushed and closed before
                // pnmtopalm opens it.
                std::ofstream out(pnm);
                out << (grey ? "P2\n" : "P3\n") << w << " " << h << "\n" << levels << "\n";
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        std::uint32_t c;
                        int level = static_cast<int>(rng() % (levels + 1));
                        // Colours are picked to survive the encoding exactly, as the comparison
                        // allows no tolerance. Greys are levels of the depth itself: level 1 of 3
                        // is 85. At depth 8 they come from the system palette. At depth 16 red and
                        // blue are multiples of 8 and green of 4, so 5-6-5 loses no bits.
                        if (grey)
                            c = static_cast<std::uint32_t>(level * 255 / levels) * 0x010101u;
                        else if (kind.depth == 8)
                            c = palette[rng() % 230];
                        else
                            c = ((rng() % 19) * 8 << 16) | ((rng() % 43) * 4 << 8) | ((rng() % 19) * 8);
                        // Short runs so that the compressors get to work.
                        if (x > 0 && rng() % 3 == 0) {
                            // The level must follow the copied colour, or the file and the picture
                            // would disagree. The way back is exact, because 255 divides by 1, 3
                            // and 15: 85 * 3 / 255 is 1 again.
                            c = picture.GetPixel(x - 1, y);
                            level = static_cast<int>((c & 0xFF) * levels / 255);
                        }
                        picture.SetPixel(x, y, c);
                        if (grey)
                            out << level << "\n";
                        else
                            out << (c >> 16) << " " << ((c >> 8) & 0xFF) << " " << (c & 0xFF) << "\n";
                    }
                }
            }
            const auto palm_file = dir.path() / "out.palm";
            // The options stay unquoted so that the shell splits "-rle_compression -density 144"
            // into three arguments; only the paths are quoted.
            ASSERT_EQ(Shell("pnmtopalm -quiet -depth " + std::to_string(kind.depth) + " " + kind.options +
                            " " + Quote(pnm) + " >" + Quote(palm_file) + " 2>/dev/null"),
                      0)
                << kind.depth << " " << kind.options;
            const auto bytes = ReadBytes(palm_file);
            const auto all = palm::DecodePalmBitmapFamily(bytes, true);
            // One picture in must give a family of one; the size is asserted first because all[0]
            // is read next.
            ASSERT_EQ(all.size(), 1u);
            ASSERT_TRUE(all[0].image)
                << kind.depth << " " << kind.options << ": " << palm::BitmapStatusText(all[0].info.status);
            // The image was asserted above, as it is dereferenced here. The printed depth, options
            // and size identify the failing case.
            EXPECT_EQ(FirstDifference(*all[0].image, picture), -1)
                << kind.depth << " " << kind.options << " " << w << "x" << h;
        }
    }
}
