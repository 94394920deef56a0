// Card transfers over a line that loses packets: what reaches the desktop
// is the card's file, byte for byte, or an error -- never something else.

#include <gtest/gtest.h>

#include "card_sim_util.h"
#include "device/card_workers.h"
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

}  // namespace
