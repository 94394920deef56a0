// Handheld programs on the virtual handheld: hand-assembled 68000 code in a
// PRC, and the real helper program when the build made it.
#include <gtest/gtest.h>
#include <sim/handheld.h>
#include <sim/palmos.h>
#include <sim/profile.h>

#include <cstdlib>
#include <filesystem>

#include "fixture.h"

using namespace simtest;

namespace {

// Builds a minimal application in memory: a zeroed code resource 0 and the given words as code
// resource 1, with tail directly behind them. Code can therefore reach the tail at a fixed
// distance, which changes whenever words are added or removed in between.
sim::Database Program(const std::string& name, std::vector<std::uint16_t> words,
                      const std::string& tail = "") {
    sim::Database db;
    db.name = name;
    db.type = palm::FourChar("appl");
    db.creator = palm::FourChar("Test");
    db.attributes = palm::kDbAttrResource;
    sim::Bytes code;
    for (std::uint16_t w : words) {
        // The 68000 stores words high byte first, so 0x4E4F becomes 0x4E, 0x4F whatever the byte
        // order of the host.
        code.push_back(std::uint8_t(w >> 8));
        code.push_back(std::uint8_t(w));
    }
    code.insert(code.end(), tail.begin(), tail.end());
    db.resources.push_back({palm::FourChar("code"), 0, sim::Bytes(24, 0)});
    db.resources.push_back({palm::FourChar("code"), 1, code});
    return db;
}

// Runs the program to its end while the handheld is locked and returns the whole outcome by value.
// Logging is on because tests look at r.calls, and the default budget is quoted in the message the
// endless loop case expects.
sim::LaunchResult Launch(sim::Handheld& hh, const std::string& name, std::uint64_t budget = 100000) {
    sim::LaunchRequest r;
    r.database = name;
    r.budget = budget;
    r.log = true;
    return hh.Locked([&](sim::State& s) { return sim::LaunchApplication(s, r); });
}

// FtrGet('psys', 1, &v); WinDrawChars("Hello", 5, 10, 20); return v.
const std::vector<std::uint16_t> kHello = {0x598F, 0x204F, 0x4850, 0x3F3C, 0x0001, 0x2F3C, 0x7073,
                                           0x7973, 0x4E4F, 0xA27B, 0x4FEF, 0x000A, 0x261F, 0x3F3C,
                                           0x0014, 0x3F3C, 0x000A, 0x3F3C, 0x0005, 0x487A, 0x000E,
                                           0x4E4F, 0xA220, 0x4FEF, 0x000A, 0x2003, 0x4E75};

TEST(SimPalmOs, ProgramCallsTheSystemAndReturns) {
    sim::Handheld hh(*sim::FindProfile("os41"));
    // The 27 words of kHello take 54 bytes, so the text "Hello" starts at byte 54 of the code
    // resource, where the program looks for it.
    hh.Locked([](sim::State& s) { return s.AddDatabase(Program("Hello", kHello, "Hello")); });
    sim::LaunchResult r = Launch(hh, "Hello");
    ASSERT_EQ(r.end, sim::LaunchResult::End::Returned) << r.message;
    // The program returns the value FtrGet stored, so this also shows that the system call wrote
    // its result into the program's memory.
    EXPECT_EQ(r.result, sim::FindProfile("os41")->romVersion);
    EXPECT_EQ(hh.ScreenText(), std::vector<std::string>{"Hello"});
    ASSERT_EQ(r.calls.size(), 2u);
    // rfind with position 0 finds a match only at the very start, so this is a prefix test and the
    // log line may go on after the coordinates.
    EXPECT_EQ(r.calls[1].rfind("WinDrawChars \"Hello\" at 10,20", 0), 0u) << r.calls[1];
    // Some pixel of the text is black, the corner white.
    bool ink = false;
    // The box starts at the drawing position 10,20. One black pixel anywhere in it is enough,
    // which keeps the test independent of the exact glyph shapes.
    for (int y = 20; y < 31; ++y)
        for (int x = 10; x < 40; ++x) ink |= r.screen.GetPixel(x, y) == 0;
    EXPECT_TRUE(ink);
    EXPECT_EQ(r.screen.GetPixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(r.screen.Width(), 160);
}

// WinSetClip(&{40, 0, 20, 160}); WinDrawLine(0, 50, 159, 50); WinResetClip();
// WinDrawLine(0, 60, 159, 60); return 0.
const std::vector<std::uint16_t> kClipped = {
    0x41FA, 0x0042, 0x2F08, 0x4E4F, 0xA210, 0x588F, 0x3F3C, 0x0032, 0x3F3C, 0x009F, 0x3F3C, 0x0032, 0x3F3C,
    0x0000, 0x4E4F, 0xA213, 0x4FEF, 0x0008, 0x4E4F, 0xA211, 0x3F3C, 0x003C, 0x3F3C, 0x009F, 0x3F3C, 0x003C,
    0x3F3C, 0x0000, 0x4E4F, 0xA213, 0x4FEF, 0x0008, 0x7000, 0x4E75, 0x0028, 0x0000, 0x0014, 0x00A0};

// The viewer clips its picture to the area below the title: drawing
// changes only pixels inside the clip until it is reset.
TEST(SimPalmOs, DrawingStaysInsideTheClip) {
    sim::Handheld hh(*sim::FindProfile("os41"));
    // No tail is needed: the clip rectangle is the last four words of kClipped, behind the return,
    // where they are read as data and not executed.
    hh.Locked([](sim::State& s) { return s.AddDatabase(Program("Clipped", kClipped)); });
    sim::LaunchResult r = Launch(hh, "Clipped");
    ASSERT_EQ(r.end, sim::LaunchResult::End::Returned) << r.message;
    // The clip starts at x = 40 and is 20 wide, so its last column is 59. The pairs 39, 40 and 59,
    // 60 catch an edge that is off by one, and 0 and 159 are the ends of the line.
    for (int x : {0, 39, 40, 59, 60, 159}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(r.screen.GetPixel(x, 50) == 0, x >= 40 && x < 60);
        EXPECT_EQ(r.screen.GetPixel(x, 60), 0u) << "after the reset the whole line is drawn";
    }
}

// How programs that go wrong end: each with one line, never a crash.
struct EndCase {
    // Used only to label failures; the case is run from code and judged by end and message.
    const char* name;
    std::vector<std::uint16_t> code;
    sim::LaunchResult::End end;
    // Needs to appear somewhere in the result's message, so the rest of the wording may change
    // freely.
    const char* message;
};

class SimPalmOsEnds : public testing::TestWithParam<EndCase> {};

TEST_P(SimPalmOsEnds, StopWithOneLine) {
    const EndCase& c = GetParam();
    sim::Handheld hh(*sim::FindProfile("os5"));
    hh.Locked([&](sim::State& s) { return s.AddDatabase(Program("P", c.code)); });
    sim::LaunchResult r = Launch(hh, "P");
    // EXPECT lets the message check run even when the end is wrong, and its text then tells what
    // happened instead.
    EXPECT_EQ(r.end, c.end) << c.name;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << c.name << ": " << r.message;
}

// Several expected texts depend on numbers in the code words. Selector 99 is the 0x63 in the first
// word of its case, the odd jump goes to 0x1001, and the budget of 100000 is the default of
// Launch, so both places must change together.
INSTANTIATE_TEST_SUITE_P(
    Programs, SimPalmOsEnds,
    testing::Values(
        EndCase{"unimplemented call",
                {0x4E4F, 0xA0B7},
                sim::LaunchResult::End::Unsupported,
                "unimplemented system call sysTrapSysLibInstall (0xA0B7)"},
        EndCase{"unimplemented selector",
                {0x7463, 0x4E4F, 0xA348},
                sim::LaunchResult::End::Unsupported,
                "sysTrapFileSystemDispatch selector 99"},
        EndCase{"endless loop", {0x60FE}, sim::LaunchResult::End::Budget, "budget of 100000"},
        EndCase{"odd jump", {0x4EF8, 0x1001}, sim::LaunchResult::End::Fault, "address error"},
        EndCase{"illegal instruction", {0x4AFC}, sim::LaunchResult::End::Fault, "illegal instruction"},
        // MemMove(0x20, ...) into the vectors
        EndCase{"bad pointer",
                {0x2F3C, 0x0000, 0x0010, 0x2F3C, 0x0005, 0x0000, 0x2F3C, 0x0000, 0x0020, 0x4E4F, 0xA026},
                sim::LaunchResult::End::Fault,
                "bad pointer"}));

TEST(SimPalmOs, MissingProgramIsNotFound) {
    // This handheld is built without the default content and nothing is added, so the name cannot
    // match a database.
    sim::Handheld hh(*sim::FindProfile("os41"));
    EXPECT_EQ(Launch(hh, "Nothing").end, sim::LaunchResult::End::NotFound);
}

TEST(SimPalmOs, EventScript) {
    std::vector<sim::AppEvent> events;
    std::string error;
    ASSERT_TRUE(sim::ParseEventScript("# paging\nkey 0x0C\nkey a 0 8\npen 10 20\nnil\n", events, error))
        << error;
    // Five events come from five lines because the comment gives none and "pen" gives two, of type
    // 1 and then type 2, at the same point: 1 + 1 + 2 + 1 = 5.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].chr, 0x0C);
    EXPECT_EQ(events[1].chr, 'a');
    EXPECT_EQ(events[1].modifiers, 8);
    EXPECT_EQ(events[2].type, 1);
    EXPECT_EQ(events[3].type, 2);
    EXPECT_EQ(events[3].y, 20);
    // An unknown word fails the whole parse, and the error names the line, counted from 1.
    EXPECT_FALSE(sim::ParseEventScript("jump 3\n", events, error));
    EXPECT_NE(error.find("line 1"), std::string::npos);
}

// The helper program built from handheld/ (when this build made it).
std::filesystem::path BuiltProgram(const char* file) {
    // An unset variable and a file that does not exist both give an empty path, which the tests
    // turn into a skip and not a failure.
    const char* build = std::getenv("TALLOW_BUILD_DIR");
    if (!build) return {};
    std::filesystem::path p = std::filesystem::path(build) / "handheld" / file;
    return std::filesystem::exists(p) ? p : std::filesystem::path();
}

TEST(SimPalmOs, RealHelperShowsItsNote) {
    std::filesystem::path prc = BuiltProgram("TallowVFSHelper.PRC");
    if (prc.empty()) GTEST_SKIP() << "the handheld programs are not built";
    for (const char* profile : {"os41", "os5"}) {
        sim::Handheld hh(*sim::FindProfile(profile));
        std::vector<std::string> errors;
        // The whole folder is loaded, not just the helper, so the expected 3 changes when the
        // build puts another loadable file there.
        ASSERT_EQ(hh.LoadContentFolder(prc.parent_path(), &errors), 3) << profile;
        sim::LaunchResult r = Launch(hh, "TallowVFSHelper", 1000000);
        ASSERT_EQ(r.end, sim::LaunchResult::End::Returned) << r.message;
        ASSERT_FALSE(hh.ScreenText().empty());
        EXPECT_EQ(hh.ScreenText()[0], "Tallowmere helper");
        EXPECT_EQ(r.screen.Width(), std::string(profile) == "os5" ? 320 : 160);
    }
}

// A helper call over DLP runs the installed helper's code; its answers
// equal the built-in ones, call for call: the ROM (on OS 3.0 also past the
// 1 MB its system reports, up to the real end) and every card action the
// desktop makes, successes and failures.
TEST(SimPalmOs, RealHelperAnswersOverDlpLikeTheBuiltIn) {
    std::filesystem::path prc = BuiltProgram("TallowVFSHelper.PRC");
    if (prc.empty()) GTEST_SKIP() << "the handheld programs are not built";
    // Wraps an action in the helper's call header: creator, type, action, data size and 8 zero
    // bytes, 4 + 4 + 2 + 4 + 8 = 22 bytes before the data.
    auto call = [](std::uint16_t action, const Bytes& data) {
        return Concat({U32(palm::kCreatorHelper), U32(palm::kTypeApplication), U16(action),
                       U32(std::uint32_t(data.size())), Bytes(8, 0), data});
    };
    static constexpr std::size_t kData = 16;  // result, size, 8 reserved, then the answer block
    // The calls of one handheld, each answer kept; later calls take the
    // volume and file references from earlier answers.
    auto calls = [&](Rig& rig, bool cards, std::vector<Bytes>& answers) {
        // Error 0 only means that the DLP call itself went through. The action's own result is
        // inside the answer, so refused actions are recorded and compared as well.
        auto ask = [&](std::uint16_t action, const Bytes& data) {
            auto a = rig.desk->Request(0x28, {{0x21, call(action, data)}});
            EXPECT_EQ(a.error, 0u) << action;
            answers.push_back(a.Arg0());
            return a.Arg0();
        };
        Bytes info = ask(240, {});
        // The answer must hold two 32-bit values, the ROM's start and its reported size, before
        // they can be read.
        if (info.size() < kData + 8) return;
        const std::uint32_t start = Get32(info, kData),
                            real = rig.hh->Locked([](sim::State&s) { return std::uint32_t(s.rom.size()); });
        // The four offsets read inside the ROM, past the size the system reports, over the end
        // with only 16 of the 4096 bytes left, and exactly at the end where nothing is left.
        for (std::uint32_t at : {0x1000u, Get32(info, kData + 4) + 0x1000u, real - 16, real})
            ask(241, Concat({U32(start + at), U32(4096)}));
        ask(241, Concat({U32(start), U32(0)}));
        ask(241, Concat({U32(start), U16(0)}));  // a block too short
        if (!cards) return;
        // Takes the reference out of an open's answer. A failed open gives 0, so the sequence
        // still goes on and the answers stay comparable one by one.
        auto ref = [](const Bytes& answer) {
            return U32(answer.size() >= kData + 4 ? Get32(answer, kData) : 0);
        };
        Bytes volumes = ask(85, {});
        if (volumes.size() < kData + 4) return;
        const Bytes vol = U16(Get16(volumes, kData + 2));
        ask(86, vol);
        ask(87, vol);
        ask(89, vol);
        const Bytes readme = ref(ask(68, Concat({vol, U16(2), Str("/Documents/readme.txt")})));
        ask(92, readme);
        ask(78, Concat({readme, U16(1)}));
        ask(78, Concat({readme, U16(2)}));
        ask(71, Concat({readme, U32(10)}));
        ask(71, Concat({readme, U32(64000)}));
        ask(71, Concat({readme, U32(64000)}));  // at the end: nothing
        ask(77, Concat({readme, U32(0x20)}));
        ask(69, readme);
        const Bytes root = ref(ask(68, Concat({vol, U16(2), Str("/")})));
        ask(81, Concat({root, U32(0), U32(0xFF9C)}));
        ask(92, root);  // a folder has no size
        ask(69, root);
        // From here the calls build on one another: the folder must exist before the file in it,
        // and the file gets its content and is closed before the later calls use its path.
        ask(80, Concat({vol, Str("/New"), U16(0)}));
        ask(67, Concat({vol, Str("/New/a.txt")}));
        const Bytes a = ref(ask(68, Concat({vol, U16(15), Str("/New/a.txt")})));
        ask(70, Concat({a, U32(5), Str("hello", false)}));
        ask(91, Concat({a, U32(3)}));
        ask(92, a);
        ask(69, a);
        ask(32, Concat({vol, U16(1), Str("/New/a.txt"), Str("/b.txt")}));
        ask(73, Concat({vol, U16(1), Str("/b.txt"), Str("c.txt")}));
        ask(72, Concat({vol, Str("/New/a.txt"), U16(0)}));
        ask(72, Concat({vol, Str("/New/a.txt"), U16(0)}));  // gone
        // The last three must cope with a path that climbs above the root, a folder that does not
        // exist and a reference that did not come from an earlier answer.
        ask(68, Concat({vol, U16(2), Str("/../x")}));
        ask(68, Concat({vol, U16(2), Str("/No/such")}));
        ask(69, U32(12345));
    };
    for (const char* profile : {"os30", "os41", "os5"}) {
        SCOPED_TRACE(profile);
        std::vector<Bytes> answers[2];
        for (bool builtin : {false, true}) {
            // Each run gets a new handheld with the same content, so changes made by the first run
            // cannot alter the second run's answers.
            Rig rig(profile);
            std::vector<std::string> errors;
            rig.hh->LoadContentFolder(prc.parent_path(), &errors);
            // The bool also indexes answers: false runs the installed helper's code and fills
            // answers[0], true uses the built-in one and fills answers[1]. It is set before the
            // desktop connects.
            rig.hh->Locked([&](sim::State& s) { return s.profile.helperBuiltin = builtin; });
            ASSERT_TRUE(rig.Connect());
            calls(rig, std::string(profile) != "os30", answers[builtin]);
            // Proves that the two runs took different routes. Without it, the test could pass by
            // comparing the built-in answers with themselves.
            EXPECT_EQ(rig.LogHas(" code"), !builtin);
        }
        // Equal counts are required first, since the loop uses the same index in both lists.
        ASSERT_EQ(answers[0].size(), answers[1].size());
        for (std::size_t i = 0; i < answers[0].size(); ++i)
            EXPECT_EQ(answers[0][i], answers[1][i]) << "call " << i;
    }
}

}  // namespace
