// The packet receiver, the SLP sender, the DLP wrapper and the socket calls,
// without a line.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "fixture.h"
#include "peer.h"
#include "plink/dlp.h"
#include "plink/protocol.h"
#include "plink/socket.h"

using peer::Bytes;
using namespace plink;

namespace {

// A socket with a device but no line: bytes go in through ReceiverFeed.
struct Receiver {
    // Begins as a stream socket, but the fed bytes can turn `s.type` into kTypeNet, so each test
    // or case that needs a fresh start builds its own Receiver.
    LinkSocket s;
    Receiver() {
        s.type = kTypeStream;
        s.device = std::make_shared<LinkDevice>();
    }
    // Gives the number of bytes taken, which includes skipped garbage and dropped packets, or -1
    // with errno set when the handheld aborts.
    long Feed(const Bytes& b) { return ReceiverFeed(&s, b.data(), b.size()); }
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The body is 7 bytes: a PADP header of 4 and the data 7, 8, 9. The type 2 and the id 0x11 are
// what the receiver tests look for in the queued packet.
const peer::Slp kGood{3, 3, 2, 0x11, peer::Padp(1, 0xC0, 3, {7, 8, 9})};

}  // namespace

TEST(Receiver, TakesWellFormedPackets) {
    struct Case {
        const char* name;
        Bytes input;
        std::size_t queued;
        std::uint64_t errors;
    };
    // The two flags of peer::Frame damage the header checksum and the CRC in turn. Each damaged
    // packet adds one to receiveErrors, whereas garbage and loop-back packets leave the count at
    // 0. The good packet that follows shows that the receiver finds the sync bytes again.
    const Case cases[] = {
        {"one packet", peer::Frame(kGood), 1, 0},
        {"garbage before the sync bytes is skipped without errors",
         Concat({Bytes{0x00, 0x13, 0x42, 0xFF, 0xED}, peer::Frame(kGood)}), 1, 0},
        {"bad header checksum drops the packet, the next one arrives",
         Concat({peer::Frame(kGood, true), peer::Frame(kGood)}), 1, 1},
        {"bad CRC drops the packet, the next one arrives",
         Concat({peer::Frame(kGood, false, true), peer::Frame(kGood)}), 1, 1},
        {"a loop-back packet is never queued",
         Concat({peer::Frame({3, 3, 3, 1, {1, 2, 3, 4}}), peer::Frame(kGood)}), 1, 0},
        {"two packets back to back", Concat({peer::Frame(kGood), peer::Frame(kGood)}), 2, 0},
        {"an empty body", peer::Frame({3, 3, 2, 5, {}}), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver r;
        ASSERT_EQ(r.Feed(c.input), static_cast<long>(c.input.size()));
        EXPECT_EQ(r.s.inputQueue.size(), c.queued);
        EXPECT_EQ(r.s.receiveErrors.load(), c.errors);
        EXPECT_EQ(r.s.type, kTypeStream);
        // The last packet is checked because in the damage cases it is the one that must have
        // survived.
        if (!r.s.inputQueue.empty()) {
            const LinkPacket& p = *r.s.inputQueue.back();
            EXPECT_EQ(p.type, 2);
            EXPECT_EQ(p.destination, 3);
        }
    }
}

TEST(Receiver, KeepsHeaderFieldsAndBody) {
    Receiver r;
    r.Feed(peer::Frame(kGood));
    ASSERT_EQ(r.s.inputQueue.size(), 1u);
    const LinkPacket& p = *r.s.inputQueue.front();
    EXPECT_EQ(p.transactionId, 0x11);
    // The stored length covers the whole frame: 10 header bytes, 7 body bytes and 2 CRC bytes make
    // 19. The body therefore starts at data + 10.
    EXPECT_EQ(p.length, 12 + 7);
    EXPECT_EQ(0, std::memcmp(p.data + 10, kGood.body.data(), kGood.body.size()));
    EXPECT_EQ(r.s.packetsReceived.load(), 1u);
}

TEST(Receiver, LargestBodyFitsThePacketBuffer) {
    Receiver r;
    // 65535 is the most a 16-bit size field can state. With header and CRC the packet is 65547
    // bytes, so neither its length nor its buffer may stop at 16 bits.
    peer::Slp big{3, 3, 2, 1, Bytes(65535, 0x5A)};
    r.Feed(peer::Frame(big));
    ASSERT_EQ(r.s.inputQueue.size(), 1u);
    EXPECT_EQ(r.s.inputQueue.front()->length, 65535 + 12);
}

TEST(Receiver, NetworkFramingSwitchesTheSocket) {
    Receiver r;
    // The first packet of a network-framed handheld starts 01 FF 00.
    Bytes first = peer::NetFrame(1, 0xFF, Bytes(22, 0x90));
    r.Feed(first);
    // The switch outlasts the dropped packet: what follows is read with the network framing
    // without a new detection.
    EXPECT_EQ(r.s.type, kTypeNet);
    EXPECT_TRUE(r.s.inputQueue.empty()) << "the detecting packet is dropped";

    // Only the low 16 bits of the length count: 0x00010010 reads as 16.
    Bytes next = {1, 7, 0x00, 0x01, 0x00, 0x10};
    next.insert(next.end(), 16, 0x42);
    // A control packet with id 0xFF is skipped.
    Bytes control = peer::NetFrame(2, 0xFF, {});
    r.Feed(Concat({control, next}));
    ASSERT_EQ(r.s.inputQueue.size(), 1u);
    // Here the length is the body alone, without the 6-byte network header, unlike the stream
    // framing, which counts header and CRC. data[15] is thus the last body byte.
    EXPECT_EQ(r.s.inputQueue.front()->length, 16);
    EXPECT_EQ(r.s.inputQueue.front()->transactionId, 7);
    EXPECT_EQ(r.s.inputQueue.front()->data[15], 0x42);
}

TEST(Receiver, NetworkAbortFlagsTheHandheldError) {
    Receiver r;
    // Set by hand, since the detecting packet would otherwise have to come first. The leading byte
    // 0x28 marks the abort.
    r.s.type = kTypeNet;
    Bytes abort = peer::NetFrame(0x28, 1, {});
    errno = 0;
    EXPECT_EQ(r.Feed(abort), -1);
    EXPECT_EQ(errno, kErrHandheldFlagged);
    EXPECT_TRUE(r.s.inputQueue.empty());
}

TEST(Receiver, SyncByteClearsNetworkDetection) {
    Receiver r;
    r.Feed(peer::Frame(kGood));
    // One good sync packet settles the framing. Without this, stray bytes that look like 01 FF 00
    // later in a session would switch a serial socket to network framing.
    EXPECT_EQ(r.s.detectNetwork, 0);
    // Now 01 FF 00 is plain garbage, not a network packet.
    r.Feed(Concat({Bytes{0x01, 0xFF, 0x00, 0x00, 0x00, 0x04, 1, 2, 3, 4}, peer::Frame(kGood)}));
    EXPECT_EQ(r.s.type, kTypeStream);
    // Both good frames arrive; the ten bytes between them are skipped like other garbage.
    EXPECT_EQ(r.s.inputQueue.size(), 2u);
}

TEST(SlpQueue, BuildsTheFrameByteForByte) {
    LinkSocket s;
    s.type = kTypeStream;
    PacketPtr p = NewPacket();
    p->destination = 3;
    p->source = 3;
    p->type = 2;
    p->transactionId = 0x42;
    const std::uint8_t body[] = {1, 0xC0, 0, 2, 0xAA, 0xBB};
    // The caller leaves the first 10 bytes free for the header and places the body behind them.
    std::memcpy(p->data + 10, body, sizeof body);
    // The size passed is the body's alone; SlpQueue adds header and CRC, so 6 bytes become a frame
    // of 18. The packet is moved into the queue, so `p` must not be used afterwards.
    SlpQueue(&s, std::move(p), sizeof body);
    ASSERT_EQ(s.outputQueue.size(), 1u);
    const LinkPacket& q = *s.outputQueue.front();
    Bytes got(q.data, q.data + q.length);
    Bytes want = peer::Frame({3, 3, 2, 0x42, Bytes(body, body + sizeof body)});
    EXPECT_EQ(got, want);
    EXPECT_EQ(s.packetsSent.load(), 1u);
}

TEST(TransactionIds, RunFromOneToFE) {
    EXPECT_EQ(NextTransactionId(0xFE), 1);
    EXPECT_EQ(NextTransactionId(0xFF), 1);
    // Zero does not step to 1 but jumps to 0x10. From 0xFE the count wraps to 1, so stepping never
    // yields 0xFF, the value a new socket holds before its first id.
    EXPECT_EQ(NextTransactionId(0), 0x10);
    EXPECT_EQ(NextTransactionId(0x41), 0x42);
}

TEST(DlpRequest, ArgumentForms) {
    struct Case {
        int form;
        std::size_t length;
        Bytes header;  // bytes 0..(2+argument header)
    };
    // A short argument has one length byte, so 255 fits and 256 moves to the medium form by
    // itself: id 0x20 gains the bit 0x80, then come a filler byte and two length bytes. The long
    // form sets 0x40 instead and has four length bytes: 70000 is 00 01 11 70, high byte first.
    const Case cases[] = {
        {kDlpFormShort, 255, {0x1A, 1, 0x20, 0xFF}},
        {kDlpFormShort, 256, {0x1A, 1, 0xA0, 0x00, 0x01, 0x00}},
        {kDlpFormMedium, 3, {0x1A, 1, 0xA0, 0x00, 0x00, 0x03}},
        {kDlpFormLong, 3, {0x1A, 1, 0x60, 0x00, 0x00, 0x00, 0x00, 0x03}},
        {kDlpFormLong, 70000, {0x1A, 1, 0x60, 0x00, 0x00, 0x01, 0x11, 0x70}},
    };
    Bytes out(kDlpBufferSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes data(c.length, 0x33);
        long n = DlpBuildRequest(out.data(), out.size(), 0x1A, 0x20, data.data(), data.size(), c.form);
        // The result counts the two command bytes, the argument header and the data; the last byte
        // checked below proves that the data reached its end.
        ASSERT_EQ(n, static_cast<long>(c.header.size() + c.length));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(c.header.size())), c.header);
        EXPECT_EQ(out[static_cast<std::size_t>(n - 1)], 0x33);
    }
    // No data, id 0 or length 0: two bytes.
    std::uint8_t x = 1;
    EXPECT_EQ(DlpBuildRequest(out.data(), out.size(), 0x2E, 0, nullptr, 0, 0), 2);
    EXPECT_EQ(DlpBuildRequest(out.data(), out.size(), 0x2E, 0x20, &x, 0, 0), 2);
    // The second byte is the argument count, so a request without an argument states 0.
    EXPECT_EQ(out[1], 0);
    // A medium argument above 65535 bytes cannot state its length: refused.
    Bytes big(65536);
    EXPECT_EQ(DlpBuildRequest(out.data(), out.size(), 0x1A, 0x20, big.data(), big.size(), kDlpFormMedium),
              palm::kDlpRequestTooLarge);
    Bytes huge(kDlpBufferSize);
    // Data as large as the whole buffer leaves no room for the command and argument header, so
    // even the long form refuses it.
    EXPECT_EQ(DlpBuildRequest(out.data(), out.size(), 0x1A, 0x20, huge.data(), huge.size(), kDlpFormLong),
              palm::kDlpRequestTooLarge);
}

TEST(DlpAnswer, Decoding) {
    std::uint8_t buf[64];
    // error 7: -7, errno -5
    Bytes e = peer::DlpAnswer(0x17, 7);
    errno = 0;
    // An answer carries its command with the bit 0x80 set, so 0x17 is answered by 0x97. The
    // handheld's error comes back negated, while errno only says that it was the handheld that
    // refused.
    EXPECT_EQ(DlpDecodeAnswer(e.data(), e.size(), 0x17, buf, sizeof buf), -7);
    EXPECT_EQ(errno, kErrDlpAnswer);
    // another command's answer
    Bytes w = peer::DlpAnswer(0x18, 0, {1});
    EXPECT_EQ(DlpDecodeAnswer(w.data(), w.size(), 0x17, buf, sizeof buf), -1);
    EXPECT_EQ(errno, kErrWrongAnswer);
    // volume information answers are taken with any first byte
    Bytes v = {0x00, 1, 0, 0, 0x20, 2, 9, 9};
    EXPECT_EQ(DlpDecodeAnswer(v.data(), v.size(), 0x56, buf, sizeof buf), 2);
    // short 10 bytes + short 0x21 of 4 bytes = 14
    Bytes two = {0x97, 2, 0, 0, 0x20, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x21, 4, 10, 11, 12, 13};
    // The data of both arguments is copied back to back without the argument headers: 10 + 4 = 14,
    // so the last byte, 13, lands at index 13.
    EXPECT_EQ(DlpDecodeAnswer(two.data(), two.size(), 0x17, buf, sizeof buf), 14);
    EXPECT_EQ(buf[13], 13);
    // medium and long first arguments
    Bytes med = {0x97, 1, 0, 0, 0xA0, 0, 0, 3, 1, 2, 3};
    EXPECT_EQ(DlpDecodeAnswer(med.data(), med.size(), 0x17, buf, sizeof buf), 3);
    Bytes lng = {0x97, 1, 0, 0, 0xC0, 0, 0, 0, 0, 2, 5, 6};
    // The top two bits of the argument id choose the header: 10 in 0xA0 means two length bytes, 11
    // in 0xC0 means four, both after a filler byte.
    EXPECT_EQ(DlpDecodeAnswer(lng.data(), lng.size(), 0x17, buf, sizeof buf), 2);
    // answerMax limits the copy
    EXPECT_EQ(DlpDecodeAnswer(two.data(), two.size(), 0x17, buf, 4), 4);
    // no argument, or no answer buffer: 0
    Bytes none = peer::DlpAnswer(0x17, 0);
    EXPECT_EQ(DlpDecodeAnswer(none.data(), none.size(), 0x17, buf, sizeof buf), 0);
    EXPECT_EQ(DlpDecodeAnswer(med.data(), med.size(), 0x17, nullptr, 0), 0);
}

TEST(DlpAnswer, TruncatedAnswersNeverReadPastTheEnd) {
    std::uint8_t buf[64];
    // The cuts fall in turn in the answer header, before an argument, inside each kind of argument
    // header and inside the data. In the last case the length 0xFFFFFFFF added to an offset would
    // wrap in 32 bits and look small, so it has to be measured against the bytes that are left.
    const Bytes cases[] = {
        {0x97},                                               // shorter than the answer header
        {0x97, 1, 0, 0},                                      // argument count 1, no argument
        {0x97, 1, 0, 0, 0x20},                                // short header cut
        {0x97, 1, 0, 0, 0x20, 10, 1, 2},                      // data shorter than its length
        {0x97, 1, 0, 0, 0xA0, 0, 0xFF},                       // medium header cut
        {0x97, 1, 0, 0, 0xC0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1},  // long length far past the end
    };
    for (const Bytes& c : cases) {
        // A copy of exactly the bytes, so a read past the end is caught by ASan.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.size()]);
        std::memcpy(exact.get(), c.data(), c.size());
        EXPECT_EQ(DlpDecodeAnswer(exact.get(), c.size(), 0x17, buf, sizeof buf), palm::kDlpShortAnswer);
    }
}

TEST(SocketCalls, CreateBindAndErrors) {
    linktest::FastTimeouts fast;
    int s = pi_socket(81, 16, 0);
    ASSERT_GE(s, 0);
    // Protocol 0 resolves to kProtoPadp for this socket type. The starting id 0xFF is one that
    // NextTransactionId turns into 1.
    EXPECT_EQ(link_find(s)->protocol, kProtoPadp);
    EXPECT_EQ(link_find(s)->transactionId, 0xFF);
    errno = 0;
    EXPECT_EQ(pi_socket(81, 32, 82), -1);
    EXPECT_EQ(errno, kErrInvalid);
    EXPECT_EQ(pi_socket(81, 48, 0) >= 0, true);

    // An unbound socket has no operations except close.
    errno = 0;
    EXPECT_EQ(pi_listen(s, 1), -1);
    EXPECT_EQ(errno, kErrNoOperation);
    EXPECT_EQ(link_send(s, "x", 1, 0), -1);
    EXPECT_EQ(errno, kErrNoOperation);

    LinkAddress a;
    int n = MakeLinkAddress(a, ".x");
    EXPECT_EQ(pi_bind(s, &a, n), -1);
    a.family = kDomainInet;
    n = MakeLinkAddress(a, "/dev/null");
    // Set after MakeLinkAddress, so nothing that call writes into the address can replace the
    // family.
    a.family = kDomainInet;
    EXPECT_EQ(pi_bind(s, &a, n), -1);

    struct Refused {
        const char* name;
        const char* mentions;
    };
    // The same socket goes through all the names, so a refused bind must leave it fit for another
    // try. 99999 is above the highest TCP port, 65535. /dev/null exists and so gets past the
    // "cannot be found" answer, but it is no terminal.
    const Refused refused[] = {
        {"IRDA", "IrCOMM"},
        {"irda", "IrCOMM"},
        {"NET:99999", "Unknown port"},
        {"LPT1", "Unknown port"},
        {"/nonexistent-folder/ttyX", "cannot be found"},
        {"/dev/null", "not a serial device"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        n = MakeLinkAddress(a, r.name);
        errno = 0;
        EXPECT_EQ(pi_bind(s, &a, n), -1);
        EXPECT_EQ(errno, kErrPortOpen);
        EXPECT_NE(LinkLastErrorText().find(r.mentions), std::string::npos) << LinkLastErrorText();
    }

    errno = 0;
    EXPECT_EQ(link_version(12345), -1);
    EXPECT_EQ(errno, kErrNoSocket);
    EXPECT_EQ(link_close(12345), -1);
    EXPECT_EQ(link_find(12345), nullptr);
    // Closing works on a socket that was never successfully bound, and the descriptor is unknown
    // from then on.
    EXPECT_EQ(link_close(s), 0);
    EXPECT_EQ(link_find(s), nullptr);
}

TEST(SocketCalls, DescriptorsAreUnique) {
    int a = pi_socket(81, 16, 0);
    int b = pi_socket(81, 16, 0);
    EXPECT_NE(a, b);
    link_close(a);
    int c = pi_socket(81, 16, 0);
    EXPECT_NE(c, b);
    // A closed descriptor is not handed out again by the next pi_socket, so a stale copy of `a`
    // does not reach the new socket.
    EXPECT_NE(c, a);
    link_close(b);
    link_close(c);
}
