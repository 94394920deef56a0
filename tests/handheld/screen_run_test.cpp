// The built picture viewer and container program run on the 68000
// interpreter with a fake screen: the picture resources of a converted
// database, drawn tile by tile at the depth the viewer picks, scrolled with
// the buttons and the pen, on a standard and on a high-density screen; the
// container's texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_system.h"
#include "palmdata/palette.h"
#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"
#include "palmdata/rgb_image.h"
#include "picture/convert.h"

namespace {

// Runs the viewer's and the container's 68000 code against a fake system whose drawing calls paint
// into an array of pixels. A test builds a FakeScreen with a density and a set of supported
// depths, puts resources and pen or key events into it, and launches the program. Resources come
// from AddPicture, which writes them by hand, or from LoadDatabase, which takes them from a file
// made by the real converter. After the run the test compares the pixels left on the screen with
// the formula or image behind the picture, and looks at the recorded texts, depth changes and
// unexpected calls. Resources and events have to be in place before the launch, because the screen
// is inspected only once the program has ended.
constexpr std::uint16_t kPenDown = 1, kPenUp = 2, kPenMove = 3, kKeyDown = 4;
constexpr std::uint16_t kPageDown = 0x0C, kHard3 = 0x0206, kCommandKey = 0x0008;
// Height of the title bar in standard coordinates. The picture starts at row 15, which leaves 160
// - 15 = 145 rows for it.
constexpr int kTitle = 15;
constexpr std::uint32_t kRomVersion5 = 0x05003000;

// Depth n is bit n - 1 of the mask, so 8 bits is 0x80 and 16 bits is 0x8000.
std::uint32_t DepthBit(int depth) {
    return 1u << (depth - 1);
}

// The screen: pixels in native resolution, bitmaps, clipping, coordinates.
class FakeScreen : public handheld_test::FakeSystem {
  public:
    FakeScreen(int density, std::uint32_t supported) : density_(density), supported_(supported) {
        features[{palm::FourChar("psys"), 1}] = kRomVersion5;
        features[{palm::FourChar("psys"), 24}] = density > 1 ? 5 : 3;  // window manager version
        // No pixel of 8 bits or fewer can have this value, so at those depths an area left undrawn
        // counts as a mismatch.
        fb_.assign(std::size_t(Side() * Side()), 0x7777);
        ResetClip();
    }

    int depth = 8;
    // Records successful depth changes only, in order, including the one that restores the old
    // depth on exit.
    std::vector<int> depthsSet;
    int bitmapsCreated = 0, bitmapsDeleted = 0;
    std::vector<std::string> texts;

    int Side() const { return 160 * density_; }
    // Takes native pixels without a range check, so both coordinates must lie between 0 and Side()
    // - 1.
    std::uint32_t Pixel(int x, int y) const { return fb_[std::size_t(y * Side() + x)]; }

    bool Launch(const char* file = "VIEWER.PRC") { return Run(handheld_test::ProgramCode(file), 0, 0); }

  private:
    struct Rect {
        int x0, y0, x1, y1;  // native, exclusive ends
    };
    int density_;
    std::uint32_t supported_;
    // While set, coordinates from the program are taken as native pixels; otherwise Native
    // multiplies them by the density.
    bool native_ = false;
    // Limits DrawBitmap only; Fill ignores it.
    Rect clip_{};
    std::vector<std::uint32_t> fb_;

    int Native(int v) const { return native_ ? v : v * density_; }
    void ResetClip() { clip_ = {0, 0, Side(), Side()}; }
    // Reads left, top, width and height as signed words, so positions left of or above the screen
    // stay negative. The far corner is added up before scaling: at density 2 in standard
    // coordinates, 0, 15, 160, 145 becomes 0, 30, 320, 320.
    Rect RectAt(std::uint32_t r) const {
        int x = std::int16_t(Get16(r)), y = std::int16_t(Get16(r + 2));
        int w = std::int16_t(Get16(r + 4)), h = std::int16_t(Get16(r + 6));
        return {Native(x), Native(y), Native(x + w), Native(y + h)};
    }
    // Cuts the rectangle to the screen, so one that is empty or wholly outside paints nothing.
    void Fill(const Rect& r, std::uint32_t v) {
        for (int y = std::max(r.y0, 0); y < std::min(r.y1, Side()); ++y)
            for (int x = std::max(r.x0, 0); x < std::min(r.x1, Side()); ++x)
                fb_[std::size_t(y * Side() + x)] = v;
    }
    // Follows the current depth: a direct 16-bit colour has all bits set for white, while at the
    // indexed depths white is index 0.
    std::uint32_t White() const { return depth == 16 ? 0xFFFF : 0; }

    // Bitmap record: width, height, depth, row bytes, bits, density.
    std::uint32_t NewBitmap(int w, int h, int d, std::uint32_t bits, int dens) {
        // The record lives in the interpreter's memory because the program receives its address
        // and passes it back in later calls.
        std::uint32_t b = Alloc(16);
        Put16(b, std::uint32_t(w));
        Put16(b + 2, std::uint32_t(h));
        Put16(b + 4, std::uint32_t(d));
        // Rows are rounded up to whole 16-bit words: 200 pixels at 1 bit need 25 bytes and get 26.
        Put16(b + 6, std::uint32_t((w * d + 15) / 16 * 2));
        Put32(b + 8, bits);
        Put16(b + 12, std::uint32_t(dens));
        ++bitmapsCreated;
        return b;
    }

    // Below 8 bits the leftmost pixel sits in the highest bits of its byte. At 4 bits, pixel 4 is
    // byte 2 shifted right by 4, and pixel 5 is the same byte shifted by 0.
    std::uint32_t BitmapPixel(std::uint32_t b, int x, int y) const {
        int d = int(Get16(b + 4));
        std::uint32_t row = Get32(b + 8) + std::uint32_t(y) * Get16(b + 6);
        if (d == 16) return Get16(row + 2 * std::uint32_t(x));
        if (d == 8) return mem_[row + std::uint32_t(x)];
        int perByte = 8 / d;
        std::uint8_t byte = mem_[row + std::uint32_t(x / perByte)];
        return (byte >> (8 - d * (x % perByte + 1))) & ((1u << d) - 1);
    }

    void DrawBitmap(std::uint32_t b, int x, int y) {
        // A bitmap marked 144 maps one pixel to one native pixel; others are enlarged by the
        // density, so on a double-density screen each pixel becomes a 2 x 2 block.
        int scale = Get16(b + 12) == 144 ? 1 : density_;  // native pixels per bitmap pixel
        // The fake does not convert between depths. It notes the mismatch and draws the raw
        // values, and the tests fail on the note.
        if (int(Get16(b + 4)) != depth) unexpected.push_back("bitmap of another depth");
        for (int j = 0; j < int(Get16(b + 2)); ++j)
            for (int i = 0; i < int(Get16(b)); ++i) {
                std::uint32_t v = BitmapPixel(b, i, j);
                for (int sy = 0; sy < scale; ++sy)
                    for (int sx = 0; sx < scale; ++sx) {
                        // Only the position depends on the coordinate system; the steps inside the
                        // bitmap are already in native pixels.
                        int px = Native(x) + i * scale + sx, py = Native(y) + j * scale + sy;
                        if (px >= clip_.x0 && px < clip_.x1 && py >= clip_.y0 && py < clip_.y1)
                            fb_[std::size_t(py * Side() + px)] = v;
                    }
            }
    }

    // Answers the screen calls and returns false for the ones it does not handle. Numbers go back
    // in d0 and pointers in a0. Arg16 and Arg32 take byte offsets into the arguments, so each one
    // depends on the sizes of those before it.
    bool Trap(m68k::Cpu& c, std::uint16_t trap, std::uint32_t selector) override {
        switch (trap) {
            case 0xA3EC:               // high-density calls
                if (selector == 14) {  // WinScreenGetAttribute
                    // Gives 72 on a standard screen and 144 on a double-density one. Attribute 5
                    // is the only one reported as successful.
                    Put32(Arg32(2), std::uint32_t(72 * density_));
                    c.d[0] = Arg16(0) == 5 ? 0 : 0x0502;
                } else if (selector == 7) {  // BmpCreateBitmapV3
                    // The new record takes size and depth from the old one but points at the
                    // caller's bits, so no pixels are copied. NewBitmap works out the row bytes
                    // again, so those bits must use the same rounding to whole words.
                    std::uint32_t b = Arg32(0);
                    c.a[0] = NewBitmap(int(Get16(b)), int(Get16(b + 2)), int(Get16(b + 4)), Arg32(6),
                                       int(Arg16(4)));
                } else if (selector == 8) {  // WinSetCoordinateSystem
                    // Returns the previous system, so the program can put it back afterwards. An
                    // argument of 0 selects native pixels and any other value the standard
                    // coordinates.
                    c.d[0] = native_ ? 0 : 72;
                    native_ = Arg16(0) == 0;
                } else {
                    return false;
                }
                return true;
            case 0xA33E: {  // WinScreenMode
                // The operation takes 2 bytes and the width and height pointers 4 each, which puts
                // the depth pointer at 10 and the colour pointer at 14.
                std::uint32_t op = Arg16(0), depthP = Arg32(10), colourP = Arg32(14);
                if (op == 1) {
                    if (depthP) Put32(depthP, std::uint32_t(depth));
                    if (colourP) mem_[colourP] = depth >= 8;
                } else if (op == 4) {
                    Put32(depthP, supported_);
                } else if (op == 3) {
                    // An unsupported depth returns an error and leaves both the current depth and
                    // the record of changes as they were.
                    int d = int(Get32(depthP));
                    if (!(supported_ & DepthBit(d))) {
                        c.d[0] = 0x0502;
                        return true;
                    }
                    depth = d;
                    depthsSet.push_back(d);
                }
                c.d[0] = 0;
                return true;
            }
            case 0xA20B:  // WinGetDisplayExtent
                // Stays 160 at double density too, as the extent is given in standard coordinates.
                Put16(Arg32(0), 160);
                Put16(Arg32(4), 160);
                return true;
            case 0xA3DD: {  // BmpCreate
                int w = std::int16_t(Arg16(0)), h = std::int16_t(Arg16(2)), d = int(Arg16(4) & 0xFF);
                std::uint32_t bits = Alloc(std::uint32_t((w * d + 15) / 16 * 2 * h));
                c.a[0] = NewBitmap(w, h, d, bits, 72);
                if (Arg32(10)) Put16(Arg32(10), 0);
                return true;
            }
            case 0xA376:  // BmpGetBits
                c.a[0] = Get32(Arg32(0) + 8);
                return true;
            case 0xA3DE:  // BmpDelete
                // Only counted; the record is not wiped. The test compares this count with the
                // number created to find bitmaps left behind.
                ++bitmapsDeleted;
                c.d[0] = 0;
                return true;
            case 0xA226:  // WinDrawBitmap
                DrawBitmap(Arg32(0), std::int16_t(Arg16(4)), std::int16_t(Arg16(6)));
                return true;
            case 0xA210:  // WinSetClip
                clip_ = RectAt(Arg32(0));
                return true;
            case 0xA211:  // WinResetClip
                ResetClip();
                return true;
            case 0xA206:  // WinEraseWindow
                Fill({0, 0, Side(), Side()}, White());
                return true;
            case 0xA219:  // WinEraseRectangle
                Fill(RectAt(Arg32(0)), White());
                return true;
            case 0xA220:  // WinDrawChars
                // The length comes from the caller, so the text needs no terminating zero. Each
                // call adds one entry, and the tests compare whole entries.
                texts.push_back(std::string(reinterpret_cast<const char*>(At(Arg32(0))), Arg16(4)));
                return true;
            // Accepted without drawing, so lines and frames do not show up in pixel comparisons.
            case 0xA213:  // WinDrawLine
            case 0xA21B:  // WinDrawRectangleFrame
                return true;
            case 0xA168:  // FntLineHeight
                c.d[0] = 11;
                return true;
            case 0xA16B:  // FntCharsWidth: 5 pixels a character
                c.d[0] = std::uint32_t(5 * Arg16(4));
                return true;
            default:
                return false;
        }
    }
};

// Writes big-endian, as the 68000 reads it, into a resource on the host. The members of the same
// name in FakeScreen write to the interpreter's memory instead. The vector must already be long
// enough.
void Put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    v[at] = std::uint8_t(x >> 8);
    v[at + 1] = std::uint8_t(x);
}
void Put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    Put16(v, at, x >> 16);
    Put16(v, at + 2, x & 0xFFFF);
}

// The tile scheme's run-length form: runs of 2 or more, literal groups.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& in) {
    // A control byte below 0x80 means the next byte repeats that many times plus one; with the top
    // bit set, the low seven bits plus one count the literal bytes that follow. AA AA AA 01 02
    // becomes 02 AA 81 01 02. Both kinds stop at 128 so that the count less one fits in seven
    // bits.
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t run = 1;
        while (i + run < in.size() && in[i + run] == in[i] && run < 128) ++run;
        if (run >= 2) {
            out.push_back(std::uint8_t(run - 1));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        // A literal group ends just before two equal bytes, leaving them to be coded as a run on
        // the next pass.
        std::size_t start = i;
        while (i < in.size() && i - start < 128 && !(i + 1 < in.size() && in[i + 1] == in[i])) ++i;
        if (i == start) ++i;
        out.push_back(std::uint8_t(0x80 | (i - start - 1)));
        out.insert(out.end(), in.begin() + long(start), in.begin() + long(i));
    }
    return out;
}

// A converted picture's resources: header and tiles of a picture whose pixel
// values come from `value`.
template <typename F>
void AddPicture(FakeScreen& s, int mode, int tile, int width, int height, bool compress, F value) {
    // Mode 16 stores 4-bit greys; any other mode passed here stores 16-bit colours.
    int bpp = mode == 16 ? 4 : 16;
    // Rounds up so that partial tiles count: 200 x 400 in tiles of 352 gives 1 column and 2 rows.
    int perRow = (width + tile - 1) / tile, rows = (height + tile - 1) / tile;
    std::vector<std::uint8_t> head(48, 0);
    Put16(head, 0, 48);
    Put16(head, 2, compress ? 1 : 0);
    Put32(head, 4, std::uint32_t(mode));
    Put32(head, 8, std::uint32_t(tile));
    Put32(head, 12, std::uint32_t(perRow));
    Put32(head, 16, std::uint32_t(perRow * rows));
    // Bytes in a row of a full tile, 352 x 4 / 8 = 176 for the grey picture. Narrower tiles at the
    // edge have shorter rows.
    Put32(head, 20, std::uint32_t(bpp * tile / 8));
    Put32(head, 24, bpp == 4 ? 2 : 1);
    Put32(head, 28, std::uint32_t(width));
    Put32(head, 32, std::uint32_t(height));
    s.resources[{palm::FourChar("HEAD"), 0}] = head;
    for (int k = 0; k < perRow * rows; ++k) {
        int x0 = (k % perRow) * tile, y0 = (k / perRow) * tile;
        // Tiles at the right and bottom edges are cut to the picture, so the second grey tile is
        // 200 x 48. At 4 bits the cut width must be even for its rows to fill whole bytes.
        int w = std::min(tile, width - x0), h = std::min(tile, height - y0);
        std::vector<std::uint8_t> t(std::size_t(w * bpp / 8 * h), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint32_t v = value(x0 + x, y0 + y);
                std::size_t at = std::size_t(y * (w * bpp / 8));
                if (bpp == 16)
                    Put16(t, at + std::size_t(2 * x), v);
                else
                    t[at + std::size_t(x / 2)] |= std::uint8_t(x % 2 ? v : v << 4);
            }
        std::vector<std::uint8_t> packed = Compress(t);
        // A tile that packing does not shrink is stored raw, so a picture marked as compressed can
        // hold both kinds. Raw tiles keep their full size.
        s.resources[{palm::FourChar("BITM"), std::uint16_t(k)}] =
            compress && packed.size() < t.size() ? packed : t;
    }
    s.resources[{palm::FourChar("tAIN"), 1000}] = {'S', 'u', 'n', 's', 'e', 't', 0};
}

// Blocks of 16 x 8 pixels, each one grey step from its neighbours, so moving 16 pixels sideways
// changes the value everywhere.
std::uint32_t Grey(int x, int y) {
    return std::uint32_t((x / 16 + y / 8) % 16);
}
// Packs 5 bits of red, 6 of green and 5 of blue, each changing at its own rate, so neighbouring
// pixels differ and small shifts are noticed.
std::uint32_t Colour(int x, int y) {
    return std::uint32_t(((x * 7) & 31) << 11 | ((y * 3) & 63) << 5 | ((x + y) & 31));
}

// Where the screen shows picture pixels from left, top on.
template <typename F>
int Mismatches(const FakeScreen& s, int left, int top, int unit, F value) {
    // Counts the wrong pixels below the title bar, whose height grows with the unit. The left and
    // top arguments name the picture pixel expected in the first column and row there. The picture
    // has to reach the right and bottom edges of the screen, since every pixel down to them is
    // compared.
    int bad = 0;
    for (int y = kTitle * unit; y < s.Side(); ++y)
        for (int x = 0; x < s.Side(); ++x) bad += s.Pixel(x, y) != value(left + x, top + y - kTitle * unit);
    return bad;
}

TEST(HandheldViewerRun, DrawsGreyTilesAtFourBitsAndScrolls) {
    const std::uint32_t greys = DepthBit(1) | DepthBit(2) | DepthBit(4) | DepthBit(8);
    FakeScreen s(1, greys);
    AddPicture(s, 16, 352, 200, 400, true, Grey);
    ASSERT_TRUE(s.Launch()) << s.fault;
    EXPECT_TRUE(s.unexpected.empty()) << s.unexpected.front();
    EXPECT_EQ(s.depthsSet, (std::vector<int>{4, 8})) << "16 greys at 4 bits, the old depth restored";
    EXPECT_EQ(Mismatches(s, 0, 0, 1, Grey), 0);
    EXPECT_EQ(s.bitmapsCreated, s.bitmapsDeleted);
    EXPECT_EQ(s.texts.front(), "Sunset");

    // Two pages down reach the bottom (across the second, compressed tile),
    // then the pen drags the picture 20 pixels to the left.
    FakeScreen t(1, greys);
    AddPicture(t, 16, 352, 200, 400, true, Grey);
    // A page is 129 rows, so two would reach 258, but the last possible top is 400 - 145 = 255.
    // Rows 255 to 399 then cross the tile border at row 352. Moving the pen from 100 to 80 raises
    // the left edge to 20, within the limit of 200 - 160 = 40.
    t.events = {{kKeyDown, 0, 0, kPageDown, 0},
                {kKeyDown, 0, 0, kPageDown, 0},
                {kPenDown, 100, 100},
                {kPenMove, 80, 100},
                {kPenUp, 80, 100}};
    ASSERT_TRUE(t.Launch()) << t.fault;
    EXPECT_EQ(Mismatches(t, 20, 400 - 145, 1, Grey), 0);
    // Offset 36 is 16 pixels past the right one, exactly one grey step.
    EXPECT_GT(Mismatches(t, 36, 400 - 145, 1, Grey), 0) << "the comparison sees a shift";
}

TEST(HandheldViewerRun, DrawsColourOnePicturePixelPerScreenPixelOnHighDensity) {
    FakeScreen s(2, DepthBit(1) | DepthBit(2) | DepthBit(4) | DepthBit(8) | DepthBit(16));
    AddPicture(s, 512, 160, 400, 300, false, Colour);
    ASSERT_TRUE(s.Launch()) << s.fault;
    EXPECT_TRUE(s.unexpected.empty()) << s.unexpected.front();
    EXPECT_EQ(s.depthsSet.front(), 16);
    // On this 320-pixel screen the title takes 30 rows, leaving 320 x 290 picture pixels in view,
    // drawn from four tiles of 160.
    EXPECT_EQ(Mismatches(s, 0, 0, 2, Colour), 0);
}

TEST(HandheldViewerRun, TheTitleAndTheThirdButtonShowNameAndSize) {
    FakeScreen s(1, DepthBit(8));
    AddPicture(s, 16, 352, 200, 400, true, Grey);
    // The first tap, at y 5, is inside the title and brings up the details. The second falls below
    // it while they are showing, and the button then asks for them again.
    s.events = {{kPenDown, 10, 5}, {kPenDown, 50, 80}, {kKeyDown, 0, 0, kHard3, kCommandKey}};
    ASSERT_TRUE(s.Launch()) << s.fault;
    int shown = 0;
    for (const auto& t : s.texts) shown += t == "200 x 400 pixels" || t == "16 greys";
    EXPECT_EQ(shown, 4) << "twice: by the title, then by the button";
    EXPECT_TRUE(s.unexpected.empty()) << s.unexpected.front();
}

TEST(HandheldViewerRun, WithoutAPictureItSaysSo) {
    FakeScreen s(1, DepthBit(8));
    ASSERT_TRUE(s.Launch()) << s.fault;
    EXPECT_NE(std::find(s.texts.begin(), s.texts.end(), "No picture in this viewer."), s.texts.end());
    // With no HEAD resource there is no picture to choose a depth for, so the screen mode must
    // stay untouched.
    EXPECT_TRUE(s.depthsSet.empty());
}

// A database as the picture converter wrote it: its resources into the
// fake, its code (the viewer's, copied by the converter) to run.
std::vector<std::uint8_t> LoadDatabase(FakeScreen& s, const std::string& path) {
    palm::PalmDbFile db;
    EXPECT_EQ(db.Open(path.c_str()), 1) << path;
    for (int i = 0; i < int(db.EntryCount()); ++i) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        palm::FourCharCode type = 0;
        std::uint16_t id = 0;
        // An entry that cannot be read is skipped and the rest are still loaded.
        if (db.GetResource(i, &data, &size, &type, &id) == 0) s.resources[{type, id}] = {data, data + size};
    }
    // Returns a copy of the code. If the database had none, the lookup would add an empty entry
    // and return that.
    return s.resources[{palm::FourChar("code"), 1}];
}

class ConvertedPicture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("handheld_viewer_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        const char* build = std::getenv("TALLOW_BUILD_DIR");
        std::ifstream in(std::filesystem::path(build ? build : ".") / "handheld" / "VIEWER.PRC",
                         std::ios::binary);
        viewer_.assign(std::istreambuf_iterator<char>(in), {});
        // A fatal failure in SetUp keeps gtest from running the test body, so no conversion starts
        // from an empty template.
        ASSERT_FALSE(viewer_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The picture through the converter; the database's path.
    std::string Convert(const palm::RgbImage& image, int maxDepth, picture::ImportReport& report) {
        // Goes through a real PNG file, so the importer's reading is tested as well. The report is
        // filled for the caller, which checks the chosen mode: a maximum depth of 2 leads to mode
        // 512 below and 1 to mode 256.
        std::string png = (dir_ / "picture.png").string(), out;
        EXPECT_EQ(image.WritePng(png), 1);
        picture::Options options;
        options.compress = true;
        options.maxDepth = maxDepth;
        EXPECT_EQ(picture::Import(png, "", options, viewer_, out, &report), 1) << report.error;
        return out;
    }

    std::filesystem::path dir_;
    std::vector<std::uint8_t> viewer_;
};

TEST_F(ConvertedPicture, SixteenBitColoursArriveExactly) {
    palm::RgbImage image;
    ASSERT_TRUE(image.Create(300, 200));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            image.SetPixel(x, y, std::uint32_t((x % 256) << 16 | y << 8 | ((x + y) & 255)));
    picture::ImportReport report;
    std::string db = Convert(image, 2, report);
    ASSERT_EQ(report.mode, 512);
    FakeScreen s(1, DepthBit(8) | DepthBit(16));
    ASSERT_TRUE(s.Run(LoadDatabase(s, db), 0, 0)) << s.fault;
    EXPECT_TRUE(s.unexpected.empty()) << s.unexpected.front();
    // Expected value of a pixel: each 8-bit channel loses its low bits without rounding. 0xFF8040
    // gives red 31, green 32 and blue 8, packed as 0xFC08.
    auto value = [&](int x, int y) {
        std::uint32_t c = image.GetPixel(x, y);
        return ((c >> 19) & 31) << 11 | ((c >> 10) & 63) << 5 | ((c >> 3) & 31);
    };
    EXPECT_EQ(Mismatches(s, 0, 0, 1, value), 0);
}

TEST_F(ConvertedPicture, PaletteColoursInCompressedTilesShowInTheSystemPalette) {
    // Four colour blocks: few colours, long runs, 2 x 2 tiles.
    static const std::uint32_t kColours[] = {0xFF0000, 0x0000FF, 0x00FF00, 0xFFFFFF};
    palm::RgbImage image;
    ASSERT_TRUE(image.Create(400, 300));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) image.SetPixel(x, y, kColours[(x / 100 + y / 50) % 4]);
    picture::ImportReport report;
    std::string db = Convert(image, 1, report);
    ASSERT_EQ(report.mode, 256);
    FakeScreen s(1, DepthBit(1) | DepthBit(2) | DepthBit(4) | DepthBit(8));
    s.events = {{kKeyDown, 0, 0, kPageDown, 0}, {kKeyDown, 0, 0, 0x0207, kCommandKey}};  // down, right
    ASSERT_TRUE(s.Run(LoadDatabase(s, db), 0, 0)) << s.fault;
    EXPECT_TRUE(s.unexpected.empty()) << s.unexpected.front();
    EXPECT_TRUE(s.depthsSet.empty()) << "256 colours: the 8 bits the screen has";
    // The screen holds system palette indexes; their colours must be the
    // picture's, one page down and one to the right.
    int bad = 0;
    // One page leaves 16 pixels of overlap: 160 - 16 = 144 across and 145 - 16 = 129 down. Both
    // are below the limits of 240 and 155, so neither move is cut short. Colours are compared
    // instead of indexes, so the result does not depend on which index the converter picked.
    for (int y = kTitle; y < 160; ++y)
        for (int x = 0; x < 160; ++x)
            bad += palm::SystemPaletteColor(std::uint8_t(s.Pixel(x, y))) !=
                   image.GetPixel(144 + x, 129 + y - kTitle);
    EXPECT_EQ(bad, 0);
}

TEST(HandheldContainerRun, ShowsTheFileNameAndSizeAndTheAboutBox) {
    FakeScreen s(1, DepthBit(8));
    s.resources[{palm::FourChar("tSTR"), 1000}] = {'r', 'e', 'p', 'o', 'r', 't', '.', 'P', 'D', 'F', 0};
    s.resources[{palm::FourChar("tSTR"), 1100}] = {'1', '2', '8', '0', '0', '1', 0};
    // The tap in the title opens the about box, and the one below it closes the box, which makes
    // the program draw its main texts a second time.
    s.events = {{kPenDown, 10, 5}, {kPenDown, 50, 80}};
    ASSERT_TRUE(s.Launch("CONTAIN.PRC")) << s.fault;
    EXPECT_TRUE(s.unexpected.empty()) << s.unexpected.front();
    auto shown = [&](const char* text) { return std::count(s.texts.begin(), s.texts.end(), text); };
    EXPECT_EQ(shown("report.PDF"), 2) << "drawn, then drawn again after the about box";
    // 128001 / 1024 is just over 125, shown as whole kilobytes.
    EXPECT_EQ(shown("128001 bytes (125 KB)"), 2);
    EXPECT_EQ(shown("About Container"), 1);
}

}  // namespace
