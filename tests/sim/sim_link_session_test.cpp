// A long session of the desktop's link stack against the virtual handheld
// on a noisy line: both directions lose 5 % of their packets to damage, and
// every record written must come back unchanged on both sides.

#include <gtest/gtest.h>
#include <plink/dlp_card.h>
#include <plink/dlp_requests.h>
#include <plink/socket.h>
#include <sim/handheld.h>
#include <sim/simulator.h>

#include <csignal>
#include <random>

namespace {

using std::chrono::milliseconds;

// Both ends of one session in a single process: the virtual handheld served by run, and the
// desktop's sockets reached through sd. A constructor cannot use ASSERT, so a failed accept only
// leaves sd negative, and a test has to check sd before its first request.
struct LinkRig {
    std::shared_ptr<sim::Handheld> hh;
    std::unique_ptr<sim::Simulator> run;
    int listener = -1;
    int sd = -1;

    LinkRig(const char* profile, sim::SessionOptions options) {
#ifdef SIGPIPE  // hosts with broken-pipe signals (not Windows)
        // By default a write to a socket whose other end has closed would kill the whole test
        // process. With the signal ignored, the write fails with an error the link code can
        // report.
        std::signal(SIGPIPE, SIG_IGN);
#endif
        hh = sim::Handheld::WithDefaultContent(*sim::FindProfile(profile));
        int fd = -1;
        run = sim::Simulator::ServeSocketPair(hh, std::move(options), &fd);
        // t refers to the shared defaults, so these values outlive the rig. They are set before
        // the socket is made and accepted, which lets the first handshake run under them too.
        auto& t = plink::LinkDefaultTimeouts();
        t.padpAck = 50;
        t.padpAttempts = 40;
        t.padpReceive = 5000;
        t.padpRead = 200;
        t.defaultRead = 3000;
        t.speedSettle = 0;
        listener = plink::pi_socket(plink::kDomainPalm, plink::kTypeStream, plink::kProtoPadp);
        EXPECT_GE(listener, 0);
        // The desktop's end of the socket pair stands in for a serial port: after this call fd is
        // used only through the listener, and pi_accept talks to the simulator that is already
        // being served.
        EXPECT_EQ(plink::LinkBindFd(listener, fd, "simline"), 0);
        plink::pi_listen(listener, 1);
        sd = plink::pi_accept(listener, nullptr, nullptr);
    }
    ~LinkRig() {
        if (sd >= 0) plink::link_close(sd);
        // The accepted socket may be the listener itself, so the comparison keeps it from being
        // closed twice. The desktop side goes first and the simulator stops last.
        if (listener >= 0 && listener != sd) plink::link_close(listener);
        run->Stop();
    }
};

TEST(SimLinkSession, ThousandsOfRequestsOnANoisyLine) {
    sim::SessionOptions o;
    o.ackTimeout = milliseconds(25);
    // With 5 % damage each way, one try fails when the packet or its acknowledgement is hit: 1 -
    // 0.95 * 0.95, about 0.1. Forty failures in a row are so unlikely that a lost link points to a
    // bug and not to bad luck.
    o.sendAttempts = 40;
    o.idleTimeout = milliseconds(10000);
    o.faults.corruptRate = 0.05;
    o.faults.incomingCorruptRate = 0.05;
    o.faults.seed = 20240601;
    LinkRig rig("os41", o);
    ASSERT_GE(rig.sd, 0) << "accept failed, errno " << errno;

    palm::SysInfo sys;
    ASSERT_GE(plink::DlpReadSystemInfo(rig.sd, sys), 0);
    EXPECT_EQ(sys.romVersion, 0x04103000u);

    int h = -1;
    ASSERT_GE(plink::DlpCreateDatabase(rig.sd, palm::FourChar("nois"), palm::FourChar("DATA"), 0, 0x0008, 1,
                                       "Noisy Line", h),
              0);
    // The standard fixes the output of mt19937 for a given seed, so the sizes and bytes are the
    // same on every run and platform.
    std::mt19937 rng(5);
    constexpr int kRecords = 700;
    std::vector<std::vector<std::uint8_t>> written(kRecords);
    std::vector<std::uint32_t> ids(kRecords);
    // Every 50th record is large: i = 0 gives 1024 bytes, i = 50 gives 2424 (50 % 3 is 2) and i =
    // 100 gives 1724. The others have 1 to 300 bytes, so no record is empty.
    for (int i = 0; i < kRecords; ++i) {
        // Sizes around the fragment boundary now and then.
        const std::size_t size = (i % 50 == 0) ? 1024 + std::size_t(i % 3) * 700 : 1 + rng() % 300;
        written[i].resize(size);
        for (auto& b : written[i]) b = std::uint8_t(rng());
        ASSERT_GE(plink::DlpWriteRecord(rig.sd, h, 0, 0, i % 16, written[i].data(), long(size), &ids[i]), 0)
            << i;
        ASSERT_NE(ids[i], 0u);
    }
    // Reading by index expects the order of writing. A write carried out twice because of a resend
    // would shift the later records and raise the count checked below.
    for (int i = 0; i < kRecords; ++i) {
        std::vector<std::uint8_t> data;
        std::uint32_t id = 0;
        int size = 0, attributes = 0, category = 0;
        ASSERT_GE(plink::DlpReadRecordByIndex(rig.sd, h, i, &data, &id, &size, &attributes, &category), 0)
            << i;
        EXPECT_EQ(id, ids[i]);
        EXPECT_EQ(category, i % 16);
        ASSERT_EQ(data, written[i]) << i;
    }
    int count = 0;
    ASSERT_GE(plink::DlpReadOpenDatabaseInfo(rig.sd, h, count), 0);
    EXPECT_EQ(count, kRecords);
    ASSERT_GE(plink::DlpCloseDatabase(rig.sd, h), 0);
    // Listing and user info a few hundred times more.
    for (int round = 0; round < 40; ++round) {
        int start = 0;
        std::vector<std::string> names;
        for (;;) {
            palm::DbInfo first;
            const int r = plink::DlpReadDatabaseList(rig.sd, 0, plink::kDbListRam, start, first, nullptr);
            // -5 marks the end of the list. It must be tested before the assertion, which would
            // take any negative result for a failure.
            if (r == -5) break;
            ASSERT_GE(r, 0);
            names.push_back(first.Name());
            if (!first.more) break;
            // The next search starts behind the index the answer reports, so the same database is
            // not returned again.
            start = int(first.index) + 1;
        }
        ASSERT_EQ(names, rig.hh->DatabaseNames(true, false)) << round;
    }
    ASSERT_EQ(plink::DlpEndConnection(rig.sd, 0), 0);
    // The answer to the last request can arrive before the simulator has closed its session, so
    // the end reason is read only after this wait.
    ASSERT_TRUE(rig.run->WaitForSessions(1, milliseconds(5000)));
    EXPECT_EQ(rig.run->LastEnd(), sim::SessionEnd::EndConnection);

    // The handheld holds exactly what was written.
    auto db = rig.hh->FindDatabase("Noisy Line");
    ASSERT_TRUE(db);
    ASSERT_EQ(db->records.size(), std::size_t(kRecords));
    for (int i = 0; i < kRecords; ++i) {
        EXPECT_EQ(db->records[i].id, ids[i]);
        ASSERT_EQ(db->records[i].data, written[i]) << i;
    }
    const auto stats = rig.run->Stats();
    EXPECT_GT(stats.receiveErrors, 50u);  // the noise was real
    EXPECT_GT(stats.resends, 50u);
    // Counting one request per call, the work outside the listing makes 1405: 700 writes, 700
    // reads and 5 others. The 40 listing rounds must supply the rest, about 10 requests each.
    EXPECT_GT(rig.run->Requests().size(), 1800u);
}

// Card file data both ways through both card routes: DLP card requests on a
// network-framed handheld (raw-data marker) and on a serial one, and the
// helper's actions on OS 3.5.
TEST(SimLinkSession, CardFileDataBothWays) {
    struct Case {
        const char* profile;
        bool viaHelper;
        std::uint32_t size;
    };
    const Case cases[] = {{"os5-net", false, 60000}, {"os41", false, 30000}, {"os35-helper", true, 130000}};
    for (const auto& c : cases) {
        sim::SessionOptions o;
        o.ackTimeout = milliseconds(100);
        LinkRig rig(c.profile, o);
        ASSERT_GE(rig.sd, 0) << c.profile;
        // count goes in as the room in volumes and comes back as the number found, so it must not
        // exceed the array size.
        int count = 2;
        std::uint16_t volumes[2] = {};
        ASSERT_GE(plink::DlpCardVolumeEnumerate(rig.sd, count, volumes, c.viaHelper), 0) << c.profile;
        ASSERT_GE(count, 1);
        std::uint32_t ref = 0;
        ASSERT_GE(plink::DlpCardFileOpen(rig.sd, volumes[0], "/Documents/big.bin", plink::kCardOpenWrite, ref,
                                         c.viaHelper),
                  0)
            << c.profile;
        std::vector<std::uint8_t> data(c.size);
        // 31 is odd, so the pattern runs through all 256 byte values before it repeats: 7, 38, 69
        // and so on. Data shifted by anything but a multiple of 256 bytes no longer matches.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 31 + 7);
        ASSERT_GE(plink::DlpCardFileWrite(rig.sd, ref, data.data(), std::uint32_t(data.size()), c.viaHelper),
                  0)
            << c.profile;
        ASSERT_GE(plink::DlpCardFileClose(rig.sd, ref, c.viaHelper), 0);
        // The lambda returns the file's bytes by value, so the comparison works on a copy after
        // Locked has returned. It looks into the handheld's own tree, which keeps a read error on
        // the link from hiding a write error.
        const auto stored = rig.hh->Locked(
            [](sim::State& s) { return s.volumes[0].root.Child("Documents")->Child("big.bin")->data; });
        EXPECT_EQ(stored, data) << c.profile;

        ASSERT_GE(plink::DlpCardFileOpen(rig.sd, volumes[0], "/Documents/big.bin", plink::kCardOpenRead, ref,
                                         c.viaHelper),
                  0);
        std::uint32_t size = 0;
        ASSERT_GE(plink::DlpCardFileSize(rig.sd, ref, size, c.viaHelper), 0);
        EXPECT_EQ(size, c.size);
        // The buffer is full size and zeroed beforehand. The pattern does not end in zero for
        // these three sizes, so a short read shows up as a difference.
        std::vector<std::uint8_t> back(c.size);
        std::uint32_t length = c.size;
        ASSERT_GE(plink::DlpCardFileRead(rig.sd, ref, back.data(), length, c.viaHelper), 0) << c.profile;
        EXPECT_EQ(back, data) << c.profile;
        ASSERT_GE(plink::DlpCardFileClose(rig.sd, ref, c.viaHelper), 0);
        EXPECT_EQ(plink::DlpEndConnection(rig.sd, 0), 0);
    }
}

TEST(SimLinkSession, NetworkHandheldConnectsOverTcp) {
    auto& t = plink::LinkDefaultTimeouts();
    t.defaultRead = 3000;
    const int listener = plink::pi_socket(plink::kDomainPalm, plink::kTypeStream, plink::kProtoPadp);
    plink::LinkAddress address;
    // Port 0 lets the system choose a free port. LinkNetPort can name it only after the bind, and
    // the handheld needs that number to connect.
    const int length = plink::MakeLinkAddress(address, plink::NetLineName("127.0.0.1", 0));
    ASSERT_EQ(plink::pi_bind(listener, &address, length), 0);
    plink::pi_listen(listener, 1);
    const int port = plink::LinkNetPort(listener);
    ASSERT_GT(port, 0);
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));  // TCP means network framing
    sim::SessionOptions o;
    o.wakeupInterval = milliseconds(50);
    auto run = sim::Simulator::ConnectTcp(hh, o, "127.0.0.1", std::uint16_t(port));
    int sd = -1;
    // One accept may give up before the handheld has connected and finished its handshake, so up
    // to 20 tries are made, ending with the first valid socket.
    for (int i = 0; i < 20 && sd < 0; ++i) sd = plink::pi_accept(listener, nullptr, nullptr);
    ASSERT_GE(sd, 0) << "errno " << errno;
    palm::UserInfo user;
    ASSERT_GE(plink::DlpReadUserInfo(sd, user), 0);
    EXPECT_EQ(user.UserName(), "Alan Turing");
    EXPECT_EQ(plink::DlpEndConnection(sd, 0), 0);
    EXPECT_TRUE(run->WaitForSessions(1, milliseconds(3000)));
    EXPECT_EQ(run->LastEnd(), sim::SessionEnd::EndConnection);
    // No Stop is called here: after its one session the connecting simulator has to finish by
    // itself.
    EXPECT_TRUE(run->WaitFinished(milliseconds(3000)));
    plink::link_close(sd);
    if (sd != listener) plink::link_close(listener);
}

}  // namespace
