// Card transfers over a line that loses packets: what reaches the desktop
// is the card's file, byte for byte, or an error -- never something else.

#include <gtest/gtest.h>

#include <filesystem>

#include "card_sim_util.h"
#include "device/backup.h"
#include "device/card_workers.h"
#include "palmdata/strings.h"
#include "plink/socket.h"
#include "sim_fixture.h"

namespace {

using devtest::SimLink;
using devtest::TempFolder;
using devtest::Transport;
using namespace cardtest;

// Short desktop time-outs, so the resends of a lossy line take moments.
class QuickResends {
  public:
    QuickResends() : saved_(plink::LinkDefaultTimeouts()) {
        plink::LinkTimeouts& t = plink::LinkDefaultTimeouts();
        t.padpAck = 300;
        t.padpAttempts = 20;
    }
    ~QuickResends() { plink::LinkDefaultTimeouts() = saved_; }

  private:
    plink::LinkTimeouts saved_;
};

// When an acknowledgement of the answer to a card read is lost, the handheld
// sends the answer again, under the transaction id its file data come with:
// the repeat once became the first bytes of the saved file.
TEST(CardFaults, RepeatedReadAnswersNeverReachTheSavedFile) {
    QuickResends quick;
    sim::Bytes content(200000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = std::uint8_t((i * 131 + i / 251) & 0xFF);
    for (std::uint32_t seed : {2u, 8u}) {  // seeds that lose such an acknowledgement
        SCOPED_TRACE(seed);
        sim::SessionOptions options;
        options.faults.incomingCorruptRate = 0.08;
        options.faults.seed = seed;
        options.ackTimeout = std::chrono::milliseconds(200);
        SimLink link;
        ASSERT_TRUE(link.Start("os41", Transport::kPty, nullptr, options)) << link.error;
        AddCardFile(*link.handheld, 0, "/", "f.bin", content);
        device::ReadVolumeTable(link.state, *link.connection);
        TempFolder desk;
        link.state.workerCardFolder = "/";
        link.state.targetFolder = desk.path;
        link.connection->items.Clear();
        link.connection->items.Add("f.bin");
        link.connection->items.Rewind();
        link.Run(device::DownloadCardFilesWorker);
        if (link.host.errors.empty())
            EXPECT_TRUE(ReadDesktopFile(desk.path + "/f.bin") == std::string(content.begin(), content.end()))
                << "the saved file is not the card's";
        else
            EXPECT_FALSE(std::filesystem::exists(desk.path + "/f.bin")) << link.host.errors.front();
    }
}

// The desktop's file of the same name is replaced only by a complete copy:
// a line that goes dead in the middle of the read leaves it as it was, and a
// card folder never takes its place.
TEST(CardFaults, TheDesktopFileOfThatNameSurvivesFailedAndFolderDownloads) {
    namespace fs = std::filesystem;
    struct Case {
        std::string item;
        std::uint64_t hangUpAfterBytes;  // well inside big.bin, past the connection
    };
    for (const Case& k : {Case{"big.bin", 150000}, Case{"Documents", 0}}) {
        SCOPED_TRACE(k.item);
        sim::SessionOptions options;
        options.faults.hangUpAfterBytes = k.hangUpAfterBytes;
        auto handheld = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
        AddCardFile(*handheld, 0, "/", "big.bin", sim::Bytes(300000, 7));
        SimLink link;
        ASSERT_TRUE(link.Start("os41", Transport::kPty, handheld, options)) << link.error;
        device::ReadVolumeTable(link.state, *link.connection);
        TempFolder desk;
        WriteDesktopFile(desk.path + "/" + k.item, "earlier");
        link.state.workerCardFolder = "/";
        link.state.targetFolder = desk.path;
        link.connection->items.Add(k.item);
        link.connection->items.Rewind();
        link.Run(device::DownloadCardFilesWorker);
        EXPECT_EQ(link.host.errors.size(), 1u) << "the failure is reported";
        EXPECT_TRUE(fs::is_regular_file(desk.path + "/" + k.item));
        EXPECT_EQ(ReadDesktopFile(desk.path + "/" + k.item), "earlier");
        std::size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(desk.path)) files += e.is_regular_file();
        EXPECT_EQ(files, 1u) << "no temporary file left";
    }
}

// A handheld whose folder listings never end, or whose folder tree goes
// deeper than any card path (a folder that seems to hold itself), is read
// only as far as a card can reach: the listing ends with a message, the walk
// says it is incomplete, and a backup of that card does not start, since
// what was not read would look deleted and go to the archive.
TEST(CardFaults, ListingsWithoutEndAndTreesTooDeepEndTheWalk) {
    sim::SessionOptions options;
    options.faults.endlessListings = true;
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, nullptr, options)) << link.error;
    device::ReadVolumeTable(link.state, *link.connection);
    const int volume = link.state.volumeRefs[0];
    ASSERT_NE(volume, 0);

    link.state.workerCardFolder = "/";
    link.state.resultList.clear();
    link.Run(device::ListCardFolderWorker);
    ASSERT_EQ(link.host.errors.size(), 1u);
    EXPECT_NE(link.host.errors[0].find("did not end"), std::string::npos) << link.host.errors[0];
    EXPECT_FALSE(link.state.resultList.empty()) << "what was read is shown";
    EXPECT_LT(link.state.resultList.size(), 100u);

    device::RowList rows;
    EXPECT_FALSE(device::ListCardRecursive(*link.connection, volume, "/", rows, false));
    TempFolder backup;
    device::RowList databases;
    EXPECT_FALSE(device::PrepareBackup(link.state, *link.connection, databases, backup.path, "", true));
    EXPECT_EQ(device::BackupCannotStart(link.state, *link.connection, true), palm::str::kCardsUnread);
}

TEST(CardFaults, AFolderTreeDeeperThanACardPathEndsTheWalk) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty)) << link.error;
    std::string folder = "/";
    for (int level = 0; level < 30; ++level) {
        AddCardFile(*link.handheld, 0, folder, "abcdefghij", {}, device::kCardAttrFolder);
        folder += (folder == "/" ? "" : "/") + std::string("abcdefghij");
    }
    device::ReadVolumeTable(link.state, *link.connection);
    device::RowList rows;
    EXPECT_FALSE(device::ListCardRecursive(*link.connection, link.state.volumeRefs[0], "/", rows, false));
    std::size_t longest = 0;
    for (const auto& row : rows) longest = std::max(longest, row.path.size());
    EXPECT_GT(longest, 200u) << "the walk went as deep as a card path reaches";
    EXPECT_LE(longest, 255u + 11u);
}

}  // namespace
