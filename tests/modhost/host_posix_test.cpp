// The module host where it leans on POSIX: a module that kills the
// program with a signal, and the terminal chooser reading from a memory
// stream.

#include "host_fixture.h"

using namespace hosttest;

namespace {

TEST_F(Host, ACrashLeavesTheGuardSetAndTheNextStartReportsIt) {
    const std::string boom = File("notes.boom");
    host_->LoadModules(TestModules());
    auto* crash = host_->Find("crash");
    ASSERT_NE(crash, nullptr);
    EXPECT_EQ(host_->TestImport(*crash, "", boom, 0), 1);
    EXPECT_EQ(Guard(), "");
    EXPECT_FALSE(modhost::CrashReport(*settings_).has_value());

    EXPECT_EXIT(
        {
            std::string out;
            host_->Import(*crash, "", boom, 0, out);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    // The next start.
    platform::SettingsStore next(dir_ / "Tallowmere.ini");
    const std::string call = (TestModules() / Lib("mod_crash")).string() + " Import";
    EXPECT_EQ(next.GetText("debug", "ModuleCall", ""), call);
    auto report = modhost::CrashReport(next);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, "The following module has closed Tallowmere\n" + call);

    // It repeats until a module call completes.
    EXPECT_TRUE(modhost::CrashReport(next).has_value());
    host_->TestImport(*crash, "", boom, 0);
    EXPECT_FALSE(modhost::CrashReport(next).has_value());
}

TEST_F(Host, TerminalAnswers) {
    struct Case {
        const char* typed;
        modhost::ModuleSelector::Outcome outcome;
        const char* chosen;  // module name, "" for none
        bool forAll;
    };
    using O = modhost::ModuleSelector::Outcome;
    const Case cases[] = {
        {"2\n", O::kAccepted, "beta", false},
        {" 2+ \n", O::kAccepted, "beta", true},
        {"\n", O::kAccepted, "alpha", false},            // the selected row
        {"9\nbeta\n1\n", O::kAccepted, "alpha", false},  // asked again after answers that are no row
        {"q\n", O::kCancelled, "", false},
        {"", O::kCancelled, "", false},              // end of input
        {"0\n7\nx\n1\n", O::kCancelled, "", false},  // three bad answers
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        modhost::ModuleSelector sel(*host_, {TestModules()});
        std::string typed = c.typed;
        std::FILE* in = fmemopen(typed.data(), typed.size(), "r");
        if (typed.empty()) in = std::fopen("/dev/null", "r");
        std::FILE* out = std::tmpfile();
        ASSERT_NE(in, nullptr);
        const auto outcome =
            modhost::ChooseModule(sel, Import(File("t.both")), modhost::TerminalChooser(in, out));
        std::fclose(in);
        std::rewind(out);
        char head[64] = {};
        std::fread(head, 1, sizeof head - 1, out);
        std::fclose(out);
        EXPECT_EQ(std::string(head).rfind("Select module to convert:\n", 0), 0u);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(sel.Chosen() ? host_->GetName(*sel.Chosen()) : "", c.chosen);
        EXPECT_EQ(sel.ForAllFollowing(), c.forAll);
    }
}

}  // namespace
