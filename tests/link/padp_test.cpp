// PADP and the DLP exchange over a socket pair, against a scripted handheld.
// The desktop side runs in a background task; the test thread plays the
// handheld and checks every packet it gets.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "fixture.h"
#include "peer.h"
#include "plink/dlp.h"
#include "plink/link_testing.h"
#include "plink/protocol.h"

using peer::Bytes;
using namespace plink;

namespace {

// Carries errno next to the return value because errno is per thread: the test thread cannot read
// the one the background task was left with.
struct Result {
    int value;
    int error;
};

// std::launch::async starts a thread at once, so the call runs while the test thread plays the
// other end. A deferred task would start only at get(), after the reads it has to feed. When a
// failed ASSERT leaves a test early, the future's destructor waits for the task, so f must end by
// itself, for instance by its time-outs.
template <typename F>
std::future<Result> Desktop(F f) {
    return std::async(std::launch::async, [f] {
        // Cleared in the task's own thread, so an error code in the Result was set during this
        // call and is no leftover.
        errno = 0;
        int v = f();
        return Result{v, errno};
    });
}

// Byte i is i * 7 + 1 modulo 256, so Pattern(3) is 1, 8, 15. As 7 is odd, values repeat only after
// 256 bytes, and data shifted by less than that no longer match.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// Each test gets a fresh fixture and so its own socket pair. Member order matters: hh is built
// from pair.peerFd, so pair must be declared before it.
class Padp : public ::testing::Test {
  protected:
    linktest::FastTimeouts fast;
    linktest::PairedSocket pair;
    peer::Peer hh{pair.peerFd};
    void SetUp() override { pair.Connect(0x10); }
};

}  // namespace

TEST_F(Padp, SendFragmentsLikeTheFormatSays) {
    struct Case {
        std::size_t length;
        std::vector<std::size_t> sizes;
        std::vector<std::uint8_t> flags;
        std::vector<std::uint16_t> sizeFields;
    };
    // The three rows: 2500 bytes split into 1024 + 1024 + 452; exactly 1024 fit one fragment with
    // no empty one after it; an empty message still sends one fragment. Flag 0x80 marks the first
    // fragment and 0x40 the last, so a single one has 0xC0. The size field holds the whole length
    // in the first fragment and the offset in later ones, hence 2500, 1024, 2048.
    const Case cases[] = {
        {2500, {1024, 1024, 452}, {0x80, 0x00, 0x40}, {2500, 1024, 2048}},
        {1024, {1024}, {0xC0}, {1024}},
        {0, {0}, {0xC0}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes msg = Pattern(c.length);
        int sd = pair.sd;
        // The task gets its own copies of sd and msg and depends on none of this loop's locals.
        auto done = Desktop([sd, msg] { return link_send(sd, msg.data(), msg.size(), 0); });
        Bytes got;
        std::uint8_t id = 0;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            auto p = hh.ReadSlp();
            ASSERT_TRUE(p);
            EXPECT_EQ(p->dest, 3);
            EXPECT_EQ(p->src, 3);
            EXPECT_EQ(p->type, 2);
            EXPECT_EQ(p->ptype(), 1);
            EXPECT_EQ(p->pdata().size(), c.sizes[i]);
            EXPECT_EQ(p->pflags(), c.flags[i]);
            EXPECT_EQ(p->psize(), c.sizeFields[i]);
            if (i == 0) id = p->id;
            EXPECT_EQ(p->id, id) << "every fragment carries the message's id";
            Bytes d = p->pdata();
            got.insert(got.end(), d.begin(), d.end());
            // The desktop holds the next fragment back until this one is acknowledged; left out,
            // the next read would see the same fragment again.
            hh.Ack(*p);
        }
        Result r = done.get();
        // The result counts message bytes only, without the 4 header bytes of each fragment.
        EXPECT_EQ(r.value, static_cast<int>(c.length));
        EXPECT_EQ(got, msg);
    }
}

// Starting from 0xFD the first message already carries 0xFE, so the id moves on before it is used.
// After 0xFE comes 0x01: both 0xFF and 0 are passed over.
TEST_F(Padp, EachMessageGetsTheNextTransactionId) {
    LinkTestSetTransactionId(pair.sd, 0xFD);
    std::vector<std::uint8_t> ids;
    for (int i = 0; i < 3; ++i) {
        int sd = pair.sd;
        auto done = Desktop([sd] { return link_send(sd, "ab", 2, 0); });
        auto p = hh.ReadSlp();
        ASSERT_TRUE(p);
        ids.push_back(p->id);
        hh.Ack(*p);
        EXPECT_EQ(done.get().value, 2);
    }
    EXPECT_EQ(ids, (std::vector<std::uint8_t>{0xFE, 0x01, 0x02}));
}

// One missing acknowledgement costs a resend and nothing else. The copy must equal the first in id
// and in the whole body, header included, since the receiver recognises a repeat by them; the send
// then still reports its 5 bytes.
TEST_F(Padp, LostAcknowledgementMakesTheDesktopResend) {
    int sd = pair.sd;
    auto done = Desktop([sd] { return link_send(sd, "hello", 5, 0); });
    auto first = hh.ReadSlp();
    ASSERT_TRUE(first);
    // No acknowledgement: the same fragment comes again.
    auto again = hh.ReadSlp(2000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(again->body, first->body);
    hh.Ack(*again);
    EXPECT_EQ(done.get().value, 5);
    EXPECT_FALSE(LinkIsBroken(pair.sd));
}

TEST_F(Padp, SilentHandheldBreaksTheSocket) {
    int sd = pair.sd;
    auto start = std::chrono::steady_clock::now();
    // get() comes first here, so the send runs to its failure with nobody reading. The copies it
    // wrote wait in the socket buffer and are counted afterwards.
    Result r = Desktop([sd] { return link_send(sd, "x", 1, 0); }).get();
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(r.error, kErrTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Three attempts were made (the test's attempt count).
    int copies = 0;
    while (hh.ReadSlp(50)) ++copies;
    // The counting loop ends when 50 ms pass without a packet, which is enough because the sender
    // has already finished.
    EXPECT_EQ(copies, 3);
    // Every later call fails at once.
    start = std::chrono::steady_clock::now();
    // Cleared once for the three calls below, so the code checked after them was set again by one
    // of them and is not left from the failed send.
    errno = 0;
    std::uint8_t buf[8];
    EXPECT_EQ(link_send(sd, "x", 1, 0), -1);
    EXPECT_EQ(link_recv(sd, buf, sizeof buf, 0), -1);
    EXPECT_EQ(DlpExchange(sd, 0x12, 0, nullptr, 0, buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, kErrTimeout);
    // The bound covers all three calls together, so none of them may wait for the line.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// The handheld answers with an acknowledgement (type 2) whose flags have 0x20 added to 0xC0. The
// send must fail at once with its own error code, and the socket stays usable, unlike after a
// time-out.
TEST_F(Padp, ErrorFlagEndsTheSendButKeepsTheSocket) {
    int sd = pair.sd;
    auto done = Desktop([sd] { return link_send(sd, "x", 1, 0); });
    auto p = hh.ReadSlp();
    ASSERT_TRUE(p);
    hh.SendSlp({3, 3, 2, p->id, peer::Padp(2, 0x20 | 0xC0, 1)});
    Result r = done.get();
    EXPECT_EQ(r.value, -1);
    EXPECT_EQ(r.error, kErrHandheldFlagged);
    EXPECT_FALSE(LinkIsBroken(pair.sd));
}

// 2100 bytes arrive as 1024 + 1024 + 52, with the first two fragments sent twice. Each copy must
// be acknowledged, or the handheld would go on repeating it, but its bytes may enter the buffer
// only once.
TEST_F(Padp, ReceiveAcknowledgesEveryFragmentAndDropsRepeats) {
    Bytes msg = Pattern(2100);
    // Read before the task starts, while no other thread uses the socket. The handheld's fragments
    // must carry this id to belong to the receive.
    std::uint8_t id = pair.socket()->transactionId;
    int sd = pair.sd;
    auto done = Desktop([sd] {
        static std::uint8_t buf[4096];
        int n = link_recv(sd, buf, sizeof buf, 0);
        // Samples one byte of the second fragment and the very last one: 1500 * 7 + 1 gives 5 and
        // 2099 * 7 + 1 gives 102 modulo 256. The -2 for wrong data differs from the -1 of a failed
        // receive.
        return n == 2100 && buf[2099] == static_cast<std::uint8_t>(2099 * 7 + 1) &&
                       buf[1500] == static_cast<std::uint8_t>(1500 * 7 + 1)
                   ? n
                   : -2;
    });
    auto frag = [&](std::size_t off, std::size_t n, std::uint8_t flags, std::uint16_t size) {
        return peer::Slp{3, 3, 2, id,
                         peer::Padp(1, flags, size,
                                    Bytes(msg.begin() + static_cast<long>(off),
                                          msg.begin() + static_cast<long>(off + n)))};
    };
    int acks = 0;
    // ASSERT_TRUE inside a lambda leaves only the lambda, and the test goes on. A missing
    // acknowledgement is therefore also seen in the final count, because acks is raised last.
    auto expectAck = [&](std::uint16_t size) {
        auto a = hh.ReadSlp();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->ptype(), 2);
        EXPECT_EQ(a->id, id);
        // An acknowledgement repeats the size field of its fragment: the total 2100 for the first,
        // then the offsets 1024 and 2048.
        EXPECT_EQ(a->psize(), size);
        ++acks;
    };
    hh.SendSlp(frag(0, 1024, 0x80, 2100));
    expectAck(2100);
    // The first fragment again (as if our acknowledgement got lost).
    hh.SendSlp(frag(0, 1024, 0x80, 2100));
    expectAck(2100);
    hh.SendSlp(frag(1024, 1024, 0x00, 1024));
    expectAck(1024);
    hh.SendSlp(frag(1024, 1024, 0x00, 1024));  // the second fragment twice
    expectAck(1024);
    // A tickle and a packet of another kind in between change nothing.
    hh.SendSlp({3, 3, 2, 0, peer::Padp(4, 0, 0)});
    hh.SendSlp({3, 3, 3, 0, {1, 2, 3, 4}});
    // Neither of the two packets before may draw a reply: the next one read has to be the
    // acknowledgement with size 2048.
    hh.SendSlp(frag(2048, 52, 0x40, 2048));
    expectAck(2048);
    EXPECT_EQ(done.get().value, 2100);
    // Three fragments and two repeats make five acknowledgements.
    EXPECT_EQ(acks, 5);
}

// A message of 10 bytes meets a buffer of 4. The result is the number of bytes copied, 4, and not
// the length of the message.
TEST_F(Padp, ReceiveLimitsTheCopyToTheBuffer) {
    std::uint8_t id = pair.socket()->transactionId;
    int sd = pair.sd;
    auto done = Desktop([sd] {
        std::uint8_t buf[4];
        return link_recv(sd, buf, sizeof buf, 0);
    });
    hh.SendSlp({3, 3, 2, id, peer::Padp(1, 0xC0, 10, Pattern(10))});
    EXPECT_EQ(done.get().value, 4);
}

TEST_F(Padp, TicklesKeepAReceiveWaiting) {
    // The test's receive limit is 800 ms; tickles every 150 ms keep it alive
    // for twice that.
    std::uint8_t id = pair.socket()->transactionId;
    int sd = pair.sd;
    auto done = Desktop([sd] {
        std::uint8_t buf[16];
        return link_recv(sd, buf, sizeof buf, 0);
    });
    auto start = std::chrono::steady_clock::now();
    // The line is never silent for much longer than 150 ms, but the message comes only after 1600
    // ms. If a tickle did not restart the wait, the receive would give up at about 800 ms.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1600)) {
        hh.SendSlp({3, 3, 2, 0, peer::Padp(4, 0, 0)});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    hh.SendSlp({3, 3, 2, id, peer::Padp(1, 0xC0, 3, {1, 2, 3})});
    EXPECT_EQ(done.get().value, 3);
}

// Nothing has to be played on the other side, so the receive runs on the test thread and errno can
// be read directly.
TEST_F(Padp, ReceiveTimesOutAndBreaks) {
    std::uint8_t buf[16];
    auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(link_recv(pair.sd, buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, kErrTimeout);
    EXPECT_TRUE(LinkIsBroken(pair.sd));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(Padp, PeerClosingMidMessageEndsInATimeOut) {
    std::uint8_t id = pair.socket()->transactionId;
    int sd = pair.sd;
    auto done = Desktop([sd] {
        std::uint8_t buf[4096];
        return link_recv(sd, buf, sizeof buf, 0);
    });
    Bytes msg = Pattern(2000);
    hh.SendSlp({3, 3, 2, id, peer::Padp(1, 0x80, 2000, Bytes(msg.begin(), msg.begin() + 1024))});
    // Waiting for this acknowledgement makes sure the first fragment was taken before the line is
    // cut.
    ASSERT_TRUE(hh.ReadSlp());
    // Half of the next fragment, then the line goes away.
    Bytes half = peer::Frame({3, 3, 2, id, peer::Padp(1, 0x40, 1024, Bytes(msg.begin() + 1024, msg.end()))});
    // The whole frame has 10 + 4 + 976 + 2 = 992 bytes, so 496 are sent. The header announces a
    // body of 980 bytes, of which only 486 arrive.
    half.resize(half.size() / 2);
    hh.Write(half);
    ::shutdown(pair.peerFd, SHUT_RDWR);
    Result r = done.get();
    EXPECT_EQ(r.value, -1);
    // A closed line is reported with the same code as a silent one, so callers have one case to
    // handle.
    EXPECT_EQ(r.error, kErrTimeout);
}

TEST_F(Padp, AnswerBeforeTheAcknowledgementIsKept) {
    // The handheld's answer arrives while the desktop still waits for the
    // acknowledgement of its request (that acknowledgement was lost).
    int sd = pair.sd;
    auto done = Desktop([sd] {
        std::uint8_t buf[32];
        return DlpExchange(sd, 0x12, 0, nullptr, 0, buf, sizeof buf, kDlpFormShort);
    });
    std::uint8_t id = 0;
    // ReadSlp and not ReadMessage, because ReadMessage would acknowledge the request.
    auto req = hh.ReadSlp();
    ASSERT_TRUE(req);
    id = req->id;
    Bytes answer = peer::DlpAnswer(0x12, 0, {1, 2, 3, 4, 5});
    // The answer has 4 header bytes, 2 for the short argument's header and 5 of data, so the size
    // field is 11. It goes out under the request's id.
    hh.SendSlp({3, 3, 2, id, peer::Padp(1, 0xC0, static_cast<std::uint16_t>(answer.size()), answer)});
    auto ack = hh.ReadSlp();
    ASSERT_TRUE(ack);
    // The desktop must acknowledge the answer here and not send its request again.
    EXPECT_EQ(ack->ptype(), 2);
    EXPECT_EQ(done.get().value, 5);
}

TEST_F(Padp, DlpExchangeInAllThreeForms) {
    struct Case {
        int form;
        std::size_t length;
        std::uint8_t firstByte;
        std::size_t header;
    };
    // The first byte is the argument id 0x20, with 0x80 added for the medium form and 0x40 for the
    // long one. The second row asks for the short form, but 300 does not fit its one length byte,
    // so the medium header is used. The long request has 2 + 6 + 2000 = 2008 bytes and needs two
    // fragments.
    const Case cases[] = {{kDlpFormShort, 10, 0x20, 2},
                          {kDlpFormShort, 300, 0xA0, 4},
                          {kDlpFormMedium, 10, 0xA0, 4},
                          {kDlpFormLong, 2000, 0x60, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        Bytes data = Pattern(c.length);
        int sd = pair.sd;
        auto done = Desktop([sd, data, c] {
            std::uint8_t buf[600];
            return DlpExchange(sd, 0x1B, 0x20, data.data(), data.size(), buf, sizeof buf, c.form);
        });
        std::uint8_t id = 0;
        auto req = hh.ReadMessage(&id);
        ASSERT_TRUE(req);
        ASSERT_EQ(req->size(), 2 + c.header + c.length);
        EXPECT_EQ((*req)[0], 0x1B);
        EXPECT_EQ((*req)[1], 1);
        EXPECT_EQ((*req)[2], c.firstByte);
        EXPECT_EQ(Bytes(req->begin() + 2 + static_cast<long>(c.header), req->end()), data);
        // Answer with a medium argument of 500 bytes.
        ASSERT_TRUE(hh.SendMessage(id, peer::DlpAnswer(0x1B, 0, Pattern(500))));
        // The answer has 508 bytes; the result counts the argument's data without the 4 + 4 bytes
        // of headers.
        EXPECT_EQ(done.get().value, 500);
    }
}

TEST_F(Padp, DlpErrorsAndWrongAnswers) {
    struct Case {
        Bytes answer;
        int result;
        int error;
    };
    // An error 7 in the answer comes back as -7. An answer to command 0x13 is refused for a
    // request 0x12 although its error field is 0. Both rows use the same socket, so the first
    // failure must leave it working.
    const Case cases[] = {
        {peer::DlpAnswer(0x12, 7), -7, kErrDlpAnswer},
        {peer::DlpAnswer(0x13, 0, {1}), -1, kErrWrongAnswer},
    };
    for (const Case& c : cases) {
        int sd = pair.sd;
        auto done = Desktop([sd] {
            std::uint8_t buf[32];
            return DlpExchange(sd, 0x12, 0, nullptr, 0, buf, sizeof buf, kDlpFormShort);
        });
        std::uint8_t id = 0;
        auto req = hh.ReadMessage(&id);
        ASSERT_TRUE(req);
        EXPECT_EQ(*req, (Bytes{0x12, 0}));
        ASSERT_TRUE(hh.SendMessage(id, c.answer));
        Result r = done.get();
        EXPECT_EQ(r.value, c.result);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST_F(Padp, TickleAndCloseSendWhatTheyShould) {
    // A tickle is not acknowledged, so the call can run on the test thread before anything is
    // read.
    EXPECT_EQ(link_tickle(pair.sd), 0);
    auto t = hh.ReadSlp();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ptype(), 4);
    EXPECT_TRUE(t->pdata().empty());

    // Close of a connected socket sends DlpEndConnection once.
    int sd = pair.sd;
    // The close waits for the answer to its request, so it needs the background task.
    auto done = Desktop([sd] { return link_close(sd); });
    std::uint8_t id = 0;
    auto req = hh.ReadMessage(&id);
    ASSERT_TRUE(req);
    // Command 0x2F with one argument in the medium form: 0xA0, a zero, the length 2 in two bytes,
    // then two zero bytes of data.
    EXPECT_EQ(*req, (Bytes{0x2F, 1, 0xA0, 0, 0, 2, 0, 0}));
    ASSERT_TRUE(hh.SendMessage(id, peer::DlpAnswer(0x2F, 0)));
    EXPECT_EQ(done.get().value, 0);
    EXPECT_EQ(link_find(sd), nullptr);
    EXPECT_FALSE(hh.ReadSlp(100)) << "nothing more after the close";
}

TEST_F(Padp, CloseOfAnEndedConnectionSendsNothing) {
    LinkMarkEnded(pair.sd);
    // With the connection marked as ended there is no exchange to answer, so the close can run on
    // the test thread.
    EXPECT_EQ(link_close(pair.sd), 0);
    EXPECT_FALSE(hh.ReadSlp(100));
}

// Two refusals: a socket that is not connected, then a connected one of raw type, which has its
// own error code.
TEST_F(Padp, TickleNeedsAConnectedIdleSocket) {
    LinkTestDisconnect(pair.sd);
    EXPECT_EQ(link_tickle(pair.sd), -1);
    pair.Connect();
    pair.socket()->type = kTypeRaw;
    errno = 0;
    EXPECT_EQ(link_tickle(pair.sd), -1);
    EXPECT_EQ(errno, kErrNoTickle);
    // Set back so that the fixture's teardown finds a stream socket again.
    pair.socket()->type = kTypeStream;
}

// Card reads: the handheld sends the file's bytes as messages of their own
// under the answer's transaction id. When our acknowledgement of the answer
// (or of its last fragment) is lost, the handheld sends that fragment again,
// and it must not be taken as the data that follow.
TEST_F(Padp, RepeatOfTheMessageTakenIsAcknowledgedAndDropped) {
    struct Case {
        const char* what;
        std::size_t answerLength;  // 1 fragment up to 1024, more above
        std::size_t dataLength;
    };
    // In the last row the repeat and the data have the same id, flags 0xC0 and size 10. Their
    // headers are equal, so only the bytes after them tell one from the other.
    const Case cases[] = {
        {"short answer, data after it", 10, 3000},
        {"long answer, its last fragment again", 2100, 500},
        {"answer and data of the same length", 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint8_t id = pair.socket()->transactionId;
        Bytes answer = Pattern(c.answerLength);
        Bytes data(c.dataLength, 0xA5);
        int sd = pair.sd;
        // Each negative result names the step that failed: -2 the answer's length, -3 the data's
        // length, -4 a byte that is not 0xA5 and so did not come from the data.
        auto done = Desktop([sd, c] {
            std::vector<std::uint8_t> buf(8192);
            int a = link_recv(sd, buf.data(), buf.size(), 0);
            if (a != static_cast<int>(c.answerLength)) return -2;
            int d = link_recv(sd, buf.data(), buf.size(), 0);
            if (d != static_cast<int>(c.dataLength)) return -3;
            for (int i = 0; i < d; ++i)
                if (buf[std::size_t(i)] != 0xA5) return -4;
            return d;
        });
        // Sends msg in fragments and keeps the last one with its flags and size, so that it can go
        // out again unchanged. For 2100 bytes that is the 52 bytes with flag 0x40 and size 2048.
        auto send = [&](const Bytes& msg, bool repeatLast) {
            std::size_t off = 0;
            Bytes lastFragment;
            std::uint8_t lastFlags = 0;
            std::uint16_t lastSize = 0;
            do {
                const std::size_t n = std::min<std::size_t>(1024, msg.size() - off);
                std::uint8_t flags =
                    static_cast<std::uint8_t>((off == 0 ? 0x80 : 0) | (off + n == msg.size() ? 0x40 : 0));
                std::uint16_t size = static_cast<std::uint16_t>(off == 0 ? msg.size() : off);
                lastFragment.assign(msg.begin() + long(off), msg.begin() + long(off + n));
                lastFlags = flags;
                lastSize = size;
                hh.SendSlp({3, 3, 2, id, peer::Padp(1, flags, size, lastFragment)});
                auto ack = hh.ReadSlp();
                ASSERT_TRUE(ack);
                EXPECT_EQ(ack->ptype(), 2);
                off += n;
            } while (off < msg.size());
            if (repeatLast) {
                hh.SendSlp({3, 3, 2, id, peer::Padp(1, lastFlags, lastSize, lastFragment)});
                auto ack = hh.ReadSlp();  // the repeat is acknowledged too
                ASSERT_TRUE(ack);
                EXPECT_EQ(ack->ptype(), 2);
                EXPECT_EQ(ack->psize(), lastSize);
            }
        };
        // The repeat has to come between the answer and the data, where a receiver that took it
        // for new would hand it to the second link_recv.
        send(answer, true);
        send(data, false);
        EXPECT_EQ(done.get().value, static_cast<int>(c.dataLength));
    }
}
