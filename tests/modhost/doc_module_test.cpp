// The Doc module as the program sees it: loaded from the build's module
// folder and called only through the host, with its options in its own
// settings store.

#include <gtest/gtest.h>
#include <modhost/host.h>
#include <modhost/selector.h>
#include <modhost/session.h>
#include <palmdata/palm_db_file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "module_folder.h"

namespace fs = std::filesystem;

// The program's options window, as the GUI provides it: the test answers
// for the user.
namespace {
int g_windowAnswer = 1;
std::string g_windowCaption;
std::vector<TallowOption> g_windowShown;
}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t TallowShowOptionsWindow(const char* caption,
                                                                                  TallowOption* options,
                                                                                  int32_t count) {
    g_windowCaption = caption;
    // The options are copied before the boxes are flipped, so the tests see the state the module
    // offered and not the user's changes.
    g_windowShown.assign(options, options + count);
    // The flips happen for Cancel as well. A module that stored the boxes without looking at the
    // answer would fail the cancel half of the options test.
    for (int32_t i = 0; i < count; ++i)
        if (options[i].checkBox) options[i].checked = !options[i].checked;  // the user flips every box
    return g_windowAnswer;
}

namespace {

using module_test::ReadAll;

// The file name without its extension. It also names the settings file, bristane.ini, while the
// name shown to users is "Palm DOC".
constexpr char kDocModuleFile[] = "bristane";
using DocModule = module_test::RealModuleTest<kDocModuleFile>;

TEST_F(DocModule, DescribesItself) {
    EXPECT_EQ(host_->GetName(*module_), "Palm DOC");
    EXPECT_EQ(host_->GetDescription(*module_), "Palm Document Format (TEXt)");
    EXPECT_EQ(host_->GetVersion(*module_), "1.1");
    // Find ignores case and accepts the displayed name as well as the file name.
    EXPECT_EQ(host_->Find("palm doc"), module_);
    EXPECT_EQ(options_->File(), home_ / "config" / "orbelan" / "bristane.ini");
}

TEST_F(DocModule, TextGoesToADatabaseAndBack) {
    // The text has CR LF line ends and three bytes above 0x7f, and all of them must come back
    // unchanged.
    const std::string text = "Line one\r\nLine two \xe4\xf6\xfc\r\n";
    const std::string txt = Write("notes.txt", text);
    EXPECT_EQ(host_->TestImport(*module_, "", txt, 0), 1);
    std::string pdb;
    ASSERT_EQ(host_->Import(*module_, "", txt, 0, pdb), 1);
    EXPECT_EQ(pdb, (work_ / "notes.PDB").string());
    EXPECT_EQ(host_->TestExport(*module_, "OS=4.1\n", pdb, 0, 0, 0), 1);
    // With the source gone, the exported text can come only from the database. The name notes.TXT
    // is then also free on file systems that ignore case.
    fs::remove(txt);
    std::string back;
    ASSERT_EQ(host_->Export(*module_, "", pdb, 0, back), 1);
    EXPECT_EQ(back, (work_ / "notes.TXT").string());
    EXPECT_EQ(ReadAll(back), text);
    // An empty guard means the last module call returned. The fallback "?" would show that the
    // guard was never written.
    EXPECT_EQ(settings_->GetText("debug", "ModuleCall", "?"), "");
}

TEST_F(DocModule, OptionsComeFromTheModulesOwnStore) {
    const std::string dat = Write("readme.asc", "plain words\n");
    EXPECT_EQ(host_->TestImport(*module_, "", dat, 0), 0);  // "txtonly" defaults to 1
    options_->SetNumber("options", "txtonly", 0);
    // Without compression, record 1 holds the text as it is and can be compared directly below.
    options_->SetNumber("options", "compress", 0);
    EXPECT_EQ(host_->TestImport(*module_, "", dat, 0), 1);
    std::string pdb;
    ASSERT_EQ(host_->Import(*module_, "", dat, 0, pdb), 1);
    palm::PalmDbFile db;
    ASSERT_EQ(db.Open(pdb), 1);
    const std::uint8_t* rec;
    std::size_t size;
    // Record 0 is the PalmDOC header. It starts with a big-endian 16-bit compression type, so the
    // low byte is at index 1. The text starts in record 1.
    ASSERT_EQ(db.GetRecord(0, &rec, &size, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rec[1], 1);  // not compressed
    ASSERT_EQ(db.GetRecord(1, &rec, &size, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec), size), "plain words\n");
}

// Cancel runs first, on a store without these keys. That shows the defaults in the window and
// proves that nothing is written. The OK half then starts from the same defaults.
TEST_F(DocModule, OptionsWindowWritesOnOkOnly) {
    g_windowAnswer = 0;  // Cancel
    EXPECT_EQ(host_->Configure(*module_), 0);
    EXPECT_FALSE(options_->Has("options", "compress"));
    EXPECT_EQ(g_windowCaption, "Palm Document Format (TEXt) options:");
    ASSERT_EQ(g_windowShown.size(), 3u);
    EXPECT_STREQ(g_windowShown[0].label, "&Compress document");
    // The store has no "compress" key yet, so the checked box is the module's default.
    EXPECT_EQ(g_windowShown[0].checked, 1);
    EXPECT_STREQ(g_windowShown[2].group, " Common: ");

    g_windowAnswer = 1;  // OK with both boxes flipped
    EXPECT_EQ(host_->Configure(*module_), 0);
    // Both boxes start at 1 and the window flips them to 0. The fallback -1 would show a key that
    // was not written, which a fallback of 0 would hide.
    EXPECT_EQ(options_->GetNumber("options", "compress", -1), 0);
    EXPECT_EQ(options_->GetNumber("options", "txtonly", -1), 0);
}

TEST_F(DocModule, InstallAndDownloadThroughTheHost) {
    modhost::ModuleSelector sel(*host_, {modules_});
    modhost::ConvertRequest up;
    up.file = Write("book.txt", "Once upon a time\r\n");
    // No chooser is passed, so the module has to be settled without asking anyone.
    auto plan = modhost::PlanInstall(sel, up, nullptr);
    ASSERT_EQ(plan.action, modhost::InstallPlan::Action::kInstallConverted);
    EXPECT_EQ(fs::path(plan.file).filename(), "book.PDB");

    // As downloaded: the database file under another name.
    fs::copy_file(plan.file, work_ / "Book-download.pdb");
    modhost::ConvertRequest down;
    down.exportMode = true;
    down.file = (work_ / "Book-download.pdb").string();
    auto kept = modhost::FinishDownload(sel, down, nullptr);
    EXPECT_TRUE(kept.converted);
    // The text is named after the downloaded file and not after book.txt, from which the database
    // was made.
    EXPECT_EQ(kept.kept, (work_ / "Book-download.TXT").string());
    // After a successful conversion the downloaded database is removed and only the text stays.
    EXPECT_FALSE(fs::exists(down.file));
    EXPECT_EQ(ReadAll(kept.kept), "Once upon a time\r\n");
}

// A conversion never replaces nor deletes a file the user already had: the
// module names its output after its input, and that name may be taken.
TEST_F(DocModule, ConversionLeavesTheUsersFilesAlone) {
    const std::string theirs = "the user's own notes database";
    const std::string theirsText = "the user's own text\r\n";
    // The two passes reach the module by different ways: once because it accepts the file, once
    // because the session names it. Each has its own folder, so the files of the first pass cannot
    // take names in the second.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named module" : "chosen module");
        const fs::path dir = work_ / (named ? "named" : "chosen");
        fs::create_directories(dir);
        // The module would name its output for notes.txt exactly like this, so a conversion
        // written beside the input would overwrite it.
        std::ofstream(dir / "notes.PDB", std::ios::binary) << theirs;
        std::ofstream(dir / "notes.txt", std::ios::binary) << "hi\n";

        modhost::SessionOptions o;
        o.folders = {modules_};
        if (named) o.module = "bristane";
        std::string installed;
        {
            modhost::ConversionSession session(*host_, o);
            auto plan = session.PrepareInstall((dir / "notes.txt").string());
            ASSERT_EQ(plan.action, modhost::InstallPlan::Action::kInstallConverted);
            installed = plan.file;
            EXPECT_FALSE(modhost::SameFile(installed, (dir / "notes.PDB").string()));
            palm::PalmDbFile db;
            ASSERT_EQ(db.Open(fs::path(installed)), 1);
            palm::DbInfo info;
            db.GetDbInfo(&info, nullptr);
            // The database title still comes from the input's name, although the file is written
            // somewhere else.
            EXPECT_EQ(info.Name(), "notes");
            EXPECT_EQ(ReadAll(dir / "notes.PDB"), theirs);
            session.InstallFinished();
        }
        EXPECT_FALSE(fs::exists(installed));
        EXPECT_EQ(ReadAll(dir / "notes.PDB"), theirs);
        EXPECT_EQ(ReadAll(dir / "notes.txt"), "hi\n");

        // A download into a folder that already has notes.TXT: the text of the
        // downloaded database goes beside it under a free name.
        const fs::path down = dir / "down";
        fs::create_directories(down);
        {
            modhost::ConversionSession maker(*host_, o);
            auto plan = maker.PrepareInstall(Write("memo.txt", "fresh text\n"));
            ASSERT_EQ(plan.action, modhost::InstallPlan::Action::kInstallConverted);
            // The copy is made while the session that produced the database still exists, and it
            // plays the part of a downloaded file.
            fs::copy_file(plan.file, down / "notes.PDB");
        }
        std::ofstream(down / "notes.TXT", std::ios::binary) << theirsText;
        // With notes.TXT and notes (2).TXT both taken, the first free name is notes (3).TXT.
        std::ofstream(down / "notes (2).TXT", std::ios::binary) << theirsText;
        modhost::ConversionSession session(*host_, o);
        auto got = session.FinishDownload((down / "notes.PDB").string());
        EXPECT_TRUE(got.converted);
        EXPECT_EQ(got.message, "");
        EXPECT_EQ(got.kept, (down / "notes (3).TXT").string());
        // The source had a bare LF, but the export writes CR LF, so the text comes back one byte
        // longer.
        EXPECT_EQ(ReadAll(got.kept), "fresh text\r\n");
        EXPECT_EQ(ReadAll(down / "notes.TXT"), theirsText);
        EXPECT_EQ(ReadAll(down / "notes (2).TXT"), theirsText);
        EXPECT_FALSE(fs::exists(down / "notes.PDB"));
    }
}

}  // namespace
