// The virtual handheld on the line: wake-up bytes, CMP, PADP fragments,
// acknowledgements and repeats, the network framing, faults (the pty is in
// sim_pty_test.cpp).

#include "fixture.h"

using namespace simtest;

namespace {

TEST(SimLine, WakeupPacketIsByteExactPerProfile) {
    struct Case {
        const char* profile;
        std::uint8_t major, minor;
        std::uint32_t rate;
    };
    const Case cases[] = {
        {"os2-dlp10", 1, 0, 57600}, {"os30", 1, 1, 57600}, {"os41", 1, 2, 115200}, {"os5", 1, 4, 115200}};
    for (const auto& c : cases) {
        Rig rig(c.profile);
        Packet p;
        ASSERT_TRUE(rig.desk->ReadPacket(p, milliseconds(2000))) << c.profile;
        // The first four bytes are the PADP header, whose length 10 covers the six CMP bytes and
        // the 4-byte rate. Comparing p.raw with a complete SLP packet checks the header sum and
        // the CRC as well.
        const Bytes body = Concat({{1, 0xC0, 0, 10}, {1, 0, c.major, c.minor, 0, 0}, U32(c.rate)});
        EXPECT_EQ(p.raw, SlpPacket(2, 0xFF, body)) << c.profile;
    }
}

TEST(SimLine, WakeupRepeatsUntilAcknowledgedAndInitSetsRate) {
    Rig rig("os41");
    Packet first, second;
    ASSERT_TRUE(rig.desk->ReadPacket(first, milliseconds(2000)));
    ASSERT_TRUE(rig.desk->ReadPacket(second, milliseconds(2000)));  // no ack yet: sent again
    EXPECT_EQ(first.raw, second.raw);
    rig.desk->Ack(second);
    // The init message asks for 57600 while this profile's wake-up offers 115200, so the rate
    // checked below can only come from the desktop's side.
    ASSERT_TRUE(rig.desk->SendMessage(Concat({{2, 0x80, 0, 0, 0, 0}, U32(57600)}), 1));
    // A full request and its answer show that the init has been handled before the negotiated rate
    // is read.
    auto a = rig.desk->Request(0x12, {{0x20, {0, 1, 0, 3}}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(rig.run->NegotiatedBaud(), 57600u);
    EXPECT_TRUE(rig.LogHas("CmpInit rate=57600"));
}

TEST(SimLine, AnswerOf2500BytesGoesOutAsThreeFragments) {
    Rig rig("os41");
    // A record whose read answer is exactly 2500 bytes: 4 answer header +
    // 4 medium argument header + 10 record header + data.
    rig.hh->Locked([](sim::State& s) {
        sim::Database db;
        db.name = "Big";
        db.type = palm::FourChar("DATA");
        db.creator = palm::FourChar("test");
        db.records.push_back({0x1234, 0, 0, sim::Bytes(2482, 0x61)});
        return s.AddDatabase(db);
    });
    ASSERT_TRUE(rig.Connect());
    auto open = rig.desk->Request(0x17, {{0x20, Concat({{0, 0x80}, Str("Big")})}});
    ASSERT_EQ(open.error, 0u);
    const std::uint8_t h = open.Arg0().at(0);
    // Drops the packets of connecting and opening, so the fragments collected below belong to the
    // record's answer alone.
    rig.desk->received.clear();
    auto rec = rig.desk->Request(0x20, {{0x21, Concat({{h, 0}, U16(0), U16(0), U16(0xFFFF)})}});
    ASSERT_TRUE(rec.ok);
    EXPECT_EQ(rec.raw.size(), 2500u);
    std::vector<Packet> frags;
    // A first body byte of 1 marks data and 2 an acknowledgement. The filter leaves out the
    // acknowledgement of the request itself.
    for (const auto& p : rig.desk->received)
        if (p.body.size() >= 4 && p.body[0] == 1) frags.push_back(p);
    ASSERT_EQ(frags.size(), 3u);
    // The first fragment carries the total size and the later ones their offset: 2500, then 1024
    // and 2048. Flag 0x80 marks the first and 0x40 the last, and the lengths add up: 1024 + 1024 +
    // 452 = 2500.
    const unsigned sizes[] = {2500, 1024, 2048};
    const std::uint8_t flags[] = {0x80, 0x00, 0x40};
    const std::size_t lengths[] = {1024, 1024, 452};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Get16(frags[i].body, 2), sizes[i]);
        EXPECT_EQ(frags[i].body[1], flags[i]);
        EXPECT_EQ(frags[i].body.size() - 4, lengths[i]);
    }
    EXPECT_EQ(Get32(rec.Arg0(), 0), 0x1234u);
    EXPECT_EQ(Get16(rec.Arg0(), 6), 2482u);
}

TEST(SimLine, RepeatedRequestIsAcknowledgedTwiceAndServedOnce) {
    Rig rig("os41");
    ASSERT_TRUE(rig.Connect());
    const Bytes req = {0x10, 0};
    const Bytes body = Concat({{1, 0xC0, 0, 2}, req});
    const std::uint8_t tid = rig.desk->NextTid();
    rig.desk->WritePacket(2, tid, body);
    // The same transaction id is what makes this a repeat; with a new one it would count as a
    // second request.
    rig.desk->WritePacket(2, tid, body);  // as if our first copy's ack had been lost
    int acks = 0;
    bool answered = false;
    // The second acknowledgement may come before or after the answer, so packets are taken in any
    // order until both acknowledgements and the answer are in, with 10 reads as the limit.
    for (int i = 0; i < 10 && !(answered && acks >= 2); ++i) {
        Packet p;
        if (!rig.desk->ReadPacket(p, milliseconds(1000))) break;
        if (p.body[0] == 2 && p.tid == tid) ++acks;
        if (p.body[0] == 1 && p.tid == tid) {
            answered = true;
            rig.desk->Ack(p);
        }
    }
    EXPECT_EQ(acks, 2);
    EXPECT_TRUE(answered);
    auto a = rig.desk->Request(0x12, {{0x20, {0, 1, 0, 3}}});
    EXPECT_TRUE(a.ok);
    int userInfos = 0;
    // The comparison adds 1 for each log line that starts with ReadUserInfo. Two would mean that
    // the repeat was carried out again and not just acknowledged.
    for (const auto& l : rig.run->Requests()) userInfos += l.rfind("ReadUserInfo", 0) == 0;
    EXPECT_EQ(userInfos, 1);
}

TEST(SimLine, LostAcknowledgementMakesTheHandheldResend) {
    Rig rig("os41");
    ASSERT_TRUE(rig.Connect());
    // Sent as a bare packet and read with ReadPacket, so that the test itself decides when the
    // answer is acknowledged.
    rig.desk->WritePacket(2, rig.desk->NextTid(), Concat({{1, 0xC0, 0, 2}, {0x10, 0}}));
    Packet ack, answer, again;
    ASSERT_TRUE(rig.desk->ReadPacket(ack, milliseconds(1000)));
    ASSERT_TRUE(rig.desk->ReadPacket(answer, milliseconds(1000)));
    // Not acknowledged: the same fragment comes again after the ack time-out.
    ASSERT_TRUE(rig.desk->ReadPacket(again, milliseconds(1000)));
    EXPECT_EQ(answer.raw, again.raw);
    rig.desk->Ack(again);
    EXPECT_TRUE(rig.desk->Request(0x12, {{0x20, {0, 1, 0, 3}}}).ok);
    // The simulator is stopped before its counters are read, so they no longer change.
    rig.run->Stop();
    EXPECT_GE(rig.run->Stats().resends, 1u);
}

TEST(SimLine, GarbageAndDamagedPacketsAreSkipped) {
    Rig rig("os41");
    ASSERT_TRUE(rig.Connect());
    // 0xBE is the first byte of the SLP signature, but 0x12 does not continue it, so the receiver
    // must give up this false start and keep looking.
    rig.desk->WriteRaw({0x00, 0x55, 0xBE, 0x12});  // noise
    Bytes bad = SlpPacket(2, 2, Concat({{1, 0xC0, 0, 2}, {0x10, 0}}));
    // The SLP header takes 10 bytes, 0 to 9, so index 11 is the second body byte and index 9 the
    // header's own checksum. The two packets thus fail at different checks.
    bad[11] ^= 0xFF;  // body byte: the CRC no longer matches
    rig.desk->WriteRaw(bad);
    Bytes badSum = SlpPacket(2, 2, Concat({{1, 0xC0, 0, 2}, {0x10, 0}}));
    badSum[9] ^= 1;  // header checksum
    rig.desk->WriteRaw(badSum);
    auto a = rig.desk->Request(0x10, {});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.command, 0x90);
    rig.run->Stop();
    // One error for each damaged packet. The noise before them never formed a header and is not
    // counted.
    EXPECT_EQ(rig.run->Stats().receiveErrors, 2u);
}

TEST(SimLine, EndConnectionEndsTheSession) {
    Rig rig("os41");
    ASSERT_TRUE(rig.Connect());
    auto a = rig.desk->Request(0x2F, {{0x20, U16(0)}});
    EXPECT_TRUE(a.ok);
    // An answer carries the request's command with the top bit set: 0x2F becomes 0xAF, as 0x10
    // becomes 0x90.
    EXPECT_EQ(a.command, 0xAF);
    EXPECT_EQ(a.error, 0u) << "the end of the connection is answered without error";
    EXPECT_TRUE(rig.run->WaitForSessions(1, milliseconds(3000)));
    EXPECT_EQ(rig.run->LastEnd(), sim::SessionEnd::EndConnection);
    EXPECT_NE(rig.hh->User().lastGoodSync, 0);
}

TEST(SimLine, CmpAbortEndsTheSession) {
    Rig rig("os41");
    Bytes w;
    // The wake-up is received by hand because the abort has to be sent in place of the init
    // message that normally follows.
    ASSERT_TRUE(rig.desk->ReceiveMessage(w, nullptr, milliseconds(2000)));
    ASSERT_TRUE(rig.desk->SendMessage({3, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}, 1));
    EXPECT_TRUE(rig.run->WaitForSessions(1, milliseconds(3000)));
    EXPECT_EQ(rig.run->LastEnd(), sim::SessionEnd::Aborted);
}

// ---------------------------------------------------------------------------
// Network framing

TEST(SimNetwork, HelloHandshakeAndRequests) {
    Rig rig("os5-net");
    Bytes header, hello;
    ASSERT_TRUE(rig.desk->ReadBytes(6, header, milliseconds(2000)));
    // The last four bytes of the six-byte header are the body's length, high byte first: 0x16 is
    // 22, the size of the hello read next.
    EXPECT_EQ(header, (Bytes{0x01, 0xFF, 0x00, 0x00, 0x00, 0x16}));
    ASSERT_TRUE(rig.desk->ReadBytes(22, hello, milliseconds(2000)));
    // The handshake has two rounds before requests are possible. The handheld must answer each
    // 50-byte body, here plain filler, with another data packet.
    for (int i = 0; i < 2; ++i) {
        Bytes answer;
        rig.desk->NetSend(Bytes(50, 0x12));
        ASSERT_TRUE(rig.desk->NetReceive(answer, milliseconds(2000), &header));
        EXPECT_EQ(header[0], 1);
    }
    auto a = rig.desk->Request(0x12, {{0x20, {0, 1, 0, 3}}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.command, 0x92);
    EXPECT_EQ(Get32(a.Arg0(), 0), 0x05213000u);
    // A body announced with a 32-bit length is read whole.
    auto b = rig.desk->Request(0x10, {});
    EXPECT_TRUE(b.ok);
    auto end = rig.desk->Request(0x2F, {{0x20, U16(0)}});
    EXPECT_TRUE(end.ok);
    EXPECT_TRUE(rig.run->WaitForSessions(1, milliseconds(3000)));
    EXPECT_EQ(rig.run->LastEnd(), sim::SessionEnd::EndConnection);
}

TEST(SimNetwork, AbortPacketEndsTheSession) {
    Rig rig("os5-net");
    ASSERT_TRUE(rig.Connect());
    // A header with length 0, so no body follows and the session must end on these six bytes
    // alone.
    rig.desk->WriteRaw({0x28, 0x05, 0, 0, 0, 0});
    EXPECT_TRUE(rig.run->WaitForSessions(1, milliseconds(3000)));
    EXPECT_EQ(rig.run->LastEnd(), sim::SessionEnd::Aborted);
}

// ---------------------------------------------------------------------------
// Faults

TEST(SimFaults, CorruptedAndDroppedPacketsAreRecovered) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*set)(sim::Faults&);
    };
    // The numbers count the packets the handheld sends, from 1: the wake-up, the acknowledgement
    // of the init, the acknowledgement of the first request, then its answer as number 4.
    const Case cases[] = {
        {"corrupt wake-up", [](sim::Faults& f) { f.corruptPacket = 1; }},
        {"drop wake-up", [](sim::Faults& f) { f.dropPacket = 1; }},
        {"drop init ack", [](sim::Faults& f) { f.dropPacket = 2; }},
        {"corrupt answer", [](sim::Faults& f) { f.corruptPacket = 4; }},
        {"duplicate acks", [](sim::Faults& f) { f.duplicateAcks = true; }},
    };
    for (const auto& c : cases) {
        auto o = FastOptions();
        c.set(o.faults);
        Rig rig("os41", o);
        ASSERT_TRUE(rig.Connect()) << c.name;
        auto a = rig.desk->Request(0x12, {{0x20, {0, 1, 0, 3}}});
        ASSERT_TRUE(a.ok) << c.name;
        EXPECT_EQ(Get32(a.Arg0(), 0), 0x04103000u) << c.name;
    }
}

TEST(SimFaults, ErrorFlagOnTheNthAnswer) {
    auto o = FastOptions();
    // Connecting does not count as an answer: the first request below still succeeds and the
    // second one is flagged.
    o.faults.errorFlagOnAnswer = 2;
    Rig rig("os41", o);
    ASSERT_TRUE(rig.Connect());
    EXPECT_TRUE(rig.desk->Request(0x10, {}).ok);
    // Sent and received in separate steps, because the flag is reported by ReceiveMessage.
    ASSERT_TRUE(rig.desk->SendMessage({0x10, 0}, rig.desk->NextTid()));
    Bytes m;
    bool flagged = false;
    ASSERT_TRUE(rig.desk->ReceiveMessage(m, nullptr, milliseconds(2000), &flagged));
    EXPECT_TRUE(flagged);
    EXPECT_TRUE(rig.desk->Request(0x10, {}).ok);  // the line stays usable
}

TEST(SimFaults, DatabaseErrorForANamedDatabase) {
    auto o = FastOptions();
    o.faults.errorDatabase = "MemoDB";
    o.faults.databaseError = 10;
    Rig rig("os41", o);
    ASSERT_TRUE(rig.Connect());
    EXPECT_EQ(rig.desk->Request(0x17, {{0x20, Concat({{0, 0x80}, Str("MemoDB")})}}).error, 10u);
    EXPECT_EQ(rig.desk->Request(0x17, {{0x20, Concat({{0, 0x80}, Str("AddressDB")})}}).error, 0u);
    // The error follows the database name and not the kind of request: another command naming
    // MemoDB gets it too, while AddressDB opens normally.
    EXPECT_EQ(rig.desk->Request(0x1A, {{0x20, Concat({{0, 0}, Str("MemoDB")})}}).error, 10u);
}

TEST(SimFaults, HangUpAndStopAfterBytes) {
    {
        auto o = FastOptions();
        o.faults.hangUpAtRequest = 2;
        Rig rig("os41", o);
        ASSERT_TRUE(rig.Connect());
        EXPECT_TRUE(rig.desk->Request(0x10, {}).ok);
        EXPECT_FALSE(rig.desk->Request(0x10, {}, milliseconds(1500)).ok);
        EXPECT_TRUE(rig.run->WaitForSessions(1, milliseconds(3000)));
        EXPECT_EQ(rig.run->LastEnd(), sim::SessionEnd::HungUp);
    }
    {
        auto o = FastOptions();
        // The 42 bytes are the wake-up with 10 + 14 + 2 and the init's acknowledgement with 10 + 4
        // + 2. The request's acknowledgement takes 16 more, up to 58, so the line breaks 2 bytes
        // into the answer.
        o.faults.hangUpAfterBytes = 60;  // inside the first answer (connecting takes 42)
        Rig rig("os41", o);
        ASSERT_TRUE(rig.Connect());
        EXPECT_FALSE(rig.desk->Request(0x10, {}, milliseconds(1500)).ok);
        EXPECT_TRUE(rig.run->WaitForSessions(1, milliseconds(3000)));
        rig.run->Stop();
        EXPECT_EQ(rig.run->Stats().bytesSent, 60u);
    }
    {
        auto o = FastOptions();
        // 50 lies between 42 and 58, inside the acknowledgement of the request. The handheld only
        // falls silent here, so the test stops the simulator without waiting for the session to
        // end.
        o.faults.stopAfterBytes = 50;
        Rig rig("os41", o);
        ASSERT_TRUE(rig.Connect());
        EXPECT_FALSE(rig.desk->Request(0x10, {}, milliseconds(1500)).ok);
        rig.run->Stop();
        EXPECT_EQ(rig.run->Stats().bytesSent, 50u);
    }
}

TEST(SimFaults, DelayedAnswerSendsTickles) {
    auto o = FastOptions();
    o.faults.answerDelay = milliseconds(450);
    o.faults.tickleInterval = milliseconds(100);
    Rig rig("os41", o);
    ASSERT_TRUE(rig.Connect());
    // Forgets tickles from connecting, so only those sent during the delayed answer count.
    rig.desk->tickles = 0;
    EXPECT_TRUE(rig.desk->Request(0x10, {}).ok);
    // A delay of 450 ms has room for four tickles, at 100, 200, 300 and 400 ms. Asking for two
    // leaves slack on a busy machine.
    EXPECT_GE(rig.desk->tickles, 2);
}

}  // namespace
