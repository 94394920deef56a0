// The container module as the program sees it: loaded from the build's
// module folder and called only through the host, with its options in its
// own settings store.

#include <gtest/gtest.h>
#include <modhost/host.h>
#include <modhost/selector.h>
#include <modhost/session.h>
#include <palmdata/palm_db_file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "module_folder.h"

namespace fs = std::filesystem;
using module_test::ReadAll;

// The program's window for text options: the test answers for the user.
namespace {
int g_windowAnswer = 1;
std::string g_windowCaption;
std::vector<std::string> g_windowLines;  // group | label | text
std::string g_windowTyped;               // what the "user" types into the field
}  // namespace

// Stands in for the program's own window. The unmangled C name and default visibility keep the
// function findable by name from a library loaded at run time.
extern "C" __attribute__((visibility("default"))) int32_t TallowShowTextOptionsWindow(
    const char* caption, TallowTextOption* options, int32_t count) {
    g_windowCaption = caption;
    g_windowLines.clear();
    for (int32_t i = 0; i < count; ++i) {
        // An option without a text buffer is recorded with "-", which keeps it apart from a field
        // that is merely empty.
        g_windowLines.push_back(std::string(options[i].group) + "|" + options[i].label + "|" +
                                (options[i].text ? options[i].text : "-"));
        // The typed text goes into the buffer even when the answer is Cancel, so the cancel test
        // shows that the module itself drops the edit.
        if (options[i].text != nullptr && options[i].size > 0) {
            // strncpy adds no terminator when the typed text fills the size - 1 characters it may
            // copy, so the last byte is set separately.
            std::strncpy(options[i].text, g_windowTyped.c_str(),
                         static_cast<std::size_t>(options[i].size) - 1);
            options[i].text[options[i].size - 1] = '\0';
        }
    }
    return g_windowAnswer;
}

namespace {

// A named array with static storage can be a template argument, which a string literal cannot.
constexpr char kContainerModuleFile[] = "container";
using ContainerModule = module_test::RealModuleTest<kContainerModuleFile>;

TEST_F(ContainerModule, DescribesItself) {
    EXPECT_EQ(host_->GetName(*module_), "Container");
    EXPECT_EQ(host_->GetDescription(*module_), "Desktop container");
    EXPECT_EQ(host_->GetVersion(*module_), "1.0");
    EXPECT_EQ(options_->File(), home_ / "config" / "orbelan" / "container.ini");
}

// Endings match without regard to case: "report.PDF" fits the default list and "notes.txt" fits
// ".TXT". Each store change counts at the next call without reloading the module, and an empty
// list takes even a name with no ending.
TEST_F(ContainerModule, AcceptedEndingsComeFromItsStore) {
    const std::string txt = Write("notes.txt", "text");
    const std::string pdf = Write("report.PDF", "%PDF");
    EXPECT_EQ(host_->TestImport(*module_, "", txt, 0), 0);
    EXPECT_EQ(host_->TestImport(*module_, "", pdf, 0), 1);
    options_->SetText("options", "ext", ".TXT");
    EXPECT_EQ(host_->TestImport(*module_, "", txt, 0), 1);
    EXPECT_EQ(host_->TestImport(*module_, "", pdf, 0), 0);
    options_->SetText("options", "ext", "");
    EXPECT_EQ(host_->TestImport(*module_, "", Write("Makefile", "all:"), 0), 1);
}

TEST_F(ContainerModule, OptionsWindowWritesOnOkOnly) {
    g_windowTyped = ".ODT;.ODS";
    g_windowAnswer = 0;  // Cancel
    // Configure gives 0 for OK and Cancel alike, so only the store tells the two apart.
    EXPECT_EQ(host_->Configure(*module_), 0);
    EXPECT_FALSE(options_->Has("options", "ext"));
    EXPECT_EQ(g_windowCaption, "Desktop Container");
    ASSERT_EQ(g_windowLines.size(), 2u);
    EXPECT_EQ(g_windowLines[0], std::string(" Upload options: |Accepted filetypes:|") +
                                    ".ZIP;.EXE;.DOC;.PPT;.XLS;.PDF;.WPD;.RTF;.ARJ;.TGZ;.RAR;.MP3;.MOV;.WAV");
    EXPECT_EQ(g_windowLines[1], " Download options: |None|-");

    g_windowAnswer = 1;  // OK
    EXPECT_EQ(host_->Configure(*module_), 0);
    EXPECT_EQ(options_->GetText("options", "ext", "?"), ".ODT;.ODS");
    // At most 511 characters are kept.
    g_windowTyped = std::string(600, 'x');
    EXPECT_EQ(host_->Configure(*module_), 0);
    EXPECT_EQ(options_->GetText("options", "ext", "?"), std::string(511, 'x'));
}

// Through the session of an install and a download: the user's files of the
// output names stay as they were.
TEST_F(ContainerModule, InstallAndDownloadLeaveTheUsersFiles) {
    modhost::SessionOptions o;
    o.folders = {modules_};
    // 70000 bytes are more than a 16-bit count can hold (65535), so the round trip covers content
    // beyond that size.
    const std::string bytes(70000, '\x5a');
    const std::string pdf = Write("paper.pdf", bytes);
    Write("paper.PRC", "the user's own database");
    std::string installed;
    {
        modhost::ConversionSession session(*host_, o);
        auto plan = session.PrepareInstall(pdf);
        ASSERT_EQ(plan.action, modhost::InstallPlan::Action::kInstallConverted);
        installed = plan.file;
        palm::PalmDbFile db;
        ASSERT_EQ(db.Open(fs::path(installed)), 1);
        palm::DbInfo info;
        db.GetDbInfo(&info, nullptr);
        EXPECT_EQ(info.Name(), "paper.pdf");
        fs::create_directories(work_ / "down");
        // The copy has to be made before InstallFinished, because the session's converted file is
        // gone afterwards.
        fs::copy_file(installed, work_ / "down" / "paper.pdf.PRC");
        session.InstallFinished();
    }
    EXPECT_FALSE(fs::exists(installed));
    EXPECT_EQ(ReadAll(work_ / "paper.PRC"), "the user's own database");

    // This takes the name the download would restore, so the result must move on to "paper
    // (2).pdf". The temporary stream closes at the end of the statement, before the session looks
    // at the folder.
    std::ofstream(work_ / "down" / "paper.pdf", std::ios::binary) << "older copy";
    modhost::ConversionSession session(*host_, o);
    auto got = session.FinishDownload((work_ / "down" / "paper.pdf.PRC").string());
    EXPECT_TRUE(got.converted);
    EXPECT_EQ(got.kept, (work_ / "down" / "paper (2).pdf").string());
    EXPECT_EQ(ReadAll(got.kept), bytes);
    EXPECT_EQ(ReadAll(work_ / "down" / "paper.pdf"), "older copy");
    EXPECT_FALSE(fs::exists(work_ / "down" / "paper.pdf.PRC"));
}

}  // namespace
