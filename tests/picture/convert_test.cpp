// Pictures to viewer databases and back, with a template whose every byte
// the test knows: the modes the import chooses, the resources it writes and
// the pictures the export gives back.

#include <gtest/gtest.h>
#include <palmdata/bitmap.h>
#include <palmdata/byte_io.h>
#include <palmdata/palm_db_file.h>
#include <palmdata/rgb_image_quantise.h>
#include <picture/convert.h>
#include <picture/readers.h>
#include <picture/viewer_format.h>
#include <standin_viewer.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Resource {
    Bytes data;
};

// The resources of a database file by type and id.
std::map<std::pair<std::uint32_t, int>, Bytes> Resources(const std::string& path,
                                                         palm::DbInfo* info = nullptr) {
    std::map<std::pair<std::uint32_t, int>, Bytes> out;
    palm::PalmDbFile db;
    // A database that does not open gives an empty map, so the caller's checks on counts and sizes
    // fail.
    if (db.Open(fs::path(path)) != 1) return out;
    if (info) db.GetDbInfo(info, nullptr);
    for (int i = 0; i < static_cast<int>(db.HeaderEntryCount()); ++i) {
        const std::uint8_t* data;
        std::size_t size;
        palm::FourCharCode type;
        std::uint16_t id;
        // Success is 0 here, but 1 for Open. The bytes are copied, so the map stays usable after
        // db is gone.
        if (db.GetResource(i, &data, &size, &type, &id) == 0) out[{type, id}] = Bytes(data, data + size);
    }
    return out;
}

// The array reference takes exactly four letters plus the terminator; a type of another length
// does not compile.
std::pair<std::uint32_t, int> Key(const char (&type)[5], int id) {
    return {palm::FourChar(type), id};
}

// Gives every test its own folder and the viewer template that an import needs. Import and
// ExportBack are the two halves of a round trip: a picture file goes to a database, whose path
// goes back to a picture. Both record failures with EXPECT_, because ASSERT_ cannot be used in
// functions that return a value.
class PictureConvert : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep parallel runs apart; a folder left over under the
        // same name is removed first.
        dir_ = fs::temp_directory_path() / ("picture_convert_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        viewer_ = picture::StandInViewer();
        // A fatal failure in SetUp keeps the test body from running with an empty template.
        ASSERT_FALSE(viewer_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::string WritePng(const std::string& name, const palm::RgbImage& image) {
        EXPECT_EQ(image.WritePng(Path(name)), 1);
        return Path(name);
    }

    // For imports that must succeed; tests of refusals call picture::Import directly. Returns the
    // path that the import chose. The report is filled locally first so that its error text can be
    // printed even when the caller asked for no report.
    std::string Import(const std::string& file, const picture::Options& options,
                       const std::string& device = "", picture::ImportReport* report = nullptr) {
        std::string out;
        picture::ImportReport r;
        EXPECT_EQ(picture::Import(file, device, options, viewer_, out, &r), 1) << r.error;
        if (report) *report = r;
        return out;
    }

    palm::RgbImage ExportBack(const std::string& prc) {
        picture::Options o;
        // PNG is lossless, so differences found afterwards come from the database format and not
        // from the exported file.
        o.exportFormat = picture::ExportFormat::kPng;
        std::string out, error;
        EXPECT_EQ(picture::Export(prc, o, out, &error), 1) << error;
        palm::RgbImage image;
        EXPECT_EQ(image.ReadPng(out), 0);
        return image;
    }

    fs::path dir_;
    Bytes viewer_;
};

palm::RgbImage Filled(int w, int h, const std::function<std::uint32_t(int, int)>& colour) {
    palm::RgbImage image;
    EXPECT_TRUE(image.Create(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.SetPixel(x, y, colour(x, y));
    return image;
}

// The largest difference of the three channels, not their sum: 0x102030 against 0x112830 differs
// by 1, 8 and 0 and gives 8.
int ChannelDistance(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16})
        most = std::max(
            most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return most;
}

// A smooth picture, and how closely each mode gives it back.
TEST_F(PictureConvert, RoundTripInEveryMode) {
    // maxDepth limits what the import may choose, mode is the choice it must report, and tolerance
    // is the largest channel error allowed. 16 greys lie 17 apart, so that case needs more room
    // than 256 greys.
    struct Case {
        const char* what;
        std::int32_t maxDepth;
        bool grey;
        int mode;
        int tolerance;
    } cases[] = {
        {"16 greys on a 4-bit handheld", 0, true, 16, 24},
        {"256 colours", 1, false, 256, 40},
        {"16-bit colour", 2, false, 512, 8},
        {"256 greys", 1, true, 256, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const palm::RgbImage picture = Filled(300, 170, [&](int x, int y) {
            if (c.grey) return static_cast<std::uint32_t>((x * 255 / 299)) * 0x010101u;
            return (static_cast<std::uint32_t>(x * 255 / 299) << 16) |
                   (static_cast<std::uint32_t>(y * 255 / 169) << 8) | 0x40u;
        });
        // Compression must change neither the mode nor the error limit, only the way the tiles are
        // stored.
        for (const bool compress : {true, false}) {
            picture::Options o;
            o.maxDepth = c.maxDepth;
            o.compress = compress;
            picture::ImportReport report;
            // The device text is the same in all cases, yet the two colour cases, which differ
            // only in maxDepth, must give 256 and 512: the option decides here.
            const std::string prc = Import(WritePng("smooth.png", picture), o, "DISPLAYDEPTH=4\n", &report);
            EXPECT_EQ(report.mode, c.mode);
            const palm::RgbImage back = ExportBack(prc);
            // Only the height is compared, because the width may come back padded, as 101 does as
            // 102 in a later test. The loop stays within the original 300 columns.
            ASSERT_EQ(back.Height(), 170);
            int worst = 0;
            for (int y = 0; y < 170; ++y)
                for (int x = 0; x < 300; ++x)
                    worst = std::max(worst, ChannelDistance(back.GetPixel(x, y), picture.GetPixel(x, y)));
            EXPECT_LE(worst, c.tolerance);
            // Taken as a copy: the map is a temporary, and a reference into it would dangle after
            // this line.
            auto head = Resources(prc)[Key("HEAD", 0)];
            ASSERT_GE(head.size(), 48u);
            EXPECT_EQ(head[3], compress ? 1 : 0);
        }
    }
}

// Follows one small picture down to single stored bytes. Numbers in the header are 32-bit, high
// byte first.
TEST_F(PictureConvert, ThreeGreysAreStoredInTwoBits) {
    const palm::RgbImage picture = Filled(100, 50, [](int x, int) {
        return (x < 30 ? 0u : x < 60 ? 0x80u : 0xFFu) * 0x010101u;
    });
    picture::ImportReport report;
    const std::string prc = Import(WritePng("greys.png", picture), picture::Options{}, "", &report);
    EXPECT_EQ(report.mode, 4);
    auto res = Resources(prc);
    // A reference into the map; later lookups may insert other keys, which does not move existing
    // elements of a std::map.
    const Bytes& head = res[Key("HEAD", 0)];
    ASSERT_EQ(head.size(), 48u);
    EXPECT_EQ(palm::GetU32BE(head.data() + 4), 4u);
    EXPECT_EQ(palm::GetU32BE(head.data() + 16), 1u);    // one tile
    EXPECT_EQ(palm::GetU32BE(head.data() + 28), 104u);  // padded width
    EXPECT_EQ(palm::GetU32BE(head.data() + 32), 50u);
    EXPECT_EQ(res.count(Key("Tbmp", 5000)), 0u);  // no preview for a small picture
    ASSERT_EQ(res.count(Key("BITM", 0)), 1u);
    // This field is the total size of the stored tiles, which with a single tile is the size of
    // that one.
    EXPECT_EQ(palm::GetU32BE(head.data() + 36), res[Key("BITM", 0)].size());
    Bytes tile;
    ASSERT_TRUE(picture::ExpandTile(res[Key("BITM", 0)], picture::kMaxTileBytes, tile));
    // 104 pixels of two bits are 26 bytes a row. Pixel x is thus in byte x / 4, and a byte of four
    // equal pixels repeats its two bits four times: value 1 gives 01010101, 0x55.
    ASSERT_EQ(tile.size(), 26u * 50u);
    EXPECT_EQ(tile[0], 0xFF);   // black: 3 in every two bits
    EXPECT_EQ(tile[25], 0x00);  // 100..103 are padding, white
    EXPECT_EQ(tile[10], 0x55);  // x 40-43: grey 128 stores 3 - 2 = 1
}

TEST_F(PictureConvert, LargePhotographIsCutTo256ColoursInFifteenTiles) {
    // The three channels vary independently enough to give far more than 256 colours, so the
    // import has to reduce them.
    const palm::RgbImage picture = Filled(1000, 600, [](int x, int y) {
        return (static_cast<std::uint32_t>(x % 256) << 16) | (static_cast<std::uint32_t>(y % 256) << 8) |
               static_cast<std::uint32_t>((x ^ y) & 0xFF);
    });
    picture::ImportReport report;
    const std::string prc = Import(WritePng("photo.png", picture), picture::Options{}, "", &report);
    EXPECT_EQ(report.mode, 256);
    EXPECT_EQ(report.tiles, 15);
    palm::DbInfo info;
    auto res = Resources(prc, &info);
    for (int k = 0; k < 15; ++k) EXPECT_EQ(res.count(Key("BITM", k)), 1u) << k;
    // Tile ids run from 0 to 14 without a gap; the next one must not exist.
    EXPECT_EQ(res.count(Key("BITM", 15)), 0u);
    std::uint64_t total = 0;
    for (int k = 0; k < 15; ++k) total += res[Key("BITM", k)].size();
    EXPECT_EQ(palm::GetU32BE(res[Key("HEAD", 0)].data() + 36), total);

    // The preview: a version 2, 8-bit 160 x 160 bitmap with its colour table.
    const Bytes& preview = res[Key("Tbmp", 5000)];
    // Header, colour count, 256 entries of 4 bytes, then one byte per pixel: 26642 bytes in all.
    // The offsets below are width at 0, row bytes at 4, flags at 6, depth at 8, version at 9 and
    // the colour count at 16.
    ASSERT_EQ(preview.size(), 16u + 2 + 1024 + 160u * 160u);
    EXPECT_EQ(palm::GetU16BE(preview.data()), 160);
    EXPECT_EQ(palm::GetU16BE(preview.data() + 4), 160);
    EXPECT_EQ(palm::GetU16BE(preview.data() + 6), 0x4000);
    EXPECT_EQ(preview[8], 8);
    EXPECT_EQ(preview[9], 2);
    EXPECT_EQ(palm::GetU16BE(preview.data() + 16), 256);

    // Name, creator and the viewer's resources.
    EXPECT_EQ(info.Name(), "photo");
    EXPECT_EQ(info.creator, picture::PictureCreator("photo"));
    EXPECT_EQ(info.type, palm::kTypeApplication);
    const Bytes& name = res[Key("tAIN", 1000)];
    // The length is given explicitly, since a string built from the bare literal would stop at the
    // zero byte that belongs to the stored name.
    EXPECT_EQ(std::string(name.begin(), name.end()), std::string("photo\0", 6));
    EXPECT_EQ(picture::TestExport(prc, 0), 1);
    // A type other than the database's own must be turned down, although the same file was
    // accepted with 0 just above.
    EXPECT_EQ(picture::TestExport(prc, palm::FourChar("DATA")), 0);

    const palm::RgbImage back = ExportBack(prc);
    EXPECT_EQ(back.Width(), 1000);
    // The export may hold fewer colours than the palette has room for, but not more.
    EXPECT_LE(palm::CountColours(back), 256);
}

// The icons become thumbnails; the 1-bit icon and the dummy stay.
TEST_F(PictureConvert, IconsBecomeThumbnails) {
    const palm::RgbImage picture =
        Filled(200, 100, [](int x, int) { return x < 100 ? 0xFF0000u : 0x0000FFu; });
    const std::string prc = Import(WritePng("flag.png", picture), picture::Options{});
    const Bytes family = Resources(prc)[Key("tAIB", 1000)];
    const Bytes original = picture::StandInIconFamily();
    // Thumbnails are written over the old pixels. The family must keep its size, or the fixed
    // offsets used below would no longer hold.
    ASSERT_EQ(family.size(), original.size());
    // Layout: 1-bit at 0 (104 bytes), 4-bit at 104 (368), 8-bit at 472
    // (720), dummy at 1192, 64 x 44 at 1208 with a 24-byte header.
    EXPECT_TRUE(std::equal(family.begin(), family.begin() + 104, original.begin()));
    // Up to 1232, which covers the dummy and the 24-byte header of the 64 x 44 icon that follows
    // it; only the pixels after that header may change.
    EXPECT_TRUE(std::equal(family.begin() + 1192, family.begin() + 1232, original.begin() + 1192));
    const std::uint8_t red = palm::NearestSystemColour(0xFF0000), blue = palm::NearestSystemColour(0x0000FF);
    // Offset of the icon, 16 bytes of header, then row 11 of 22 with 32 bytes a row. Columns 2 and
    // 29 lie well inside the red and the blue half, and the middle row is clear of the white
    // padding.
    EXPECT_EQ(family[472 + 16 + 11 * 32 + 2], red);
    EXPECT_EQ(family[472 + 16 + 11 * 32 + 29], blue);
    EXPECT_EQ(family[1208 + 24 + 22 * 64 + 3], red);
    EXPECT_EQ(family[1208 + 24 + 22 * 64 + 60], blue);
    EXPECT_EQ(family[1208 + 24], 0);  // the top rows are white padding
    // The 4-bit icon in greys: red (54) stores 15 - 3, blue (18) 15 - 1.
    EXPECT_EQ(family[104 + 16 + 11 * 16 + 1], 0xCC);
    EXPECT_EQ(family[104 + 16 + 11 * 16 + 14], 0xEE);
    // The icons decode as the handheld would show them.
    const auto decoded = palm::DecodePalmBitmapFamily(family, false);
    EXPECT_GE(decoded.size(), 3u);
}

TEST_F(PictureConvert, SixteenBitPaddingExportsWhite) {
    // The factors keep the channels within a byte: x * 2 reaches 200 and y * 3 reaches 237. The
    // odd width forces a column of padding.
    const palm::RgbImage picture = Filled(101, 80, [](int x, int y) {
        return (static_cast<std::uint32_t>(x * 2) << 16) | (static_cast<std::uint32_t>(y * 3) << 8) | 0x80u;
    });
    picture::Options o;
    o.maxDepth = 2;
    const std::string prc = Import(WritePng("wide.png", picture), o);
    const palm::RgbImage back = ExportBack(prc);
    // The padding column is part of the exported picture: 101 columns come back as 102.
    ASSERT_EQ(back.Width(), 102);
    ASSERT_EQ(back.Height(), 80);
    // 31 shifted up by 3 is 0xF8 and 63 shifted up by 2 is 0xFC, so full white in 5-6-5 does not
    // come back as 0xFFFFFF.
    for (int y = 0; y < 80; ++y) EXPECT_EQ(back.GetPixel(101, y), 0xF8FCF8u) << y;  // white in 5-6-5
    // The last real column must not be overwritten by the padding. The expected colour goes
    // through the same conversion, because green 237 is not a multiple of 4 and cannot return
    // unchanged.
    EXPECT_EQ(back.GetPixel(100, 79), picture::ColourOf565(picture::Rgb565(picture.GetPixel(100, 79))));
}

// Whole-percent scaling finds no preview size for a picture this thin; it
// is imported all the same, with a preview of 160 x 1.
TEST_F(PictureConvert, ThinPicturesGetAPreviewToo) {
    // 8 percent brings 2000 columns to 160, but 3 rows to 0.24, which rounds down to nothing.
    const palm::RgbImage picture = Filled(2000, 3, [](int x, int) { return x % 3 ? 0x204080u : 0xFFFFFFu; });
    const std::string prc = Import(WritePng("thin.png", picture), picture::Options{});
    auto res = Resources(prc);
    EXPECT_EQ(res.count(Key("Tbmp", 5000)), 1u);
    const palm::RgbImage back = ExportBack(prc);
    EXPECT_EQ(back.Width(), 2000);
    EXPECT_EQ(back.Height(), 3);
    // The picture has only two colours, so this one must come back exactly.
    EXPECT_EQ(back.GetPixel(1, 1), 0x204080u);
}

TEST_F(PictureConvert, TwoColoursKeepTheirDifferenceInOneBit) {
    // Red and blue are both darker than 128: the darker becomes black. (With
    // 256 colours allowed the picture keeps its colours in a palette.)
    const palm::RgbImage picture = Filled(20, 10, [](int x, int) { return x < 10 ? 0xFF0000u : 0x0000FFu; });
    picture::ImportReport report;
    picture::Options o;
    // The limit allows 16-bit colour, yet the two colours are to be stored in one bit.
    o.maxDepth = 2;
    const std::string prc = Import(WritePng("two.bmp.png", picture), o, "", &report);
    EXPECT_EQ(report.mode, 2);
    const palm::RgbImage back = ExportBack(prc);
    // Red is the lighter of the two, 54 against 18, and so becomes white although it is dark
    // itself. A fixed threshold at 128 would turn both halves black.
    EXPECT_EQ(back.GetPixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(back.GetPixel(15, 0), 0x000000u);
}

TEST_F(PictureConvert, OutputNamesAndFormats) {
    const palm::RgbImage picture = Filled(10, 10, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFu : 0u; });
    // Only the last extension is replaced; the dot before 2003 has to survive in the file name and
    // in the database name.
    const std::string jpg = Path("holiday.2003.jpg");
    ASSERT_EQ(picture::WriteJpeg(picture, jpg), 1);
    EXPECT_EQ(picture::TestImport(jpg), 1);
    palm::DbInfo info;
    const std::string prc = Import(jpg, picture::Options{});
    EXPECT_EQ(prc, Path("holiday.2003.PRC"));
    // Called only to fill info; the resources are not needed here.
    Resources(prc, &info);
    EXPECT_EQ(info.Name(), "holiday.2003");

    // The copy makes the file name differ from the database name inside. The export is named after
    // the file: holiday.JPG, not holiday.2003.JPG.
    fs::copy_file(prc, Path("holiday.PRC"));
    picture::Options o;
    std::string out;
    ASSERT_EQ(picture::Export(Path("holiday.PRC"), o, out), 1);
    EXPECT_EQ(out, Path("holiday.JPG"));
    palm::RgbImage back;
    ASSERT_EQ(picture::ReadPicture(out, back), picture::ReadError::kNone);
    o.exportFormat = picture::ExportFormat::kPng;
    ASSERT_EQ(picture::Export(Path("holiday.PRC"), o, out), 1);
    EXPECT_EQ(out, Path("holiday.PNG"));
    // The creator follows the database name, not the file's.
    EXPECT_EQ(picture::TestExport(Path("holiday.PRC"), 0), 1);
}

TEST_F(PictureConvert, RefusesWhatItCannotRead) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the import reads it.
    std::ofstream(Path("fake.jpg")) << "not a picture at all";
    std::string out;
    picture::ImportReport report;
    EXPECT_EQ(picture::Import(Path("fake.jpg"), "", picture::Options{}, viewer_, out, &report), 0);
    EXPECT_NE(report.error.find("not a JPEG, BMP or PNG"), std::string::npos) << report.error;
    EXPECT_EQ(picture::TestImport(Path("fake.jpg")), 0);
    EXPECT_FALSE(fs::exists(Path("fake.PRC")));

    const palm::RgbImage picture = Filled(4, 4, [](int, int) { return 0x102030u; });
    const std::string png = WritePng("ok.png", picture);
    // A sound picture with a template that is no viewer database: the import has to fail without
    // leaving a file.
    EXPECT_EQ(picture::Import(png, "", picture::Options{}, Bytes{1, 2, 3}, out, &report), 0);
    EXPECT_FALSE(fs::exists(Path("ok.PRC")));
    // A picture named like its own database is not replaced by it.
    fs::copy_file(png, Path("self.PRC"));
    // The file holds a PNG, but its name is already the one the database would get. Refusing is
    // what keeps the source, which the read below confirms.
    EXPECT_EQ(picture::Import(Path("self.PRC"), "", picture::Options{}, viewer_, out, &report), 0);
    palm::RgbImage still;
    EXPECT_EQ(still.ReadPng(Path("self.PRC")), 0);
}

// Viewer databases from elsewhere: tiles missing, stored uncompressed under
// compression 1, or headers that lie.
TEST_F(PictureConvert, ExportOfDamagedDatabases) {
    // Ten greys in 16-grey mode: two tiles of 352 and 48 columns.
    const palm::RgbImage picture =
        Filled(400, 20, [](int x, int) { return static_cast<std::uint32_t>(x / 40 * 20) * 0x010101u; });
    picture::Options o;
    // Allows no more than the 16 greys, so two pixels share a byte and a tile of 352 columns takes
    // 176 bytes a row.
    o.maxDepth = 0;
    const std::string prc = Import(WritePng("bar.png", picture), o);
    auto res = Resources(prc);
    // Writes a variant of the imported database and returns its path. Each call starts from a
    // fresh copy of the original resources, so damage does not add up from one case to the next,
    // but the file is the same each time: a variant has to be exported before the next is made.
    const auto rebuild =
        [&](const std::function<void(std::map<std::pair<std::uint32_t, int>, Bytes>&)>& change) {
            auto copy = res;
            change(copy);
            palm::PalmDbFile in;
            EXPECT_EQ(in.Open(fs::path(prc)), 1);
            palm::DbInfo info;
            // The header data is taken from the real database, so the variants differ in their
            // resources and not in type or creator.
            in.GetDbInfo(&info, nullptr);
            palm::PalmDbFile db;
            EXPECT_TRUE(db.Create(Path("damaged.PRC"), info, 0));
            for (const auto& [key, data] : copy)
                db.AddResource(data.data(), data.size(), key.first, static_cast<std::uint16_t>(key.second));
            EXPECT_EQ(db.Close(), 1);
            return Path("damaged.PRC");
        };
    picture::Options png;
    png.exportFormat = picture::ExportFormat::kPng;
    std::string out, error;

    // One of the tiles missing: that part stays white.
    ASSERT_EQ(picture::Export(rebuild([](auto& r) { r.erase(Key("BITM", 0)); }), png, out, &error), 1)
        << error;
    palm::RgbImage back;
    ASSERT_EQ(back.ReadPng(out), 0);
    ASSERT_EQ(back.Width(), 400);
    EXPECT_EQ(back.GetPixel(0, 0), 0xFFFFFFu);
    // Column 370 is in the last band: 370 / 40 * 20 is 180, level 11 of 15, which returns as 11 *
    // 17 = 187, 0xBB. It lies in the second tile, which the missing first one must not move.
    EXPECT_EQ(back.GetPixel(370, 0), 0xBBBBBBu);  // grey 180 stores 15 - 11

    // A tile of exactly its uncompressed size is read as it is.
    ASSERT_EQ(picture::Export(rebuild([](auto& r) {
                                  // 352 columns at 4 bits by 20 rows. The header still says
                                  // compressed, so the exact size is the only sign that these
                                  // bytes are to be taken as they are.
                                  Bytes raw(176 * 20, 0xFF);  // value 15 everywhere: black
                                  r[Key("BITM", 0)] = raw;
                              }),
                              png, out, &error),
              1);
    ASSERT_EQ(back.ReadPng(out), 0);
    EXPECT_EQ(back.GetPixel(10, 10), 0x000000u);
    EXPECT_EQ(back.GetPixel(370, 10), 0xBBBBBBu);

    // Tile ids beyond the header's count and garbage tiles are harmless.
    ASSERT_EQ(picture::Export(rebuild([](auto& r) {
                                  // The header counts two tiles, so id 7 is not used, while id 1
                                  // is and holds a single byte. The test asks only that the export
                                  // succeeds.
                                  r[Key("BITM", 7)] = Bytes(10, 0x55);
                                  r[Key("BITM", 1)] = Bytes{0x7F};
                              }),
                              png, out, &error),
              1);

    // Headers that do not add up are refused with a reason.
    const std::pair<std::size_t, std::uint8_t> lies[] = {{7, 3}, {19, 9}, {31, 7}, {28, 0x40}};
    for (const auto& [offset, value] : lies) {
        EXPECT_EQ(
            picture::Export(rebuild([&](auto& r) { r[Key("HEAD", 0)][offset] = value; }), png, out, &error),
            0)
            << offset;
        // Callers show this text, so a refusal without one would leave the user with no reason.
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(picture::Export(rebuild([](auto& r) { r.erase(Key("HEAD", 0)); }), png, out, &error), 0);
    // The message has to name the resource that is absent, not just report a failure.
    EXPECT_NE(error.find("HEAD"), std::string::npos);
}

}  // namespace
