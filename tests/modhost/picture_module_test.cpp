// The picture module as the program sees it: loaded from the build's module
// folder and called only through the host, with its options in its own
// settings store and its options window through the program's service.

#include <gtest/gtest.h>
#include <modhost/host.h>
#include <modhost/selector.h>
#include <modhost/session.h>
#include <palmdata/palm_db_file.h>
#include <palmdata/rgb_image.h>
#include <picture/readers.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "module_folder.h"

namespace fs = std::filesystem;

// The program's options window: the test answers for the user.
namespace {
int g_answer = 1;
std::string g_caption;
std::vector<std::pair<std::string, std::string>> g_lines;  // group, label
// The state each line arrived with, or -1 for a line without a check box.
std::vector<int> g_shown;
// Matched to the lines by index. A list shorter than the window leaves the remaining lines as they
// came, so an empty one changes nothing.
std::vector<int> g_ticks;  // the states the user leaves
}  // namespace

// C linkage and default visibility keep the plain symbol name visible outside the test program, so
// that a module loaded at run time can be bound to it.
extern "C" __attribute__((visibility("default"))) int32_t TallowShowOptionsWindow(const char* caption,
                                                                                  TallowOption* options,
                                                                                  int32_t count) {
    g_caption = caption;
    g_lines.clear();
    g_shown.clear();
    for (int32_t i = 0; i < count; ++i) {
        // Copied into strings, so the checks after the call don't depend on how long the module
        // keeps its texts.
        g_lines.emplace_back(options[i].group, options[i].label);
        // Must come before the ticks are applied: the record is of what the module asked to show,
        // not of the user's choice.
        g_shown.push_back(options[i].checkBox ? options[i].checked : -1);
        if (static_cast<std::size_t>(i) < g_ticks.size())
            options[i].checked = g_ticks[static_cast<std::size_t>(i)];
    }
    return g_answer;
}

namespace {

// A named array, because a string literal cannot be the template argument of the fixture.
constexpr char kPictureModuleFile[] = "quenlow";

class PictureModule : public module_test::RealModuleTest<kPictureModuleFile> {
  protected:
    // Writes a 200 x 120 JPEG into the test's own folder and returns its path. The checks are
    // EXPECT, since ASSERT needs a function that returns void.
    std::string Picture(const std::string& name) {
        palm::RgbImage image;
        EXPECT_TRUE(image.Create(200, 120));
        // A gradient whose parts each fit in 8 bits: the last pixel, x = 199 and y = 119, gives
        // 0xC7EE00. Doubling a y above 127 would spill into the neighbouring part.
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 200; ++x)
                image.SetPixel(
                    x, y, (static_cast<std::uint32_t>(x) << 16) | (static_cast<std::uint32_t>(y * 2) << 8));
        EXPECT_EQ(picture::WriteJpeg(image, work_ / name), 1);
        return (work_ / name).string();
    }
};

TEST_F(PictureModule, DescribesItself) {
    EXPECT_EQ(host_->GetName(*module_), "Picture");
    EXPECT_EQ(host_->GetDescription(*module_), "Picture converter");
    EXPECT_EQ(host_->GetVersion(*module_), "1.0");
    // SetUp found the module by its file name; its own name, here in lower case, has to lead to
    // the same object.
    EXPECT_EQ(host_->Find("picture"), module_);
    EXPECT_EQ(options_->File(), home_ / "config" / "orbelan" / "quenlow.ini");
}

TEST_F(PictureModule, PictureGoesToAViewerAndBack) {
    const std::string jpg = Picture("sunset.jpg");
    EXPECT_EQ(host_->TestImport(*module_, "", jpg, 0), 1);
    std::string prc;
    ASSERT_EQ(host_->Import(*module_, "OS=4.1\nDISPLAYDEPTH=8\n", jpg, 0, prc), 1);
    // The result lies beside the source, with the same stem and an upper-case ending.
    EXPECT_EQ(prc, (work_ / "sunset.PRC").string());
    palm::PalmDbFile db;
    ASSERT_EQ(db.Open(fs::path(prc)), 1);
    palm::DbInfo info;
    db.GetDbInfo(&info, nullptr);
    EXPECT_EQ(info.Name(), "sunset");
    EXPECT_EQ(info.type, palm::kTypeApplication);
    db.Close();

    EXPECT_EQ(host_->TestExport(*module_, "", prc, 0, 0, 0), 1);
    // With the source gone, the picture read below can only come from the export, even where file
    // names ignore case.
    fs::remove(jpg);
    std::string back;
    ASSERT_EQ(host_->Export(*module_, "", prc, 0, back), 1);
    EXPECT_EQ(back, (work_ / "sunset.JPG").string());
    palm::RgbImage image;
    ASSERT_EQ(picture::ReadPicture(back, image), picture::ReadError::kNone);
    // Only the size is compared, because JPEG does not keep pixel values exactly.
    EXPECT_EQ(image.Width(), 200);
    EXPECT_EQ(image.Height(), 120);
    // The fallback "?" would fail the comparison, so the key has to be present after the calls.
    EXPECT_EQ(settings_->GetText("debug", "ModuleCall", "?"), "");
}

TEST_F(PictureModule, RefusesOtherFiles) {
    std::ofstream(work_ / "notes.txt") << "text";
    // Begins like a JPEG and then breaks off, so a check of the first bytes alone would accept it.
    // The blank after \xE0 is needed: the "c" of "cut" is a hex digit and would join the escape.
    std::ofstream(work_ / "broken.jpg") << "\xFF\xD8\xFF\xE0 cut";
    EXPECT_EQ(host_->TestImport(*module_, "", (work_ / "notes.txt").string(), 0), 0);
    EXPECT_EQ(host_->TestImport(*module_, "", (work_ / "broken.jpg").string(), 0), 0);
    std::string out;
    EXPECT_EQ(host_->Import(*module_, "", (work_ / "broken.jpg").string(), 0, out), 0);
    EXPECT_FALSE(fs::exists(work_ / "broken.PRC"));
    EXPECT_EQ(host_->TestExport(*module_, "", (work_ / "notes.txt").string(), 0, 0, 0), 0);
}

TEST_F(PictureModule, OptionsComeFromTheModulesOwnStore) {
    const std::string jpg = Picture("deep.jpg");
    // The same numbers the options window stores for 16-bit colour and PNG.
    options_->SetNumber("options", "MaxDepth", 2);
    options_->SetNumber("options", "exportformat", 1);
    std::string prc;
    ASSERT_EQ(host_->Import(*module_, "", jpg, 0, prc), 1);
    palm::PalmDbFile db;
    ASSERT_EQ(db.Open(fs::path(prc)), 1);
    bool found = false;
    for (int i = 0; i < static_cast<int>(db.HeaderEntryCount()); ++i) {
        const std::uint8_t* data;
        std::size_t size;
        palm::FourCharCode type;
        std::uint16_t id;
        // GetResource returns 0 on success; the outputs are read only after that.
        if (db.GetResource(i, &data, &size, &type, &id) == 0 && type == palm::FourChar("HEAD")) {
            ASSERT_GE(size, 8u);
            // The two bytes are big-endian: 0x02 * 256 + 0x00 = 512.
            EXPECT_EQ(data[7], 0x00);  // 512 = 0x200
            EXPECT_EQ(data[6], 0x02);
            found = true;
        }
    }
    // Without this, a database with no HEAD resource would pass, as the checks in the loop would
    // not run.
    EXPECT_TRUE(found);
    db.Close();
    std::string back;
    ASSERT_EQ(host_->Export(*module_, "", prc, 0, back), 1);
    EXPECT_EQ(back, (work_ / "deep.PNG").string());
}

// Opens the window three times: Cancel must store nothing, OK must store the ticks, and the last
// opening must show what was stored.
TEST_F(PictureModule, OptionsWindowShowsAndSavesTheChoices) {
    g_answer = 0;  // Cancel
    g_ticks.clear();
    EXPECT_EQ(host_->Configure(*module_), 0);
    // SetUp removed the section, so the key could only exist if Cancel had saved it.
    EXPECT_FALSE(options_->Has("options", "compress"));
    EXPECT_EQ(g_caption, "Picture Converter");
    const std::vector<std::pair<std::string, std::string>> lines = {
        {" Upload options: ", "&compress picture"},
        {" Upload options: ", "Colors:"},
        {" Upload options: ", "Reduce colors to device limitation"},
        {" Upload options: ", "256 colors - fixed"},
        {" Upload options: ", "65536 (16 Bit) colors - fixed"},
        {" Download options: ", "Format:"},
        {" Download options: ", "Jpeg (*.jpg)"},
        {" Download options: ", "Portable Network Graphics (*.png)"},
    };
    EXPECT_EQ(g_lines, lines);
    EXPECT_EQ(g_shown, (std::vector<int>{1, -1, 0, 1, 0, -1, 1, 0}));  // the defaults

    g_answer = 1;  // OK: compression off, 16-bit colour, PNG
    // Index 4 is the third of the three colour choices and is stored as 2; index 7 is the second
    // of the two formats and is stored as 1. The headings at 1 and 5 get a 0 only to keep the
    // positions.
    g_ticks = {0, 0, 0, 0, 1, 0, 0, 1};
    EXPECT_EQ(host_->Configure(*module_), 0);
    EXPECT_EQ(options_->GetNumber("options", "compress", -1), 0);
    EXPECT_EQ(options_->GetNumber("options", "MaxDepth", -1), 2);
    EXPECT_EQ(options_->GetNumber("options", "exportformat", -1), 1);
    g_ticks.clear();
    EXPECT_EQ(host_->Configure(*module_), 0);
    EXPECT_EQ(g_shown, (std::vector<int>{0, -1, 0, 0, 1, -1, 0, 1}));
}

TEST_F(PictureModule, InstallAndDownloadThroughTheHost) {
    modhost::SessionOptions o;
    o.folders = {modules_};
    std::string installed;
    {
        modhost::ConversionSession session(*host_, o);
        auto plan = session.PrepareInstall(Picture("beach.jpg"));
        ASSERT_EQ(plan.action, modhost::InstallPlan::Action::kInstallConverted);
        EXPECT_EQ(fs::path(plan.file).filename(), "beach.PRC");
        installed = plan.file;
        // Stands in for a later download. It has to be taken before the session ends, because the
        // converted file does not outlast it.
        fs::copy_file(plan.file, work_ / "Beach-download.prc");
        session.InstallFinished();
    }
    // Checked after both InstallFinished and the session's destructor have run.
    EXPECT_FALSE(fs::exists(installed));
    modhost::ConversionSession session(*host_, o);
    auto got = session.FinishDownload((work_ / "Beach-download.prc").string());
    EXPECT_TRUE(got.converted) << got.message;
    EXPECT_EQ(got.kept, (work_ / "Beach-download.JPG").string());
    // A converted download leaves only the picture; the database it came from is removed.
    EXPECT_FALSE(fs::exists(work_ / "Beach-download.prc"));
}

}  // namespace
