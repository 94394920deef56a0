// Pictures through tallow-cli: converted without a handheld, and installed
// on and fetched from the virtual handheld with the picture module.

#include <gtest/gtest.h>
#include <palmdata/palm_db_file.h>
#include <palmdata/rgb_image.h>
#include <picture/readers.h>
#include <testsupport/cli_fixture.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

using cli_test::Result;

class PictureCli : public cli_test::CliTest {
  protected:
    // Writes a gradient into the home folder, where the commands find it by its bare name. Red
    // runs from 0 to 255 over the width (319 * 255 / 319), and y stays below 240, so it fits the
    // green byte unscaled. JPEG is lossy, which is why the tests compare sizes and not pixels.
    void WritePhoto(const std::string& name) {
        palm::RgbImage image;
        ASSERT_TRUE(image.Create(320, 240));
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                image.SetPixel(x, y,
                               (static_cast<std::uint32_t>(x * 255 / 319) << 16) |
                                   (static_cast<std::uint32_t>(y) << 8) | 0x30u);
        ASSERT_EQ(picture::WriteJpeg(image, home_ + "/" + name), 1);
    }
};

TEST_F(PictureCli, ConvertImportAndExport) {
    WritePhoto("photo.jpg");
    Result import = Run("convert import photo.jpg");
    ASSERT_EQ(import.code, 0) << import.out;
    EXPECT_NE(import.out.find("photo.PRC"), std::string::npos) << import.out;
    palm::PalmDbFile db;
    // Opening the result shows that it is a real database, not just a file of the right name.
    ASSERT_EQ(db.Open(fs::path(home_ + "/photo.PRC")), 1);
    db.Close();

    // The setting must outlast this run: the export is a separate command and has to write
    // photo.PNG, where the other test, without it, gets a .JPG.
    EXPECT_EQ(Run("modules configure Picture exportformat=1 compress=0").code, 0);
    Result back = Run("convert export photo.PRC");
    ASSERT_EQ(back.code, 0) << back.out;
    palm::RgbImage image;
    ASSERT_EQ(image.ReadPng(home_ + "/photo.PNG"), 0);
    EXPECT_EQ(image.Width(), 320);
    EXPECT_EQ(image.Height(), 240);

    std::FILE* f = std::fopen((home_ + "/broken.jpg").c_str(), "wb");
    // Starts with the JPEG signature, so the first bytes alone do not give it away. The import has
    // to fail while decoding and leave no database behind.
    std::fputs("\xFF\xD8\xFF garbage", f);
    std::fclose(f);
    EXPECT_NE(Run("convert import broken.jpg --module Picture").code, 0);
    EXPECT_FALSE(fs::exists(home_ + "/broken.PRC"));
}

TEST_F(PictureCli, InstallAndFetchOnTheHandheld) {
    WritePhoto("beach.jpg");
    // Each command gets State(), which ties the separate runs to one virtual handheld: what
    // install puts there, list and fetch must find.
    Result install = Run("install beach.jpg " + State());
    ASSERT_EQ(install.code, 0) << install.out;
    Result list = Run("list --ram " + State());
    EXPECT_NE(list.out.find("beach"), std::string::npos) << list.out;
    // Only the picture is the user's: the converted database is gone again.
    EXPECT_FALSE(fs::exists(home_ + "/beach.PRC"));

    fs::create_directory(home_ + "/out");
    // Fetch converts back to a picture by default; the second fetch below keeps the database.
    Result fetch = Run("fetch beach --to out " + State());
    ASSERT_EQ(fetch.code, 0) << fetch.out;
    palm::RgbImage image;
    ASSERT_EQ(picture::ReadPicture(home_ + "/out/beach.JPG", image), picture::ReadError::kNone) << fetch.out;
    EXPECT_EQ(image.Width(), 320);
    EXPECT_EQ(image.Height(), 240);
    // The database as the handheld holds it, fetched unconverted.
    Result raw = Run("fetch beach --to out --no-convert " + State());
    ASSERT_EQ(raw.code, 0) << raw.out;
    palm::PalmDbFile db;
    ASSERT_EQ(db.Open(fs::path(home_ + "/out/beach.PRC")), 1);
    EXPECT_GE(db.HeaderEntryCount(), 5u);  // tAIN, tAIB, HEAD, BITM 0..1, Tbmp
}

}  // namespace
