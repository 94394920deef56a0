// The module host with small test modules: which modules are kept, the
// crash guard, the module choice per file and what install and download
// do with each result.

#include <testsupport/platform_skip.h>

#include "host_fixture.h"

using namespace hosttest;

namespace {

TEST_F(Host, KeepsOnlyModulesOfInterfaceVersionOne) {
    TALLOW_SKIP_ON_WINDOWS("it reads /proc/self/maps to see which libraries are mapped");
    // Without this check a test module that was never built would pass the "not mapped" tests
    // below.
    ASSERT_TRUE(fs::exists(TestModules() / Lib("mod_version2"))) << TestModules();
    EXPECT_EQ(host_->LoadModules(TestModules()), 4);
    // Name order of the files: alpha, beta, crash, overflow.
    const auto names = Names();
    ASSERT_EQ(names.size(), 4u);
    // The fourth name is the overlong one of mod_overflow, which has a test of its own.
    EXPECT_EQ(names[0], "alpha");
    EXPECT_EQ(names[1], "beta");
    EXPECT_EQ(names[2], "crash");
    // Rejected modules must be unloaded again, not just left out of the list.
    EXPECT_FALSE(Mapped(Lib("mod_version2")));
    EXPECT_FALSE(Mapped(Lib("mod_noversion")));
    EXPECT_TRUE(Mapped(Lib("mod_alpha")));
    EXPECT_EQ(Guard(), "");

    host_->UnloadModules();
    EXPECT_TRUE(host_->Modules().empty());
    EXPECT_FALSE(Mapped(Lib("mod_alpha")));
}

TEST_F(Host, TextsOfMissingExportsAreEmptyAndCallsGiveMinusOne) {
    host_->LoadModules(TestModules());
    auto* alpha = host_->Find("ALPHA");
    auto* beta = host_->Find("mod_beta");  // by file name
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(host_->GetVersion(*alpha), "2.5");
    EXPECT_EQ(host_->GetDescription(*beta), "Test module beta");
    EXPECT_EQ(host_->GetVersion(*beta), "");
    // 3 is what mod_alpha's MdlConfigure returns; the host hands it on unchanged.
    EXPECT_EQ(host_->Configure(*alpha), 3);
    EXPECT_EQ(host_->Configure(*beta), modhost::kMissingExport);
    auto* crash = host_->Find("crash");
    ASSERT_NE(crash, nullptr);
    EXPECT_EQ(host_->Configure(*crash), -1);
    // The text put in here shows that a failed import clears the output path and does not leave
    // the caller's old value.
    std::string out = "x";
    EXPECT_EQ(host_->Import(*host_->Find("mod_overflow"), "", File("a.txt"), 0, out), -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(palm::LoadString(61260), "Not supported");
}

TEST_F(Host, ModulesIgnoringTheBufferSizeCannotHurtTheHost) {
    host_->LoadModules(TestModules());
    auto* m = host_->Find("mod_overflow");
    ASSERT_NE(m, nullptr);
    // However much the module writes, 511 characters are kept of each text.
    EXPECT_EQ(host_->GetName(*m), std::string(511, 'n'));
    EXPECT_EQ(host_->GetDescription(*m), std::string(511, 'd'));
}

TEST_F(Host, TheModuleListIsFilledOnce) {
    fs::create_directories(dir_ / "mods");
    fs::copy_file(TestModules() / Lib("mod_alpha"), dir_ / "mods" / Lib("mod_alpha"));
    EXPECT_EQ(host_->LoadModules(dir_ / "mods"), 1);
    fs::copy_file(TestModules() / Lib("mod_beta"), dir_ / "mods" / Lib("mod_beta"));
    // The folder now holds two modules, but the list was filled by the first call and that call's
    // count comes back. UnloadModules has to empty the list before a folder is read anew.
    EXPECT_EQ(host_->LoadModules(dir_ / "mods"), 1);
    // The same file name in a later folder is not loaded twice.
    host_->UnloadModules();
    // alpha and beta come from the first folder, crash and overflow from the second, which makes
    // 4. Where both folders have a file, the earlier folder wins.
    EXPECT_EQ(host_->LoadModules({dir_ / "mods", TestModules()}), 4);
    EXPECT_EQ(host_->Modules()[0]->File(), dir_ / "mods" / Lib("mod_alpha"));
}

// One selector serves the whole test, because the remembered module and the "for all" box live in
// it from one Open to the next.
TEST_F(Host, ForAllFollowingFilesSkipsTheQuestionWhileTheModuleAccepts) {
    modhost::ModuleSelector sel(*host_, {TestModules()});
    using O = modhost::ModuleSelector::Outcome;

    // Two accepting modules, nothing remembered: ask, first row selected.
    ASSERT_EQ(sel.Open(Import(File("a.both"))), O::kAsk);
    ASSERT_EQ(sel.Rows().size(), 2u);
    EXPECT_EQ(sel.SelectedRow(), 0);
    EXPECT_EQ(sel.Rows()[1].version, "");  // beta has no MdlGetVersion
    sel.SelectRow(1);
    sel.SetForAllFollowing(true);
    ASSERT_EQ(sel.Accept(), O::kAccepted);
    EXPECT_EQ(host_->GetName(*sel.Chosen()), "beta");

    // The next file accepted by beta: not asked.
    EXPECT_EQ(sel.Open(Import(File("b.both"))), O::kAccepted);
    EXPECT_EQ(host_->GetName(*sel.Chosen()), "beta");
    const std::string out = sel.Convert();
    // Here the module writes beside its input and adds its own ending: b.both becomes
    // b.both.beta-out.
    EXPECT_EQ(out, (dir_ / "b.both.beta-out").string());
    EXPECT_EQ(ReadAll(out), "beta:" + (dir_ / "b.both").string());
    EXPECT_EQ(sel.LastResult(), 1);

    // A file beta does not accept: asked again, first row selected.
    EXPECT_EQ(sel.Open(Import(File("c.alpha"), true)), O::kAsk);
    // The rows are "None" and alpha, as beta does not take .alpha. Offering "None" makes it a
    // question even though just one module accepts the file.
    ASSERT_EQ(sel.Rows().size(), 2u);
    EXPECT_EQ(sel.Rows()[0].module, nullptr);
    EXPECT_EQ(sel.Rows()[0].name, "None");
    EXPECT_EQ(sel.Rows()[0].description, "No conversion");
    EXPECT_EQ(sel.SelectedRow(), 0);

    // "None" chosen and remembered: with the box still set the next file
    // offering "None" takes it without asking, and nothing is converted.
    sel.Accept();
    EXPECT_EQ(sel.Open(Import(File("d.both"), true)), O::kAccepted);
    // A null module together with kAccepted means "None" was chosen, so the outcome and not the
    // pointer tells acceptance from cancelling.
    EXPECT_EQ(sel.Chosen(), nullptr);
    EXPECT_EQ(sel.Convert(), "");
}

TEST_F(Host, OneAcceptingModuleIsTakenWithoutAsking) {
    // The test does not load modules itself: the selector is given the folders and has the modules
    // ready when the first file is opened.
    modhost::ModuleSelector sel(*host_, {TestModules()});
    EXPECT_EQ(sel.Open(Import(File("x.alpha"))), modhost::ModuleSelector::Outcome::kAccepted);
    EXPECT_EQ(host_->GetName(*sel.Chosen()), "alpha");
    // A file that no module takes gives the same outcome as a cancelled question; the empty row
    // list tells them apart.
    EXPECT_EQ(sel.Open(Import(File("x.unknown"))), modhost::ModuleSelector::Outcome::kCancelled);
    EXPECT_TRUE(sel.Rows().empty());
}

TEST_F(Host, InstallPlans) {
    // A valid database file for the "no module" case.
    palm::DbInfo info;
    info.type = palm::FourChar("appl");
    // Attribute value 1 marks a Palm resource database, which fits the AddResource call below.
    info.attributes = 1;
    info.SetName("App");
    {
        // The block ends the writer's life before a plan reads the file.
        palm::PalmDbFile f;
        ASSERT_TRUE(f.Create(dir_ / "app.prc", info, 0));
        f.AddResource("code", 4, palm::FourChar("code"), 1);
    }
    using A = modhost::InstallPlan::Action;
    struct Case {
        const char* what;
        std::string file;
        bool offerNone;
        // The row the scripted user picks, or -1 to cancel. It matters only when a question is
        // asked: with "None" offered, row 0 is "None", while a.alpha has one taker and is never
        // asked about.
        int answer;
        A action;
        // The bare file name for a converted file, the full path for an unchanged one and empty
        // for a skipped one.
        std::string installed;
        std::string message;
    };
    const std::string app = (dir_ / "app.prc").string();
    const Case cases[] = {
        {"converted", File("a.alpha"), false, 0, A::kInstallConverted, "a.alpha.alpha-out", ""},
        {"module wrote nothing", File("nothing.alpha"), false, 0, A::kInstallUnchanged, File("nothing.alpha"),
         ""},
        {"module failed", File("fail.alpha"), false, 0, A::kInstallUnchanged, File("fail.alpha"), ""},
        {"None chosen", File("n.alpha"), true, 0, A::kInstallUnchanged, File("n.alpha"), ""},
        {"user cancelled, not a database", File("c.both"), false, -1, A::kSkip, "",
         "This file cannot installed to the device\n" + File("c.both")},
        {"no module takes it, a database", app, false, 0, A::kInstallUnchanged, app, ""},
        {"no module takes it, not a database", File("plain.bin"), false, 0, A::kSkip, "",
         "This file cannot installed to the device\n" + File("plain.bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new selector for each case keeps a remembered choice from leaking into the next.
        modhost::ModuleSelector sel(*host_, {TestModules()});
        Answer answer{c.answer};
        const auto plan = modhost::PlanInstall(sel, Import(c.file, c.offerNone), answer.Chooser());
        EXPECT_EQ(plan.action, c.action);
        if (c.action == A::kInstallConverted) {
            // Written in the conversion's own folder, never beside the user's file.
            EXPECT_EQ(fs::path(plan.file).filename(), c.installed);
            // The plan carries the folder of its converted file; a plan that converts nothing has
            // none.
            ASSERT_NE(plan.folder, nullptr);
            EXPECT_TRUE(plan.folder->Holds(plan.file));
            EXPECT_FALSE(fs::exists(dir_ / c.installed));
        } else {
            EXPECT_EQ(plan.file, c.installed);
            EXPECT_EQ(plan.folder, nullptr);
        }
        EXPECT_EQ(plan.message, c.message);
    }
}

// Three results are told apart: a converted file replaces the download, a failed conversion keeps
// it and reports the module's code, and a module that wrote nothing keeps it without a message.
TEST_F(Host, DownloadKeepsTheConvertedFileOrReportsTheFailure) {
    modhost::ModuleSelector sel(*host_, {TestModules()});
    modhost::ConvertRequest r;
    r.exportMode = true;

    r.file = File("memo.alpha");
    // A null chooser is enough, since alpha is the one test module that takes .alpha files.
    auto out = modhost::FinishDownload(sel, r, nullptr);
    EXPECT_TRUE(out.converted);
    EXPECT_EQ(out.kept, r.file + ".alpha-out");
    // The downloaded file is removed only after a conversion that worked; the two cases below
    // still have theirs.
    EXPECT_FALSE(fs::exists(r.file));
    EXPECT_TRUE(fs::exists(out.kept));

    r.file = File("fail.alpha");
    out = modhost::FinishDownload(sel, r, nullptr);
    EXPECT_FALSE(out.converted);
    EXPECT_EQ(out.kept, r.file);
    EXPECT_TRUE(fs::exists(r.file));
    EXPECT_EQ(out.message, r.file + "\nConversion faild (-5)!");

    r.file = File("nothing.alpha");
    out = modhost::FinishDownload(sel, r, nullptr);
    EXPECT_EQ(out.kept, r.file);
    EXPECT_EQ(out.message, "");
    EXPECT_TRUE(fs::exists(r.file));
}

TEST_F(Host, TemporaryFilesAreRemovedOnce) {
    const std::string a = File("t1"), b = File("t2");
    {
        modhost::TemporaryFiles temp;
        temp.Add(a);
        temp.Add(a);
        temp.Add(b);
        // Three adds leave two paths, because the repeated one is dropped. The files are deleted
        // when the object goes out of scope.
        EXPECT_EQ(temp.Paths().size(), 2u);
    }
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

TEST_F(Host, SessionOfAnInstallAndADownload) {
    modhost::SessionOptions o;
    o.folders = {TestModules()};
    o.module = "beta";
    {
        modhost::ConversionSession session(*host_, o);
        EXPECT_EQ(session.OptionsError(), "");
        // The named module, although alpha would take the file first.
        auto plan = session.PrepareInstall(File("x.both"));
        ASSERT_EQ(plan.action, modhost::InstallPlan::Action::kInstallConverted);
        EXPECT_EQ(ReadAll(plan.file).substr(0, 5), "beta:");
        // A file the named module does not take goes as it is (or not at all).
        EXPECT_EQ(session.PrepareInstall(File("y.alpha")).action, modhost::InstallPlan::Action::kSkip);
        // Preparing a second file leaves the first output in place. Converted files stay until
        // InstallFinished, so several can be prepared before they are installed.
        EXPECT_TRUE(fs::exists(plan.file));
        session.InstallFinished();
        EXPECT_FALSE(fs::exists(plan.file));
        EXPECT_TRUE(fs::exists(dir_ / "x.both"));

        auto got = session.FinishDownload(File("fail.beta"));
        EXPECT_EQ(got.message, File("fail.beta") + "\nConversion faild (-5)!");
    }
    o.module = "gamma";
    // No test module is called gamma, and the session reports this as a text instead of failing to
    // be built.
    EXPECT_NE(modhost::ConversionSession(*host_, o).OptionsError(), "");

    // --no-convert: no module is asked.
    o.module.clear();
    o.convert = false;
    modhost::ConversionSession plain(*host_, o);
    // alpha would take z.alpha, but with conversion off it is judged as it is. Its content is just
    // "data" and no database, so it is skipped.
    EXPECT_EQ(plain.PrepareInstall(File("z.alpha")).action, modhost::InstallPlan::Action::kSkip);
    // The download is kept under its own name, and the next check shows that alpha wrote no
    // output.
    EXPECT_EQ(plain.FinishDownload(File("w.alpha")).kept, File("w.alpha"));
    EXPECT_FALSE(fs::exists(dir_ / "w.alpha.alpha-out"));
}

}  // namespace
