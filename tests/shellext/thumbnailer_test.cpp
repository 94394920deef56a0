// tallow-thumbnailer run exactly as its .thumbnailer file tells file
// managers to run it, on application, query application and record
// database files and on broken ones.

#include <gtest/gtest.h>
#include <palmdata/icon_cache.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "icon_fixtures.h"
#include "shellext/app_icon.h"
#include "shellext/rgba_image.h"
#include "shellext/thumbnail.h"

namespace {

using namespace shellext_test;

// Each test starts the built program through the entry's Exec line in a shell, with a home of its
// own for its settings. Run gives the exit status; Thumbnail adds the checks that a good file
// needs and hands back the decoded picture.
class Thumbnailer : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("thumbnailer_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "home");
        // The Exec line of the thumbnailer entry, with the program's path as
        // the per-user install fills it in.
        std::istringstream entry(
            ReadAll(BuildDir() / "share" / "tallowmere" / "desktop" / "tallowmere.thumbnailer.in"));
        // substr(5) drops the five characters of Exec=. If the entry had several such lines the
        // last would count; with none the assertion below ends the test.
        for (std::string line; std::getline(entry, line);)
            if (line.rfind("Exec=", 0) == 0) exec_ = line.substr(5);
        ASSERT_FALSE(exec_.empty());
        Replace(exec_, "@THUMBNAILER_EXEC@", (BuildDir() / "bin" / "tallow-thumbnailer").string());
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void Replace(std::string& text, const std::string& what, const std::string& with) {
        const std::size_t at = text.find(what);
        if (at != std::string::npos) text.replace(at, what.size(), with);
    }
    // Runs the Exec line with %s, %i and %o filled in; the exit status.
    int Run(int size, const fs::path& input, const fs::path& output) {
        // exec_ stays untouched for the next run. The order of filling in matters to the paths: %o
        // is looked for after the input path has gone in, so an input path that holds %o itself
        // would be filled in the wrong place.
        std::string command = exec_;
        Replace(command, "%s", std::to_string(size));
        Replace(command, "%i", "'" + input.string() + "'");
        Replace(command, "%o", "'" + output.string() + "'");
        // The assignment in front of the command sets TALLOW_HOME for this one run, so the user's
        // own settings don't change the pictures.
        command = "TALLOW_HOME='" + (dir_ / "home").string() + "' " + command + " 2>/dev/null";
        const int status = std::system(command.c_str());
        // system returns a wait status, from which the exit code has to be unpacked; -1 stands for
        // a shell that did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    shellext::RgbaImage Thumbnail(const fs::path& input, int size) {
        const fs::path out = dir_ / (input.filename().string() + "-" + std::to_string(size) + ".png");
        EXPECT_EQ(Run(size, input, out), 0) << input;
        shellext::RgbaImage image;
        EXPECT_TRUE(shellext::ReadRgbaPng(out, image)) << out;
        return image;
    }

    fs::path dir_;
    std::string exec_;
};

// The pixels of the list view's cached icon: transparent where the cache's
// mask colour is, the same colour everywhere else.
void ExpectEqualsCachedIcon(const shellext::RgbaImage& thumb, const palm::Dib& dib, std::uint32_t mask,
                            const std::string& what) {
    ASSERT_EQ(thumb.width, dib.width) << what;
    ASSERT_EQ(thumb.height, dib.height) << what;
    int differing = 0;
    for (int y = 0; y < dib.height; ++y)
        for (int x = 0; x < dib.width; ++x) {
            const std::uint8_t* bgr = dib.PixelAt(x, y);
            // The Dib stores blue first, while the mask colour has blue in the high byte: red,
            // stored as 0, 0, 255, becomes 0x000000FF.
            const std::uint32_t colour = bgr[0] << 16 | bgr[1] << 8 | bgr[2];  // 0x00BBGGRR
            const std::uint8_t* rgba = thumb.At(x, y);
            const bool same = colour == mask ? rgba[3] == 0
                                             : rgba[3] == 255 && rgba[0] == bgr[2] && rgba[1] == bgr[1] &&
                                                   rgba[2] == bgr[0];
            if (!same) ++differing;
        }
    EXPECT_EQ(differing, 0) << what;
}

TEST_F(Thumbnailer, ApplicationIconsEqualTheIconCache) {
    for (const char* bitmap : {"d1.palm", "d2-scanline.palm", "d4-rle.palm", "d8.palm", "d8-transparent.palm",
                               "d8-scanline.palm"}) {
        SCOPED_TRACE(bitmap);
        const fs::path app = WriteApplication(dir_, {std::string("app-") + bitmap + ".prc", bitmap, ""});
        const std::string family = ReadAll(BitmapFixture(bitmap));
        // All the bitmaps are cached under the same key, Tst1, so each gets its own folder and
        // can't be answered with the one before.
        const fs::path cache = dir_ / ("cache-" + std::string(bitmap));
        const std::uint32_t key = palm::FourChar("Tst1");
        ASSERT_EQ(palm::WriteIconFamily(reinterpret_cast<const std::uint8_t*>(family.data()), family.size(),
                                        key, palm::IconSize::kLarge, cache),
                  1);
        const auto cached = palm::LoadCachedIcons(key, cache);
        ASSERT_TRUE(cached);
        const shellext::RgbaImage thumb = Thumbnail(app, 32);
        ExpectEqualsCachedIcon(thumb, cached->large, cached->large_mask, bitmap);

        // Larger sizes repeat each icon pixel as a square block.
        const shellext::RgbaImage big = Thumbnail(app, 100);
        ASSERT_EQ(big.width, 96);
        ASSERT_EQ(big.height, 96);
        bool blocks = true;
        // Division by 3 maps big pixels 0 to 2 onto thumb pixel 0, 3 to 5 onto 1, and so on up to
        // 95 onto 31.
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 96; ++x)
                blocks = blocks && std::equal(big.At(x, y), big.At(x, y) + 4, thumb.At(x / 3, y / 3));
        EXPECT_TRUE(blocks);
    }
}

// Of a family the last bitmap that fits is the icon, a 16-bit one with a
// density included; the list view's cache prefers the 8-bit bitmap of the
// same family instead.
TEST_F(Thumbnailer, TheFamilysLastFittingBitmapIsTheIcon) {
    const fs::path app = WriteApplication(dir_, {"family.prc", "family.palm", ""});
    const shellext::RgbaImage thumb = Thumbnail(app, 32);
    // The box starts inside out, so the first drawn pixel sets all four edges. If nothing is
    // drawn, right stays -1 and the last check fails.
    int left = 32, top = 32, right = -1, bottom = -1;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (thumb.At(x, y)[3] != 0 &&
                !(thumb.At(x, y)[0] == 255 && thumb.At(x, y)[1] == 255 && thumb.At(x, y)[2] == 255)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    // The 17 x 6 bitmap, centred.
    EXPECT_LE(right - left + 1, 17);
    EXPECT_LE(bottom - top + 1, 6);
    // Centred in 32, the bitmap starts at column 7 and row 13. The checks are bounds and not
    // equalities, since white pixels at the bitmap's edge are left out of the box.
    EXPECT_GE(left, (32 - 17) / 2);
    EXPECT_GE(top, (32 - 6) / 2);
    EXPECT_GE(right, 16);  // something drawn in the middle
}

TEST_F(Thumbnailer, QueryApplicationIconComesFromItsInfoBlock) {
    const fs::path pqa = WriteQueryApplication(dir_, "clip.pqa", "d8-transparent.palm");
    const std::string family = ReadAll(BitmapFixture("d8-transparent.palm"));
    // The cache key is built from type, creator and the name Clip, unlike the plain creator code
    // used for applications above: query applications share a creator, which alone would give them
    // one key.
    const std::uint32_t key = palm::IconKey(palm::kTypeQueryApp, palm::kCreatorQueryApp, "Clip");
    ASSERT_EQ(palm::WriteIconFamily(reinterpret_cast<const std::uint8_t*>(family.data()), family.size(), key,
                                    palm::IconSize::kLarge, dir_ / "cache"),
              1);
    const auto cached = palm::LoadCachedIcons(key, dir_ / "cache");
    ASSERT_TRUE(cached);
    ExpectEqualsCachedIcon(Thumbnail(pqa, 32), cached->large, cached->large_mask, "clip.pqa");
}

TEST_F(Thumbnailer, WithoutAnIconTheProgramsIconIsShown) {
    const fs::path records = WriteRecordDatabase(dir_, "memo.pdb");
    const fs::path noCreator = WriteApplication(dir_, {"zero.prc", "d8.palm", ""}, /*creator=*/0x00000000);
    // WriteApplication puts in "Tst1" for 0: make the creator really 0.
    {
        // Opening for both reading and writing keeps the rest of the file; out alone would empty
        // it.
        std::fstream f(noCreator, std::ios::in | std::ios::out | std::ios::binary);
        // The creator is the four bytes at offset 64 of the database header, right after the type
        // at 60.
        f.seekp(64);
        f.write("\0\0\0\0", 4);
    }
    const fs::path bare = WriteApplication(dir_, {"bare.prc", "", ""});
    for (const fs::path& file : {records, noCreator, bare}) {
        const shellext::RgbaImage thumb = Thumbnail(file, 128);
        EXPECT_EQ(thumb.pixels, shellext::RenderAppIcon(128).pixels) << file;
    }
}

TEST_F(Thumbnailer, SmallIconAloneSitsOnASmallCanvas) {
    const fs::path app = WriteApplication(dir_, {"small.prc", "", "d8.palm"});
    const shellext::RgbaImage thumb = Thumbnail(app, 40);
    EXPECT_EQ(thumb.width, 32);  // 16 x 16, doubled
}

TEST_F(Thumbnailer, OpaqueWhenTransparentIsOff) {
    const fs::path app = WriteApplication(dir_, {"t.prc", "d8-transparent.palm", ""});
    // The settings file has to lie below the folder that Run passes as TALLOW_HOME, and be written
    // before the run.
    fs::create_directories(dir_ / "home" / "config" / "orbelan");
    std::ofstream(dir_ / "home" / "config" / "orbelan" / "TallowIcon.ini") << "[TallowIcon]\nTransparent=0\n";
    const shellext::RgbaImage thumb = Thumbnail(app, 32);
    bool opaque = true;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) opaque = opaque && thumb.At(x, y)[3] == 255;
    EXPECT_TRUE(opaque);
    EXPECT_EQ(thumb.At(0, 0)[0], 255);  // white around the icon
}

TEST_F(Thumbnailer, BrokenFilesGiveExitOneAndNoPicture) {
    const fs::path app = WriteApplication(dir_, {"good.prc", "d8.palm", ""});
    const std::string bytes = ReadAll(app);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The cases fail at later and later points: no bytes, no sensible header, a header of 78 bytes
    // without the entries it announces, and entries whose data ends 30 bytes early.
    const Case cases[] = {
        {"empty.prc", ""},
        {"junk.prc", std::string(300, '\x5a')},
        {"header-only.prc", bytes.substr(0, 78)},
        {"cut-in-the-icon.prc", bytes.substr(0, bytes.size() - 30)},
    };
    for (const Case& c : cases) {
        std::ofstream(dir_ / c.name, std::ios::binary) << c.bytes;
        EXPECT_EQ(Run(32, dir_ / c.name, dir_ / (std::string(c.name) + ".png")), 1) << c.name;
        // A half-written picture could be taken for a thumbnail, so a failed run must leave no
        // output file at all.
        EXPECT_FALSE(fs::exists(dir_ / (std::string(c.name) + ".png"))) << c.name;
    }
    EXPECT_EQ(Run(32, dir_ / "missing.prc", dir_ / "missing.png"), 1);

    // A huge file is refused without being read.
    const fs::path huge = dir_ / "huge.prc";
    std::ofstream(huge, std::ios::binary) << bytes;
    // Growing the file leaves its valid header in front, so a refusal has to come from the size.
    // On file systems with sparse files the 2 GiB take up next to no room.
    fs::resize_file(huge, 2ull * 1024 * 1024 * 1024);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(128, huge, dir_ / "huge.png"), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(fs::exists(dir_ / "huge.png"));

    // Wrong use.
    EXPECT_EQ(Run(0, app, dir_ / "zero.png"), 64);
    EXPECT_EQ(Run(99999, app, dir_ / "big.png"), 64);
}

// The Windows shell extension's expected icons are what the thumbnailer
// draws today.
TEST_F(Thumbnailer, TheShellExtensionsIconFixturesAreCurrent) {
    // The variable's presence counts and not its value, so setting it to 0 rewrites the fixtures
    // too.
    const bool update = std::getenv("TALLOW_UPDATE_FIXTURES") != nullptr;
    for (const IconFixture& f : kIconFixtures) {
        SCOPED_TRACE(f.file);
        const fs::path written = WriteIconFixture(dir_, f);
        const fs::path committed = IconFixtureFolder() / f.file;
        // The large icon comes from the running program, the small one from the library calls
        // below.
        const shellext::RgbaImage large = Thumbnail(written, shellext::kLargeIconSide);
        shellext::ApplicationIcons icons;
        ASSERT_EQ(shellext::ReadApplicationIcons(written, icons), shellext::IconReadError::kNone);
        const shellext::RgbaImage small = shellext::SmallIconOf(icons, /*transparent=*/true);
        const fs::path large_png = committed.string() + "-32.png";
        const fs::path small_png = committed.string() + "-16.png";
        if (update) {
            fs::create_directories(committed.parent_path());
            fs::copy_file(written, committed, fs::copy_options::overwrite_existing);
            ASSERT_TRUE(shellext::WriteRgbaPng(large, large_png));
            ASSERT_TRUE(shellext::WriteRgbaPng(small, small_png));
            continue;
        }
        // Bytes are compared, so WriteIconFixture must put in nothing that changes from run to
        // run, such as the current date.
        EXPECT_EQ(ReadAll(written), ReadAll(committed))
            << "the committed file is not what the fixture writes";
        shellext::RgbaImage expected;
        ASSERT_TRUE(shellext::ReadRgbaPng(large_png, expected));
        // Pixels are compared rather than PNG files, so a different compression doesn't matter.
        EXPECT_EQ(large.pixels, expected.pixels) << large_png;
        ASSERT_TRUE(shellext::ReadRgbaPng(small_png, expected));
        EXPECT_EQ(small.pixels, expected.pixels) << small_png;
    }
}

// Without a small icon the large one is scaled down; its transparent
// colour turns white first, as the scaled picture has none.
TEST_F(Thumbnailer, SmallIconOfALargeOneIsScaledOntoWhite) {
    shellext::ApplicationIcons icons;
    ASSERT_EQ(
        shellext::ReadApplicationIcons(WriteApplication(dir_, {"t.prc", "d8-transparent.palm", ""}), icons),
        shellext::IconReadError::kNone);
    // Without a transparent colour in the large icon, the checks below would pass or fail for the
    // wrong reason.
    ASSERT_TRUE(icons.large && icons.large->HasTransparentColor());
    const shellext::RgbaImage small = shellext::SmallIconOf(icons, /*transparent=*/true);
    ASSERT_EQ(small.width, shellext::kSmallIconSide);
    bool opaque = true;
    for (std::size_t i = 3; i < small.pixels.size(); i += 4) opaque = opaque && small.pixels[i] == 255;
    EXPECT_TRUE(opaque);
    // The bitwise and of the three channels is 255 just when each of them is 255.
    EXPECT_EQ(small.At(0, 0)[0] & small.At(0, 0)[1] & small.At(0, 0)[2], 255);
    // Transparent off: the transparent colour is drawn as a colour, scaled
    // with the rest.
    EXPECT_NE(shellext::SmallIconOf(icons, /*transparent=*/false).pixels, small.pixels);
}

}  // namespace
