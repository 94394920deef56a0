// Expansion cards of the virtual handheld: DLP card requests (OS 4 and 5),
// the same through the helper (OS 3.5), file data moves, path confinement.

#include <platform/utf8_path.h>

#include <filesystem>
#include <fstream>

#include "fixture.h"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::pair<std::uint8_t, Bytes>>;

// Packs a card action for the helper: creator, type, action, length of the data, eight zero bytes,
// then the data. The header takes 4 + 4 + 2 + 4 + 8 = 22 bytes, so a two-byte volume number makes
// a block of 24.
Bytes HelperCall(std::uint16_t action, const Bytes& data) {
    return Concat({U32(palm::kCreatorHelper), U32(palm::kTypeApplication), U16(action),
                   U32(std::uint32_t(data.size())), Bytes(8, 0), data});
}

// One card request by DLP or through the helper; returns (error, answer
// block) in the DLP's terms: the low card error number.
struct CardCall {
    Rig& rig;
    bool helper;
    // Brings both routes to one result, so the checks in VolumesAndFolders can be written once. By
    // DLP the error is that of the answer itself.
    std::pair<unsigned, Bytes> operator()(std::uint8_t command, const Bytes& args) {
        if (!helper) {
            // Without arguments the request carries no argument at all, not an empty one.
            auto a = rig.desk->Request(command, args.empty() ? Args{} : Args{{0x20, args}});
            EXPECT_TRUE(a.ok);
            return {a.error, a.Arg0()};
        }
        auto a = rig.desk->Request(0x28, {{0x21, HelperCall(command, args)}});
        // Through the helper the DLP request itself succeeds even when the card action fails; the
        // action's own result is in the first four bytes of a 16-byte header.
        EXPECT_EQ(a.error, 0u);
        // 999 is none of the expected error numbers, so an answer that is too short fails the
        // caller's check.
        if (a.Arg0().size() < 16) return {999, {}};
        const std::uint32_t result = Get32(a.Arg0(), 0);
        // Card errors start at 0x2A00 here: 0x2A06 becomes 6, the number the DLP route reports,
        // and 0 stays 0. The block proper follows the 16-byte header.
        return {result ? result - 0x2A00 : 0, Bytes(a.Arg0().begin() + 16, a.Arg0().end())};
    }
};

// Opens the folder, asks for entries until the iterator reaches its end mark, and closes the
// folder again. Entries keep the order in which they arrive, which the callers check. `answers`,
// if given, receives the number of listing answers.
std::vector<std::pair<std::uint32_t, std::string>> ListFolder(CardCall& call, std::uint16_t volume,
                                                              const std::string& path,
                                                              int* answers = nullptr) {
    auto open = call(0x44, Concat({U16(volume), U16(2), Str(path)}));
    EXPECT_EQ(open.first, 0u) << path;
    const std::uint32_t ref = Get32(open.second, 0);
    std::vector<std::pair<std::uint32_t, std::string>> out;
    std::uint32_t iterator = 0;
    int n = 0;
    // 0 starts the listing; each answer holds the iterator for the next request, and 0xFFFFFFFF
    // says that nothing follows.
    while (iterator != 0xFFFFFFFF) {
        auto e = call(0x51, Concat({U32(ref), U32(iterator), U32(0xFF9C)}));
        EXPECT_EQ(e.first, 0u);
        // Without this a failing request would leave the iterator as it is and the loop would
        // never end.
        if (e.first) break;
        ++n;
        const Bytes& d = e.second;
        iterator = Get32(d, 0);
        const std::uint32_t count = Get32(d, 4);
        // Entries begin after the iterator and the count. Each is four bytes of attributes and a
        // name with its closing zero, padded to an even length: "PALM" takes 4 + 5 + 1 = 10 bytes,
        // "Notes" 4 + 6 = 10 without padding.
        std::size_t at = 8;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t attributes = Get32(d, at);
            const std::string name(reinterpret_cast<const char*>(&d.at(at + 4)));
            out.push_back({attributes, name});
            at += 4 + name.size() + 1;
            if ((name.size() + 1) % 2) {
                EXPECT_EQ(d.at(at), 0);  // padding to an even length
                ++at;
            }
        }
        // The entries must fill the answer exactly, so neither stray bytes nor a wrong count go
        // unnoticed.
        EXPECT_EQ(at, d.size());
    }
    EXPECT_EQ(call(0x45, U32(ref)).first, 0u);
    if (answers) *answers = n;
    return out;
}

// One script for both routes. The steps build on each other: the files and folders made here are
// also deleted here, and several requests are meant to fail because of the state the step before
// left.
void VolumesAndFolders(const char* profile, bool helper) {
    Rig rig(profile);
    ASSERT_TRUE(rig.Connect());
    CardCall call{rig, helper};
    auto vols = call(0x55, {});
    ASSERT_EQ(vols.first, 0u);
    ASSERT_GE(vols.second.size(), 4u);
    // The answer is the number of volumes followed by their references; the os5 profile has two,
    // the others used here have one.
    EXPECT_EQ(Get16(vols.second, 0), std::string(profile) == "os5" ? 2u : 1u);
    const std::uint16_t v = std::uint16_t(Get16(vols.second, 2));
    auto info = call(0x56, U16(v));
    // The fixed size is asserted first because the fields at offsets 4 and 20 are read from it; a
    // failed request would bring no such block.
    ASSERT_EQ(info.second.size(), 28u);
    EXPECT_EQ(Get32(info.second, 4), palm::FourChar("vfat"));
    EXPECT_EQ(Get32(info.second, 20), palm::FourChar("sdig"));
    auto label = call(0x57, U16(v));
    EXPECT_EQ(label.second, Str("SD Card"));
    EXPECT_EQ(call(0x58, Concat({U16(v), Str("Renamed")})).first, 0u);
    EXPECT_EQ(call(0x57, U16(v)).second, Str("Renamed"));
    auto size = call(0x59, U16(v));
    // 16u << 20 is 16777216 bytes, the size of the whole card.
    EXPECT_EQ(Get32(size.second, 4), 16u << 20);
    EXPECT_GT(Get32(size.second, 0), 0u);
    EXPECT_EQ(call(0x56, U16(99)).first, 9u);

    auto root = ListFolder(call, v, "/");
    ASSERT_EQ(root.size(), 4u);
    EXPECT_EQ(root[0].second, "PALM");
    // The attributes are FAT's bits: 0x10 folder, and further down 0x01 read-only and 0x02 hidden.
    // They are masked, so other bits may be set as well.
    EXPECT_EQ(root[0].first & 0x10, 0x10u);
    auto docs = ListFolder(call, v, "/Documents");
    std::vector<std::string> names;
    for (auto& [a, n] : docs) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"readme.txt", "locked.txt", "hidden.dat", "Notes"}));
    EXPECT_EQ(docs[1].first & 0x01, 0x01u);
    EXPECT_EQ(docs[2].first & 0x02, 0x02u);

    // Create, write (helper) and read back, date, size, rename, delete.
    EXPECT_EQ(call(0x50, Concat({U16(v), Str("/New"), U16(0)})).first, 0u);
    EXPECT_EQ(call(0x50, Concat({U16(v), Str("/New"), U16(0)})).first, 6u);  // exists
    EXPECT_EQ(call(0x43, Concat({U16(v), Str("/New/a.bin")})).first, 0u);
    auto f = call(0x44, Concat({U16(v), U16(15), Str("/New/a.bin")}));
    ASSERT_EQ(f.first, 0u);
    const std::uint32_t ref = Get32(f.second, 0);
    // By DLP the bytes of a write travel as raw data outside the request, which
    // DlpFileWriteAndReadMoveRawData covers. That route therefore has an empty file here and gets
    // its size from the next request: 3 instead of 5.
    if (helper) {
        auto w = call(70, Concat({U32(ref), U32(5), Str("hell", true)}));
        EXPECT_EQ(w.first, 0u);
        EXPECT_EQ(Get32(w.second, 0), 5u);
    }
    EXPECT_EQ(call(0x5B, Concat({U32(ref), U32(helper ? 5 : 3)})).first, 0u);
    EXPECT_EQ(Get32(call(0x5C, U32(ref)).second, 0), helper ? 5u : 3u);
    auto date = call(0x4E, Concat({U32(ref), U16(2)}));
    // Five seconds of tolerance, since the clock runs on between creating the file and this
    // comparison.
    EXPECT_NEAR(double(Get32(date.second, 0)), double(sim::Handheld::Now()), 5.0);
    EXPECT_EQ(call(0x4D, Concat({U32(ref), U32(0x22)})).first, 0u);
    EXPECT_EQ(call(0x48, Concat({U16(v), Str("/New/a.bin"), U16(0)})).first, 4u);  // still open
    EXPECT_EQ(call(0x45, U32(ref)).first, 0u);
    EXPECT_EQ(call(0x45, U32(ref)).first, 3u);                                // no longer a reference
    EXPECT_EQ(call(0x48, Concat({U16(v), Str("/New"), U16(0)})).first, 13u);  // not empty
    // The new name is given without a folder; the file stays in /New, as its deletion below shows.
    EXPECT_EQ(call(0x49, Concat({U16(v), U16(1), Str("/New/a.bin"), Str("b.bin")})).first, 0u);
    // The read-only attribute seen in the listing protects the file from deletion.
    EXPECT_EQ(call(0x48, Concat({U16(v), Str("/Documents/locked.txt"), U16(0)})).first, 5u);
    EXPECT_EQ(call(0x48, Concat({U16(v), Str("/New/b.bin"), U16(0)})).first, 0u);
    EXPECT_EQ(call(0x48, Concat({U16(v), Str("/New"), U16(0)})).first, 0u);
    EXPECT_EQ(call(0x44, Concat({U16(v), U16(2), Str("/New")})).first, 8u);

    // Export a database to the card and import it back under a new name.
    const std::uint32_t localId =
        rig.hh->Locked([](sim::State& s) { return s.FindDatabase("MemoDB")->localId; });
    EXPECT_EQ(call(0x42, Concat({U16(v), U16(0), U32(localId), Str("/PALM/Memo.pdb")})).first, 0u);
    EXPECT_EQ(call(0x41, Concat({U16(v), Str("/PALM/Memo.pdb")})).first, 6u);  // MemoDB is in RAM already
    // The database has to leave RAM first, or the import would be refused again as in the line
    // above.
    EXPECT_EQ(rig.desk->Request(0x1A, {{0x20, Concat({{0, 0}, Str("MemoDB")})}}).error, 0u);
    auto imported = call(0x41, Concat({U16(v), Str("/PALM/Memo.pdb")}));
    ASSERT_EQ(imported.first, 0u);
    auto memo = rig.hh->FindDatabase("MemoDB");
    ASSERT_TRUE(memo);
    // The new local id stands at offset 2. Comparing it with the database found by name shows that
    // the answer refers to the imported copy.
    EXPECT_EQ(Get32(imported.second, 2), memo->localId);
    EXPECT_EQ(memo->records.size(), 6u);
    // An attribute and a category are checked besides the number of records, since both must
    // survive the way to the card file and back.
    EXPECT_EQ(memo->records[2].attributes, 0x10);
    EXPECT_EQ(memo->records[2].category, 2);
}

TEST(SimCards, DlpCardRequestsOnOs41) {
    VolumesAndFolders("os41", false);
}
TEST(SimCards, DlpCardRequestsOnOs5) {
    VolumesAndFolders("os5", false);
}
TEST(SimCards, HelperCardActionsOnOs35) {
    VolumesAndFolders("os35-helper", true);
}

TEST(SimCards, Os35HasNoDlpCardRequests) {
    Rig rig("os35-helper");
    ASSERT_TRUE(rig.Connect());
    // The direct request is refused, yet the feature query below gives a value other than 0: there
    // is a card file system, but it has to be reached through the helper.
    EXPECT_EQ(rig.desk->Request(0x55, {}).error, 2u);
    auto f = rig.desk->Request(0x38, {{0x20, Concat({U32(palm::kCreatorCardFs), U16(0)})}});
    EXPECT_EQ(f.error, 0u);
    EXPECT_NE(Get32(f.Arg0(), 0), 0u);
}

TEST(SimCards, DlpFileWriteAndReadMoveRawData) {
    // One profile for each framing, serial and network, because the raw data are sent and received
    // differently.
    for (const char* profile : {"os41", "os5-net"}) {
        Rig rig(profile);
        const bool net = std::string(profile) == "os5-net";
        ASSERT_TRUE(rig.Connect()) << profile;
        auto f = rig.desk->Request(0x44, {{0x20, Concat({U16(1), U16(15), Str("/data.bin")})}});
        ASSERT_EQ(f.error, 0u);
        const std::uint32_t ref = Get32(f.Arg0(), 0);
        Bytes data(70000);
        // Bytes are cut to 8 bits: index 37 gives 259, stored as 3. As 7 is odd, all 256 values
        // occur before the pattern repeats, so bytes lost or shifted within a block are noticed.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
        // Write: the request, an empty go-ahead, the raw data, the final answer.
        Bytes req = Concat({{0x46, 1, 0x60, 0}, U32(8), U32(ref), U32(std::uint32_t(data.size()))});
        auto go = rig.desk->Exchange(req);
        ASSERT_TRUE(go.ok);
        EXPECT_EQ(go.error, 0u);
        EXPECT_EQ(go.args.size(), 0u);
        Bytes final;
        if (net) {
            rig.desk->NetSend(data, true);
            ASSERT_TRUE(rig.desk->NetReceive(final, milliseconds(3000)));
        } else {
            // A PADP message holds at most 65535 bytes: the tests send 60000.
            data.resize(60000);
            Bytes req2 = Concat({{0x46, 1, 0x60, 0}, U32(8), U32(ref), U32(std::uint32_t(data.size()))});
            (void)req2;
            // On the serial line the data go out as a message of their own with a fresh
            // transaction id.
            ASSERT_TRUE(rig.desk->SendMessage(data, rig.desk->NextTid()));
            std::uint8_t tid = 0;
            ASSERT_TRUE(rig.desk->ReceiveMessage(final, &tid, milliseconds(3000)));
        }
        EXPECT_EQ(TestDesktop::Decode(final).error, 0u);
        EXPECT_EQ(rig.desk->Request(0x45, {{0x20, U32(ref)}}).error, 0u);
        // The lambda returns a copy, so the comparison below runs without holding the handheld's
        // lock.
        const sim::Bytes stored =
            rig.hh->Locked([](sim::State& s) { return s.volumes[0].root.Child("data.bin")->data; });
        EXPECT_EQ(stored, data);

        // Read: the answer carries the count, the data follow as messages.
        auto r = rig.desk->Request(0x44, {{0x20, Concat({U16(1), U16(2), Str("/data.bin")})}});
        const std::uint32_t rref = Get32(r.Arg0(), 0);
        auto head = rig.desk->Request(0x47, {{0x20, Concat({U32(rref), U32(std::uint32_t(data.size()))})}});
        ASSERT_EQ(head.error, 0u);
        EXPECT_EQ(Get32(head.Arg0(), 0), data.size());
        Bytes got;
        // The data may come in several messages, so parts are joined until the announced count is
        // reached. A receive that fails or times out ends the test instead of leaving it in this
        // loop.
        while (got.size() < data.size()) {
            Bytes part;
            if (net)
                ASSERT_TRUE(rig.desk->NetReceive(part, milliseconds(3000)));
            else
                ASSERT_TRUE(rig.desk->ReceiveMessage(part, nullptr, milliseconds(3000), nullptr, true));
            got.insert(got.end(), part.begin(), part.end());
        }
        EXPECT_EQ(got, data) << profile;
    }
}

TEST(SimCards, PathsStayInsideTheVolume) {
    const fs::path base = fs::path(::testing::TempDir()) / "palmsim-confine";
    // A run that was broken off may have left its folder, and with it links that would make
    // create_symlink fail.
    fs::remove_all(base);
    fs::create_directories(base / "card" / "inner");
    fs::create_directories(base / "outside");
    std::ofstream(base / "outside" / "secret.txt") << "secret";
    std::ofstream(base / "card" / "inner" / "ok.txt") << "ok";
    // Hosts without symlinks (wine) check the other paths only.
    std::error_code noLinks;
    // The overload with an error code does not throw, so a host that refuses links only shortens
    // the test. If the first link fails, the second is not tried.
    fs::create_symlink(base / "outside", base / "card" / "link", noLinks);
    if (!noLinks)
        fs::create_symlink(base / "outside" / "secret.txt", base / "card" / "inner" / "file-link", noLinks);
    const bool links = !noLinks;

    auto hh = std::make_shared<sim::Handheld>(*sim::FindProfile("os41"));
    std::string error;
    ASSERT_TRUE(hh->AddHostVolume(base / "card", "Host", &error)) << error;
    int fd = -1;
    auto run = sim::Simulator::ServeSocketPair(hh, FastOptions(), &fd);
    TestDesktop desk(fd);
    ASSERT_TRUE(desk.Accept(9600));
    struct Case {
        const char* path;
        unsigned error;
        bool throughLink = false;
    };
    // 14 refuses the path itself: "/inner/../../outside" goes one level down and two up, which
    // ends above the card's root. 8 means not found: a link inside the card is treated as if it
    // did not exist.
    const Case cases[] = {
        {"/inner/ok.txt", 0},
        {"inner/ok.txt", 0},
        {"/./inner//ok.txt", 0},
        {"/../outside/secret.txt", 14},
        {"/inner/../../outside/secret.txt", 14},
        {"/inner\\..\\..\\outside\\secret.txt", 14},  // a separator on Windows hosts
        {"/link/secret.txt", 8, true},
        {"/inner/file-link", 8, true},
        {"/inner/a:b", 14},
    };
    for (const auto& c : cases) {
        if (c.throughLink && !links) continue;
        auto a = desk.Request(0x44, {{0x20, Concat({U16(1), U16(2), Str(c.path)})}});
        EXPECT_EQ(a.error, c.error) << c.path;
        // A successful open answers with the file's reference, which is exactly what the close
        // request takes.
        if (a.error == 0) desk.Request(0x45, {{0x20, a.Arg0()}});
    }
    // Creating through a symlink that appears later never writes outside.
    EXPECT_EQ(desk.Request(0x50, {{0x20, Concat({U16(1), Str("/made"), U16(0)})}}).error, 0u);
    EXPECT_TRUE(fs::is_directory(base / "card" / "made"));
    // The folder is swapped for a link behind the simulator's back, after it has recorded /made as
    // a folder of the card.
    fs::remove(base / "card" / "made");
    if (!links) {
        // GTEST_SKIP leaves the test, so the simulator is stopped and the folder removed before
        // it.
        run->Stop();
        fs::remove_all(base);
        GTEST_SKIP() << "no symlinks on this host: " << noLinks.message();
    }
    fs::create_symlink(base / "outside", base / "card" / "made");
    // The request succeeds on the virtual card, but the host file must not appear at the other end
    // of the link.
    EXPECT_EQ(desk.Request(0x43, {{0x20, Concat({U16(1), Str("/made/evil.txt")})}}).error, 0u);
    EXPECT_FALSE(fs::exists(base / "outside" / "evil.txt"));
    // This request clears the card: the checks below find `inner` gone from the host folder, while
    // the files the links point to must remain.
    EXPECT_EQ(
        desk.Request(0x54,
                     {{0x20, Concat({U16(0), U16(12), {0, 0}, U16(1), U16(0), U32(0), U16(0), U16(0)})}})
            .error,
        0u);
    EXPECT_TRUE(fs::exists(base / "outside" / "secret.txt"));
    EXPECT_FALSE(fs::exists(base / "card" / "inner"));
    run->Stop();
    fs::remove_all(base);
}

// Card names are UTF-8 on both sides of a host folder, whatever the host's
// own narrow file names are (Windows: not UTF-8).
TEST(SimCards, HostFolderNamesBeyondAsciiKeepTheirCharacters) {
    const fs::path base = fs::path(::testing::TempDir()) / "palmsim-names";
    fs::remove_all(base);
    fs::create_directories(base);
    // A narrow string given directly to fs::path would be read in the code page on Windows and
    // make a different file name.
    std::ofstream(base / platform::PathFromUtf8("Caf\u00e9 \u20ac.txt")) << "menu";
    auto hh = std::make_shared<sim::Handheld>(*sim::FindProfile("os41"));
    std::string error;
    ASSERT_TRUE(hh->AddHostVolume(base, "Host", &error)) << error;
    // The host folder was added last, so it is the last volume; its reference is looked up rather
    // than assumed to be 1, as the handheld may have other volumes.
    const std::uint16_t ref = hh->Locked([](sim::State& st) { return st.volumes.back().reference; });
    EXPECT_TRUE(hh->Locked(
        [ref](sim::State& st) { return st.FindVolume(ref)->root.Child("Caf\u00e9 \u20ac.txt") != nullptr; }));
    int fd = -1;
    auto run = sim::Simulator::ServeSocketPair(hh, FastOptions(), &fd);
    TestDesktop desk(fd);
    ASSERT_TRUE(desk.Accept(9600));
    // The opposite direction: a name that arrives from the desktop as UTF-8 must create a host
    // folder with the same characters.
    EXPECT_EQ(desk.Request(0x50, {{0x20, Concat({U16(ref), Str("/\u00d6rdner"), U16(0)})}}).error, 0u);
    EXPECT_TRUE(fs::is_directory(base / platform::PathFromUtf8("\u00d6rdner")));
    run->Stop();
    fs::remove_all(base);
}

}  // namespace
