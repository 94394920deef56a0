// The default content as the desktop sees it on every start, and state
// folders that belong to one handheld profile.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fixture.h"
#include "run_program.h"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

// 16 Nov 2025 10:00 on the handheld's clock: the default content is dated
// on or before it, whatever the host's clock says.
constexpr palm::PalmTime kContentTime = 3846132000u;

struct ListEntry {
    std::string name;
    unsigned attributes = 0;
    Bytes created, modified, backedUp;  // DLP dates: year (2), month, day, hour, minute, second, 0
};

// Every entry of the list (flags 0x80 RAM, 0x40 ROM), one request per entry.
std::vector<ListEntry> ReadList(Rig& rig, std::uint8_t flags) {
    std::vector<ListEntry> entries;
    for (unsigned start = 0; start < 200;) {
        auto a = rig.desk->Request(0x16, {{0x20, Concat({{flags, 0}, U16(start)})}});
        if (a.error == 5) break;
        EXPECT_EQ(a.error, 0u);
        if (a.error) break;
        const Bytes& d = a.Arg0();
        std::size_t at = 4;
        for (unsigned i = 0; i < d.at(3); ++i) {
            ListEntry e;
            e.attributes = Get16(d, at + 2);
            e.created.assign(d.begin() + long(at + 18), d.begin() + long(at + 26));
            e.modified.assign(d.begin() + long(at + 26), d.begin() + long(at + 34));
            e.backedUp.assign(d.begin() + long(at + 34), d.begin() + long(at + 42));
            e.name = reinterpret_cast<const char*>(&d[at + 44]);
            entries.push_back(std::move(e));
            at += d.at(at);
        }
        start = Get16(d, 0) + 1;
    }
    return entries;
}

// A DLP date as a comparable number YYYYMMDDhhmmss (0 for "never").
long long DateNumber(const Bytes& d) {
    const long long year = (d.at(0) << 8) | d.at(1);
    if (year == 0) return 0;
    return ((((year * 100 + d[2]) * 100 + d[3]) * 100 + d[4]) * 100 + d[5]) * 100 + d[6];
}

void ForEachNode(const sim::CardNode& n, const std::string& path,
                 const std::function<void(const sim::CardNode&, const std::string&)>& f) {
    for (const auto& c : n.children) {
        f(*c, path + "/" + c->name);
        ForEachNode(*c, path + "/" + c->name, f);
    }
}

const std::vector<std::string>& AllProfiles() {
    static const std::vector<std::string> names = sim::ProfileNames();
    return names;
}

// ---------------------------------------------------------------------------
// Default content

// Two starts of the default content are the same handheld: a desktop that
// backed it up once finds nothing newer the second time.
TEST(SimContent, DefaultContentHasFixedDatesOnEveryProfile) {
    for (const auto& profile : AllProfiles()) {
        SCOPED_TRACE(profile);
        Rig rig(profile);
        ASSERT_TRUE(rig.Connect());
        auto list = ReadList(rig, 0x80);
        auto rom = ReadList(rig, 0x40);
        list.insert(list.end(), rom.begin(), rom.end());
        ASSERT_FALSE(list.empty());
        for (const auto& e : list) {
            SCOPED_TRACE(e.name);
            EXPECT_GT(DateNumber(e.created), 0);
            EXPECT_LE(DateNumber(e.created), 20251116100000LL);
            EXPECT_LE(DateNumber(e.modified), 20251116100000LL);
            EXPECT_LE(DateNumber(e.backedUp), 20251116100000LL);
        }
        // The dates themselves, as a desktop compares them with its backup.
        for (const auto& e : list)
            if (e.name == "MemoDB") {
                EXPECT_EQ(e.modified, (Bytes{0x07, 0xE9, 11, 13, 10, 0, 0, 0}));
                EXPECT_EQ(e.backedUp, (Bytes{0x07, 0xE9, 11, 6, 10, 0, 0, 0}));
            }
        rig.hh->Locked([&](const sim::State& s) {
            for (const auto& v : s.volumes)
                ForEachNode(v.root, v.label, [&](const sim::CardNode& n, const std::string& path) {
                    EXPECT_GT(n.created, 0u) << path;
                    EXPECT_LE(n.created, kContentTime) << path;
                    EXPECT_LE(n.modified, kContentTime) << path;
                });
            return 0;
        });
    }
}

// ROM databases carry the read-only attribute, as on real handhelds: a
// desktop that skips them by that bit (a backup) must skip every one.
TEST(SimContent, EveryRomDatabaseListsAsReadOnly) {
    for (const auto& profile : AllProfiles()) {
        SCOPED_TRACE(profile);
        Rig rig(profile);
        ASSERT_TRUE(rig.Connect());
        const auto rom = ReadList(rig, 0x40);
        EXPECT_EQ(rom.size(), rig.hh->DatabaseNames(false, true).size());
        bool sawHidden = false;
        for (const auto& e : rom) {
            EXPECT_EQ(e.attributes & palm::kDbAttrReadOnly, palm::kDbAttrReadOnly) << e.name;
            sawHidden = sawHidden || e.name == "Launcher Cache";
        }
        EXPECT_TRUE(sawHidden);
        for (const auto& e : ReadList(rig, 0x80))
            EXPECT_EQ(e.attributes & palm::kDbAttrReadOnly, 0u) << e.name << " is in RAM";
    }
}

// ---------------------------------------------------------------------------
// State folders

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct StateDir {
    fs::path dir;
    explicit StateDir(const std::string& name) : dir(fs::path(::testing::TempDir()) / name) {
        fs::remove_all(dir);
    }
    ~StateDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A state saved by one profile, with a database of its own.
void SaveOs2State(const fs::path& dir) {
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os2-dlp10"));
    hh->Locked([](sim::State& s) {
        s.FindDatabase("MemoDB")->records.push_back({0x00600001, 0, 0, Str("written on the OS 2 handheld")});
        return 0;
    });
    std::string error;
    ASSERT_TRUE(hh->SetStateFolder(dir, &error)) << error;
    ASSERT_TRUE(hh->SaveState(&error)) << error;
}

TEST(SimState, StateOfAnotherProfileIsRefusedAndLeftAlone) {
    StateDir state("palmsim-profile-state");
    SaveOs2State(state.dir);
    const std::string before = ReadFile(state.dir / "state.txt");
    ASSERT_NE(before.find("profile=os2-dlp10"), std::string::npos);
    ASSERT_EQ(sim::Handheld::SavedProfile(state.dir), std::optional<std::string>("os2-dlp10"));

    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
    std::string error;
    EXPECT_FALSE(hh->LoadState(state.dir, &error));
    EXPECT_NE(error.find("os2-dlp10"), std::string::npos) << error;
    EXPECT_NE(error.find("os41"), std::string::npos) << error;
    EXPECT_NE(error.find(state.dir.string()), std::string::npos) << error;
    // The OS 4.1 handheld keeps its own content...
    EXPECT_EQ(hh->FindDatabase("MemoDB")->records.size(), 6u);
    // ...and never writes it over the other handheld's state.
    error.clear();
    EXPECT_FALSE(hh->SetStateFolder(state.dir, &error));
    EXPECT_FALSE(error.empty());
    hh->BindVolumes(state.dir);
    EXPECT_TRUE(hh->SaveState(&error));  // no state folder: nothing to write
    hh->Changed();
    hh->FlushState();
    EXPECT_EQ(ReadFile(state.dir / "state.txt"), before);
    EXPECT_FALSE(fs::exists(state.dir / "card1"));

    // The profile it was saved by loads it, "default" names os41 too.
    auto os2 = std::make_shared<sim::Handheld>(*sim::FindProfile("os2-dlp10"));
    os2->AddDefaultContent();
    error.clear();
    ASSERT_TRUE(os2->LoadState(state.dir, &error)) << error;
    EXPECT_EQ(os2->FindDatabase("MemoDB")->records.size(), 7u);
    EXPECT_TRUE(sim::Handheld::CheckStateProfile(state.dir, "os2-dlp10", nullptr));
    EXPECT_FALSE(sim::Handheld::CheckStateProfile(state.dir, "default", nullptr));
    auto os41 = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
    ASSERT_TRUE(os41->SetStateFolder(state.dir / "os41", &error)) << error;
    ASSERT_TRUE(os41->SaveState(&error)) << error;
    EXPECT_TRUE(sim::Handheld::CheckStateProfile(state.dir / "os41", "default", nullptr));
    // A folder without a saved state belongs to anyone.
    EXPECT_TRUE(sim::Handheld::CheckStateProfile(state.dir / "none", "os41", nullptr));
    EXPECT_FALSE(sim::Handheld::SavedProfile(state.dir / "none"));
}

// The program refuses the same way before it opens a line.
TEST(SimState, PalmsimRefusesAStateOfAnotherProfile) {
    const char* build = std::getenv("TALLOW_BUILD_DIR");
    if (!build) GTEST_SKIP() << "TALLOW_BUILD_DIR not set";
    const fs::path palmsim = fs::path(build) / "bin" / "palmsim";
    if (!fs::exists(palmsim)) GTEST_SKIP() << "no " << palmsim;
    StateDir state("palmsim-profile-cli");
    SaveOs2State(state.dir);
    const std::string before = ReadFile(state.dir / "state.txt");
    for (const std::string profileOption : {"", "--profile os41 "}) {
        // Served on an empty stdin, so a palmsim that took the state ends at once.
        const std::string command = "timeout 20 '" + palmsim.string() + "' " + profileOption + "--state '" +
                                    state.dir.string() + "' --fd 0 --idle-timeout 100 2>&1 </dev/null";
        std::string out;
        const int status = RunCaptured(command, out);
        ASSERT_GE(status, 0) << out;
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find("os2-dlp10"), std::string::npos) << out;
        EXPECT_NE(out.find("not os41"), std::string::npos) << out;
    }
    EXPECT_EQ(ReadFile(state.dir / "state.txt"), before);
    EXPECT_FALSE(fs::exists(state.dir / "card1"));
}

}  // namespace
