// Pictures through tallow-cli: converted without a handheld, and installed
// on and fetched from the virtual handheld with the picture module.

#include <gtest/gtest.h>
#include <palmdata/palm_db_file.h>
#include <palmdata/rgb_image.h>
#include <picture/readers.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Result {
    int code = -1;
    std::string out;
};

class PictureCli : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* build = std::getenv("TALLOW_BUILD_DIR");
        ASSERT_TRUE(build) << "TALLOW_BUILD_DIR not set";
        program_ = std::string(build) + "/bin/tallow-cli";
        if (!fs::exists(program_)) GTEST_SKIP() << "no " << program_;
        char pattern[] = "/tmp/picture-cli-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        home_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }
    Result Run(const std::string& args) {
        const std::string command = "cd '" + home_ + "' && TALLOW_HOME='" + home_ + "/home' '" + program_ +
                                    "' " + args + " </dev/null 2>>'" + home_ + "/stderr.txt'";
        Result r;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return r;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
        const int status = pclose(p);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    std::string State() const { return "--sim --sim-state '" + home_ + "/state'"; }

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

    std::string program_;
    std::string home_;
};

TEST_F(PictureCli, ConvertImportAndExport) {
    WritePhoto("photo.jpg");
    Result import = Run("convert import photo.jpg");
    ASSERT_EQ(import.code, 0) << import.out;
    EXPECT_NE(import.out.find("photo.PRC"), std::string::npos) << import.out;
    palm::PalmDbFile db;
    ASSERT_EQ(db.Open(fs::path(home_ + "/photo.PRC")), 1);
    db.Close();

    EXPECT_EQ(Run("modules configure Picture exportformat=1 compress=0").code, 0);
    Result back = Run("convert export photo.PRC");
    ASSERT_EQ(back.code, 0) << back.out;
    palm::RgbImage image;
    ASSERT_EQ(image.ReadPng(home_ + "/photo.PNG"), 0);
    EXPECT_EQ(image.Width(), 320);
    EXPECT_EQ(image.Height(), 240);

    std::FILE* f = std::fopen((home_ + "/broken.jpg").c_str(), "wb");
    std::fputs("\xFF\xD8\xFF garbage", f);
    std::fclose(f);
    EXPECT_NE(Run("convert import broken.jpg --module Picture").code, 0);
    EXPECT_FALSE(fs::exists(home_ + "/broken.PRC"));
}

TEST_F(PictureCli, InstallAndFetchOnTheHandheld) {
    WritePhoto("beach.jpg");
    Result install = Run("install beach.jpg " + State());
    ASSERT_EQ(install.code, 0) << install.out;
    Result list = Run("list --ram " + State());
    EXPECT_NE(list.out.find("beach"), std::string::npos) << list.out;
    // Only the picture is the user's: the converted database is gone again.
    EXPECT_FALSE(fs::exists(home_ + "/beach.PRC"));

    fs::create_directory(home_ + "/out");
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
