// Requests against a scripted handheld on the network framing (no
// acknowledgements, so a script can answer with any bytes): the raw-data
// marker of card writes, final answers, short answers and answers that do not
// fit their layout.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "plink/dlp.h"
#include "plink/dlp_card.h"
#include "plink/dlp_requests.h"
#include "plink/link_testing.h"
#include "plink/socket.h"
#include "plink/socket_record.h"
#include "test_util.h"

using namespace plink;
using dlptest::Hex;
using dlptest::ToHex;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The handheld side of a network-framed line, written from the wire tables.
class NetPeer {
  public:
    explicit NetPeer(int fd) : fd_(fd) {}

    bool ReadExactly(std::uint8_t* out, std::size_t n, int timeoutMs = 3000) {
        std::size_t done = 0;
        while (done < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) return false;
            ssize_t k = ::read(fd_, out + done, n - done);
            if (k <= 0) return false;
            done += static_cast<std::size_t>(k);
        }
        return true;
    }
    void Write(const Bytes& b) {
        std::size_t done = 0;
        while (done < b.size()) {
            ssize_t k = ::write(fd_, b.data() + done, b.size() - done);
            if (k <= 0) return;
            done += static_cast<std::size_t>(k);
        }
    }
    // One message: its 6 header bytes and its body. rawLength: the body
    // length when the header carries the raw-data marker instead.
    bool Read(Bytes& header, Bytes& body, std::size_t rawLength = 0) {
        header.assign(6, 0);
        if (!ReadExactly(header.data(), 6)) return false;
        std::size_t n = rawLength ? rawLength : (std::size_t(header[4]) << 8 | header[5]);
        body.assign(n, 0);
        return n == 0 || ReadExactly(body.data(), n);
    }
    Bytes Request() {
        Bytes h, b;
        if (!Read(h, b)) return {};
        lastId_ = h[1];
        return b;
    }
    void Answer(const Bytes& body) {
        Bytes m = {1,
                   lastId_,
                   0,
                   0,
                   static_cast<std::uint8_t>(body.size() >> 8),
                   static_cast<std::uint8_t>(body.size())};
        m.insert(m.end(), body.begin(), body.end());
        Write(m);
    }
    // The handheld's first packet and the two handshake answers.
    bool Connect() {
        Write(Hex("01 FF 00 00 00 04 00 00 00 00"));
        Bytes h, b;
        if (!Read(h, b) || b.size() != 50) return false;
        Answer(Hex("00 00"));
        if (!Read(h, b) || b.size() != 46) return false;
        Answer(Hex("00 00"));
        return true;
    }

  private:
    int fd_;
    std::uint8_t lastId_ = 0;
};

// A desktop socket connected to a scripted peer running in its own thread.
class NetSession {
  public:
    explicit NetSession(std::function<void(NetPeer&)> script) : saved_(LinkDefaultTimeouts()) {
        LinkDefaultTimeouts().netReceive = 300;
        LinkDefaultTimeouts().netHandshake = 1000;
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        peerFd_ = fds[1];
        thread_ = std::thread([this, script] {
            NetPeer peer(peerFd_);
            if (peer.Connect()) script(peer);
        });
        const int listener = pi_socket(kDomainPalm, kTypeStream, kProtoPadp);
        if (LinkBindFd(listener, fds[0], "peer") != 0) return;
        LinkAssumeDlpVersion(listener, 0x0103);
        pi_listen(listener, 1);
        sd = pi_accept(listener, nullptr, nullptr);
    }
    ~NetSession() {
        if (sd >= 0) {
            if (LinkMarkEnded(sd) == 0) link_close(sd);  // no end request
        }
        if (peerFd_ >= 0) ::shutdown(peerFd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (peerFd_ >= 0) ::close(peerFd_);
        LinkDefaultTimeouts() = saved_;
    }
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    int sd = -1;

  private:
    LinkTimeouts saved_;
    int peerFd_ = -1;
    std::thread thread_;
};

TEST(NetPeer, CardWriteSendsRawDataWithTheMarker) {
    Bytes request, rawHeader, raw, next;
    NetSession s([&](NetPeer& p) {
        request = p.Request();
        p.Answer(Hex("C6 00 00 00"));  // no argument: send the data
        p.Read(rawHeader, raw, 10);
        p.Answer(Hex("C6 00 00 03"));  // final answer: error 3
        next = p.Request();
        p.Answer(Hex("C5 00 00 00"));
    });
    ASSERT_GE(s.sd, 0);
    const Bytes data = Hex("00 01 02 03 04 05 06 07 08 09");
    EXPECT_EQ(DlpCardFileWrite(s.sd, 0x11223344, data.data(), 10, false), -3);
    EXPECT_EQ(ToHex(request), ToHex(Hex("46 01 60 00 00000008 11223344 0000000A")));
    ASSERT_EQ(rawHeader.size(), 6u);
    EXPECT_EQ(rawHeader[0], 1);
    EXPECT_EQ(ToHex({rawHeader.begin() + 2, rawHeader.end()}), "00 72 E6 DC");
    EXPECT_EQ(raw, data);
    // The marker is used once: the next request has its length again.
    EXPECT_EQ(link_find(s.sd)->rawDataMarker, 0);
    EXPECT_EQ(DlpCardFileClose(s.sd, 0x11223344, false), 0);
    EXPECT_EQ(ToHex(next), ToHex(Hex("45 01 A0 00 0004 11223344")));
}

TEST(NetPeer, CardWriteFinalAnswers) {
    NetSession s([](NetPeer& p) {
        Bytes h, b;
        // Final answer too short for its error number.
        p.Request();
        p.Answer(Hex("C6 00 00 00"));
        p.Read(h, b, 3);
        p.Answer(Hex("C6 00"));
        // The handheld answers the request with an argument: no data go out.
        p.Request();
        p.Answer(Hex("C6 01 0000 20 04 00000010"));
        // An error before the data: nothing is sent.
        p.Request();
        p.Answer(Hex("C6 00 00 05"));
        // Success.
        p.Request();
        p.Answer(Hex("C6 00 00 00"));
        p.Read(h, b, 3);
        p.Answer(Hex("C6 00 00 00"));
    });
    ASSERT_GE(s.sd, 0);
    const Bytes data = Hex("41 42 43");
    EXPECT_EQ(DlpCardFileWrite(s.sd, 1, data.data(), 3, false), -128);
    EXPECT_EQ(DlpCardFileWrite(s.sd, 1, data.data(), 3, false), 4);
    EXPECT_EQ(DlpCardFileWrite(s.sd, 1, data.data(), 3, false), -5);
    EXPECT_EQ(DlpCardFileWrite(s.sd, 1, data.data(), 3, false), 0);
}

TEST(NetPeer, CardReadTakesRawMessagesUpToTheAnnouncedCount) {
    Bytes request;
    NetSession s([&](NetPeer& p) {
        request = p.Request();
        p.Answer(Hex("C7 01 0000 20 04 00000005"));  // 5 of the 8 bytes asked for
        p.Answer(Hex("41 42"));
        p.Answer(Hex("43 44 45"));
        // An answer without the count.
        p.Request();
        p.Answer(Hex("C7 01 0000 20 02 0000"));
        // The data never come.
        p.Request();
        p.Answer(Hex("C7 01 0000 20 04 00000004"));
        p.Answer(Hex("41"));
    });
    ASSERT_GE(s.sd, 0);
    std::uint8_t buffer[8] = {};
    std::uint32_t length = 8;
    EXPECT_EQ(DlpCardFileRead(s.sd, 7, buffer, length, false), 4);
    EXPECT_EQ(ToHex(request), ToHex(Hex("47 01 A0 00 0008 00000007 00000008")));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(ToHex(Bytes(buffer, buffer + 5)), "41 42 43 44 45");
    length = 8;
    EXPECT_EQ(DlpCardFileRead(s.sd, 7, buffer, length, false), -128);
    length = 8;
    EXPECT_EQ(DlpCardFileRead(s.sd, 7, buffer, length, false), -1);
}

TEST(NetPeer, ShortAndPartialAnswers) {
    NetSession s([](NetPeer& p) {
        p.Request();
        p.Answer(Hex("92 01 0000 20 09 04003000 00000409 00"));  // system info: 9 bytes
        p.Request();
        p.Answer(Hex("B9 01 0000 20 0C 00000002 00000100 00000080"));  // find: 12 bytes
        p.Request();
        p.Answer(Hex("A1 01 0000 20 03 000001"));  // write record: not 4 bytes
        p.Request();
        p.Answer(Hex("96 00 00 00"));  // storage info: answer for another command
        p.Request();
        p.Answer(Hex("D7 01 0000 20 1C 00000001 76666174 76667366 73646967 0002 0003 73646367 00000000"));
        p.Request();
        p.Answer(Hex("99 00 00 07"));  // open: error 7
    });
    ASSERT_GE(s.sd, 0);
    palm::SysInfo sys;
    EXPECT_EQ(DlpReadSystemInfo(s.sd, sys), -128);

    std::uint32_t v[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(DlpFindDatabaseByName(s.sd, 0, "X", &v[0], &v[1], &v[2], &v[3], &v[4]), 12);
    EXPECT_EQ(v[0], 2u);
    EXPECT_EQ(v[1], 0x100u);
    EXPECT_EQ(v[2], 0x80u);
    EXPECT_EQ(v[3], 0u);
    EXPECT_EQ(v[4], 0u);

    std::uint32_t newId = 5;
    EXPECT_EQ(DlpWriteRecord(s.sd, 1, 0, 0, 0, "x", 1, &newId), 3);
    EXPECT_EQ(newId, 0u);

    palm::CardInfo card;
    EXPECT_EQ(DlpReadStorageInfo(s.sd, 0, card), -1);
    EXPECT_EQ(errno, kErrWrongAnswer);

    // Volume information is taken whatever its command byte says.
    palm::VolumeInfo info;
    EXPECT_EQ(DlpCardVolumeInfo(s.sd, 1, info, false), 28);
    EXPECT_EQ(info.mountClass, palm::FourChar("sdig"));

    int handle = 0;
    EXPECT_EQ(DlpOpenDatabase(s.sd, 0, kDbModeRead, "Busy", handle), -7);
    EXPECT_EQ(errno, kErrDlpAnswer);
    EXPECT_EQ(palm::DlpErrorText(-7), "Already Open");
}

TEST(NetPeer, CardFileDateUsesTheCardDateConversion) {
    Bytes request;
    NetSession s([&](NetPeer& p) {
        request = p.Request();
        p.Answer(Hex("CE 01 0000 20 04 7C25CCA0"));  // 2082852000
        p.Request();
        p.Answer(Hex("CE 01 0000 20 03 7C25E0"));
    });
    ASSERT_GE(s.sd, 0);
    palm::DesktopTime date = -5;
    EXPECT_EQ(DlpCardFileGetDate(s.sd, 9, kCardDateCreated, date, false), 4);
    EXPECT_EQ(date, palm::CardDateToDesktop(0x7C25CCA0));
    EXPECT_EQ(ToHex(request), ToHex(Hex("4E 01 A0 00 0006 00000009 0001")));
    date = -5;
    EXPECT_EQ(DlpCardFileGetDate(s.sd, 9, kCardDateCreated, date, false), -128);
    EXPECT_EQ(date, -5);
}

TEST(NetPeer, RemoteCallRawMessage) {
    Bytes request;
    NetSession s([&](NetPeer& p) {
        request = p.Request();
        p.Answer(
            Hex("AD 01 0000 0000 A27B 00000000 00000000 0003"
                "01 04 00ABCDEF 00 02 0001 00 04 70737973"));
        p.Request();
        p.Answer(Hex("AD 01 0000 0000 A27B 00000006 00000000 0003"));  // trap error 6
        p.Request();
        p.Answer(Hex("AD 01 000D 0000"));  // not supported
        p.Request();
        p.Answer(Hex("AD 01 0000"));  // too short
    });
    ASSERT_GE(s.sd, 0);
    // A DLP 1.0 handheld reads features through the trap.
    LinkTestSetDlpVersion(s.sd, 0x0100);
    std::uint32_t value = 0;
    EXPECT_EQ(DlpReadFeature(s.sd, palm::kCreatorSystem, 1, value), 0);
    EXPECT_EQ(value, 0x00ABCDEFu);
    EXPECT_EQ(ToHex(request), ToHex(Hex("2D 01 0000 A27B 00000000 00000000 0003"
                                        "01 04 12345678 00 02 0001 00 04 70737973")));
    EXPECT_EQ(DlpReadFeature(s.sd, palm::kCreatorSystem, 1, value), -6);
    EXPECT_EQ(DlpReadFeature(s.sd, palm::kCreatorSystem, 1, value), -13);
    EXPECT_EQ(DlpReadFeature(s.sd, palm::kCreatorSystem, 1, value), -1);  // under 6 bytes
}

}  // namespace
