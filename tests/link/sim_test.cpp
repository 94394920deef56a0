// The whole stack against the virtual handheld: accept with CMP over a real
// pty, the network framing over a pty and over TCP, DLP exchanges in every
// argument form, and the faults real lines have.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "fast_timeouts.h"
#include "plink/dlp.h"
#include "plink/link_testing.h"
#include "plink/protocol.h"
#include "sim/simulator.h"

using namespace plink;
using namespace std::chrono_literals;

namespace {

// Short waits on the simulated side keep the fault tests brief. The idle limit of 5 s stays well
// above the desktop's receive limits of 1 s, so in a silence the desktop is the first to give up.
sim::SessionOptions QuickOptions() {
    sim::SessionOptions o;
    o.ackTimeout = 100ms;
    o.sendAttempts = 5;
    o.wakeupInterval = 150ms;
    o.idleTimeout = 5s;
    o.pauseBetweenSessions = 50ms;
    return o;
}

// The profile must be one FindProfile knows, as its result is dereferenced unchecked.
std::shared_ptr<sim::Handheld> Device(const char* profile) {
    return sim::Handheld::WithDefaultContent(*sim::FindProfile(profile));
}

// Returns a bound stream socket that is not listening yet, so a test can still set speed or
// time-outs on it before Accept.
int BindTo(const std::string& name) {
    int sd = pi_socket(kDomainPalm, kTypeStream, 0);
    LinkAddress a;
    int n = MakeLinkAddress(a, name);
    // A failed bind closes the socket here, so a caller that gets -1 has nothing to clean up.
    if (pi_bind(sd, &a, n) != 0) {
        link_close(sd);
        return -1;
    }
    LinkAssumeDlpVersion(sd, 0x0103);
    return sd;
}

// Listens and accepts with a generous first wait; the connected descriptor or -1.
int Accept(int sd, int* error = nullptr) {
    // Applies to this socket only and gives the simulator up to 3 s to make itself heard.
    LinkSetAcceptTimeout(sd, 3000);
    errno = 0;
    if (pi_listen(sd, 1) < 0) return -1;
    int r = pi_accept(sd, nullptr, nullptr);
    // Saved straight after pi_accept, before another call can change errno. When pi_listen fails,
    // *error keeps the caller's value, which is why the callers start it at 0.
    if (error) *error = errno;
    return r;
}

// DlpReadSystemInfo: 0x12, short argument 00 01 00 03.
int ReadSysInfo(int sd, std::uint8_t* out, std::size_t max) {
    const std::uint8_t arg[4] = {0, 1, 0, 3};
    // The result is the number of argument bytes or a negative value; the tests take 10 or more as
    // a good answer.
    return DlpExchange(sd, 0x12, 0x20, arg, sizeof arg, out, max, kDlpFormShort);
}

// Common ground for the tests against the simulator. The member fast is constructed before SetUp
// runs, so the limits written in SetUp are the ones that hold.
class WithSim : public ::testing::Test {
  protected:
    linktest::FastTimeouts fast;
    void SetUp() override {
        // The handheld answers within its own time; give the receive limits
        // room for a loaded machine while keeping fault tests short.
        LinkTimeouts& t = LinkDefaultTimeouts();
        // Five attempts of 500 ms let a send to a silent handheld fail after about 2.5 s, inside
        // the 5 s the fault tests allow. A single wait is also five times the handheld's own 100
        // ms.
        t.padpAck = 500;
        t.padpAttempts = 5;
        t.padpReceive = 1000;
        t.padpRead = 1000;
        t.netReceive = 1000;
        t.netHandshake = 1000;
        t.defaultRead = 1000;
    }
    std::unique_ptr<sim::Simulator> Pty(const char* profile, sim::SessionOptions o = QuickOptions()) {
        std::string error;
        auto run = sim::Simulator::ServePty(Device(profile), std::move(o), "", &error);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is only
        // recorded here and the tests check the pointer themselves before they use it.
        EXPECT_TRUE(run) << error;
        return run;
    }
    // Takes the profile itself and not its name, for tests that change a field of it first.
    std::unique_ptr<sim::Simulator> PtyWith(sim::Profile p, sim::SessionOptions o = QuickOptions()) {
        std::string error;
        auto run = sim::Simulator::ServePty(sim::Handheld::WithDefaultContent(p), std::move(o), "", &error);
        EXPECT_TRUE(run) << error;
        return run;
    }
};

// The tests on a pty. Windows has none: its serial framing runs over a
// loopback pair in dlp_sim_tests.
class WithSimPty : public WithSim {
  protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp at once, and gtest then does not run the test's body.
        if (!sim::Simulator::HostHasPtys()) GTEST_SKIP() << "this host has no ptys";
        // This override replaces the base version, so the limits are set only if it is called by
        // hand.
        WithSim::SetUp();
    }
};

}  // namespace

TEST_F(WithSimPty, AcceptOverPtyAtTheSpeedRules) {
    struct Case {
        const char* profile;
        std::int32_t forced;  // 0: no user choice
        std::uint32_t expect;
        std::uint16_t version;
    };
    // The expected versions are those of the profiles. They differ from the 0x0103 that BindTo
    // sets, so they show that accept took over what the handheld said.
    const Case cases[] = {
        {"os5", 0, 9600, 0x0104},               // offers 115200, stays at 9600
        {"os2-dlp10", 115200, 115200, 0x0100},  // forced above the offer: asked as it is
        {"os41", 57600, 57600, 0x0102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        auto run = Pty(c.profile);
        ASSERT_TRUE(run);
        int sd = BindTo(run->SlavePath());
        ASSERT_GE(sd, 0) << LinkLastErrorText();
        // The speed must be forced before Accept, because it is settled during the handshake.
        if (c.forced) LinkForceSpeed(sd, static_cast<std::uint32_t>(c.forced));
        int err = 0;
        int as = Accept(sd, &err);
        ASSERT_GE(as, 0) << "errno " << err;
        EXPECT_EQ(link_version(as), c.version);
        // The speed is checked from both ends: the two values the desktop keeps, and further down
        // the one the simulator agreed to.
        EXPECT_EQ(LinkCurrentSpeed(as), c.expect);
        EXPECT_EQ(LinkLineSpeed(as), c.expect);
        std::uint8_t info[256];
        EXPECT_GE(ReadSysInfo(as, info, sizeof info), 10);
        EXPECT_EQ(run->NegotiatedBaud(), c.expect);
        EXPECT_EQ(link_close(as), 0);  // sends DlpEndConnection
        // The simulator runs beside the test, so LastEnd says something about this session only
        // after WaitForSessions has seen it finish.
        EXPECT_TRUE(run->WaitForSessions(1, 3s));
        EXPECT_EQ(run->LastEnd(), sim::SessionEnd::EndConnection);
    }
}

TEST_F(WithSimPty, DlpExchangeInAllThreeForms) {
    auto run = Pty("os41");
    ASSERT_TRUE(run);
    int sd = BindTo(run->SlavePath());
    int as = Accept(sd);
    ASSERT_GE(as, 0);
    std::uint8_t out[512];
    const std::uint8_t card[2] = {0, 0};
    // The same two argument bytes go out under three different headers, and the answer must not
    // depend on which one was used.
    for (int form : {kDlpFormShort, kDlpFormMedium, kDlpFormLong}) {
        SCOPED_TRACE(form);
        EXPECT_GE(DlpExchange(as, 0x15, 0x20, card, sizeof card, out, sizeof out, form), 30);
    }
    // A handheld error comes back as -n with errno -5.
    const std::uint8_t card9[2] = {9, 0};
    errno = 0;
    EXPECT_EQ(DlpExchange(as, 0x15, 0x20, card9, sizeof card9, out, sizeof out, kDlpFormMedium),
              -5);  // Not found
    EXPECT_EQ(errno, kErrDlpAnswer);
    int served = 0;
    // rfind with position 0 tests for a prefix. The request for card 9 is logged as well, but it
    // does not match card=0 and is not counted.
    for (const std::string& line : run->Requests())
        if (line.rfind("ReadStorageInfo card=0 -> 0", 0) == 0) ++served;
    EXPECT_EQ(served, 3) << "the handheld read each form as the same request";
    link_close(as);
}

TEST_F(WithSimPty, Version2HandheldIsAborted) {
    sim::Profile p = *sim::FindProfile("os41");
    // Only the version differs from a profile that the other tests accept, so the refusal can have
    // no other cause.
    p.dlpVersion = 0x0200;
    auto run = PtyWith(p);
    ASSERT_TRUE(run);
    int sd = BindTo(run->SlavePath());
    int err = 0;
    EXPECT_EQ(Accept(sd, &err), -1);
    EXPECT_EQ(err, kErrVersion);
    EXPECT_TRUE(run->WaitForSessions(1, 3s));
    EXPECT_EQ(run->LastEnd(), sim::SessionEnd::Aborted);
    // No connection came out of the accept, so the test still has to close the socket it bound.
    link_close(sd);
}

TEST_F(WithSimPty, NetworkHandshakeOverPty) {
    auto run = Pty("os5-net");
    ASSERT_TRUE(run);
    int sd = BindTo(run->SlavePath());
    int as = Accept(sd);
    // In this framing accept gives back the descriptor it was called with, so sd can be used from
    // here on.
    ASSERT_EQ(as, sd);
    // BindTo created the socket as kTypeStream. The type changes during accept, once the handheld
    // turns out to speak the network framing.
    EXPECT_EQ(link_find(sd)->type, kTypeNet);
    std::uint8_t info[256];
    EXPECT_GE(ReadSysInfo(sd, info, sizeof info), 10);
    EXPECT_EQ(link_tickle(sd), 0) << "keep-alive is DlpBeginOperation";
    EXPECT_EQ(link_close(sd), 0);
    EXPECT_TRUE(run->WaitForSessions(1, 3s));
    EXPECT_EQ(run->LastEnd(), sim::SessionEnd::EndConnection);
}

TEST_F(WithSim, NetworkHandshakeOverTcp) {
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The number is
    // known only after the bind, so LinkNetPort is asked before the simulator connects.
    int sd = BindTo(NetLineName("127.0.0.1", 0));
    ASSERT_GE(sd, 0) << LinkLastErrorText();
    int port = LinkNetPort(sd);
    auto run = sim::Simulator::ConnectTcp(Device("os5"), QuickOptions(), "127.0.0.1",
                                          static_cast<std::uint16_t>(port));
    int as = Accept(sd);
    ASSERT_EQ(as, sd);
    std::uint8_t info[256];
    for (int i = 0; i < 20; ++i) ASSERT_GE(ReadSysInfo(sd, info, sizeof info), 10);
    link_close(sd);
    EXPECT_TRUE(run->WaitForSessions(1, 3s));
}

// Faults on the serial framing: each must end in the right result, quickly.
TEST_F(WithSimPty, SurvivesLineFaults) {
    struct Case {
        const char* name;
        sim::Faults faults;
        int requests;  // exchanges that must all succeed
    };
    // Starts from default Faults and lets each row set only the fields it is about.
    auto make = [](auto set) {
        sim::Faults f;
        set(f);
        return f;
    };
    const Case cases[] = {
        // Packets of the handheld: 1 wake-up, 2 ack of the init, 3 ack of
        // the first request, 4 its answer.
        {"lost acknowledgement", make([](sim::Faults& f) { f.dropPacket = 3; }), 4},
        {"lost fragment", make([](sim::Faults& f) { f.dropPacket = 4; }), 4},
        {"wrong CRC", make([](sim::Faults& f) { f.corruptPacket = 4; }), 4},
        {"random damage both ways", make([](sim::Faults& f) {
             f.corruptRate = 0.1;
             // Damage in both directions hits requests, answers and acknowledgements alike. The
             // seed is fixed, so a run does not draw a new series of random numbers each time.
             f.incomingCorruptRate = 0.1;
             f.seed = 7;
         }),
         12},
        {"duplicate acknowledgements", make([](sim::Faults& f) { f.duplicateAcks = true; }), 6},
        {"tickles keep a slow answer alive", make([](sim::Faults& f) {
             f.answerDelay = 1500ms;  // beyond the 1 s receive limit
             f.tickleInterval = 200ms;
         }),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SessionOptions o = QuickOptions();
        o.faults = c.faults;
        auto run = Pty("os41", o);
        ASSERT_TRUE(run);
        int sd = BindTo(run->SlavePath());
        int err = 0;
        int as = Accept(sd, &err);
        ASSERT_GE(as, 0) << "errno " << err;
        std::uint8_t info[256];
        for (int i = 0; i < c.requests; ++i) {
            errno = 0;
            // ASSERT stops at the first failed exchange, and the message names the request and its
            // errno.
            ASSERT_GE(ReadSysInfo(as, info, sizeof info), 10) << "request " << i << " errno " << errno;
        }
        // Counts what the handheld really carried out. When an acknowledgement is lost, the
        // desktop sends the request again, and the handheld must recognise it: four calls have to
        // leave four lines, not five.
        int served = 0;
        for (const std::string& line : run->Requests())
            if (line.rfind("ReadSystemInfo", 0) == 0) ++served;
        EXPECT_EQ(served, c.requests) << "a resent request is not served twice";
        link_close(as);
    }
}

TEST_F(WithSimPty, ErrorFlagFailsOneRequestOnly) {
    sim::SessionOptions o = QuickOptions();
    // Answers are counted from 1, so the first request succeeds and the second one is flagged.
    o.faults.errorFlagOnAnswer = 2;
    auto run = Pty("os41", o);
    ASSERT_TRUE(run);
    int as = Accept(BindTo(run->SlavePath()));
    ASSERT_GE(as, 0);
    std::uint8_t info[256];
    EXPECT_GE(ReadSysInfo(as, info, sizeof info), 10);
    errno = 0;
    EXPECT_EQ(ReadSysInfo(as, info, sizeof info), -1);
    EXPECT_EQ(errno, kErrHandheldFlagged);
    // The line itself still works, so a flagged request must not be treated like a time-out.
    EXPECT_FALSE(LinkIsBroken(as));
    link_close(as);
}

TEST_F(WithSimPty, NetworkAbortFlagsTheRequest) {
    sim::SessionOptions o = QuickOptions();
    // The very first answer is replaced by an abort. The caller must see the same error code as on
    // the serial framing.
    o.faults.errorFlagOnAnswer = 1;
    auto run = Pty("os5-net", o);
    ASSERT_TRUE(run);
    int sd = BindTo(run->SlavePath());
    ASSERT_EQ(Accept(sd), sd);
    std::uint8_t info[256];
    errno = 0;
    EXPECT_EQ(ReadSysInfo(sd, info, sizeof info), -1);
    EXPECT_EQ(errno, kErrHandheldFlagged);
    // The close of an ended connection sends no closing request, so it does not wait for an answer
    // from a handheld that has aborted.
    LinkMarkEnded(sd);
    link_close(sd);
}

TEST_F(WithSimPty, SilentOrVanishingHandheldBreaksTheSocket) {
    struct Case {
        const char* name;
        sim::Faults faults;
    };
    sim::Faults stop;
    stop.stopAfterBytes = 200;  // after the handshake and a little more
    sim::Faults hangUp;
    hangUp.hangUpAtRequest = 2;
    sim::Faults midMessage;
    midMessage.hangUpAfterBytes = 120;
    // Silence, a hang-up between messages and a hang-up inside one must look the same to the
    // caller: -1, kErrTimeout and a broken socket.
    const Case cases[] = {{"stops answering", stop},
                          {"closes the line at a request", hangUp},
                          {"closes the line mid-message", midMessage}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SessionOptions o = QuickOptions();
        o.faults = c.faults;
        auto run = Pty("os41", o);
        ASSERT_TRUE(run);
        int as = Accept(BindTo(run->SlavePath()));
        ASSERT_GE(as, 0);
        std::uint8_t info[256];
        auto start = std::chrono::steady_clock::now();
        int result = 0;
        // The limits are in bytes for two of the rows, so the failing request is not known
        // beforehand. The loop runs until a call fails, and 20 is only the upper bound.
        for (int i = 0; i < 20 && result >= 0; ++i) {
            // Cleared for each request, so the value checked after the loop comes from the call
            // that failed.
            errno = 0;
            result = ReadSysInfo(as, info, sizeof info);
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, kErrTimeout);
        EXPECT_TRUE(LinkIsBroken(as));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        // Every later call fails at once.
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadSysInfo(as, info, sizeof info), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
        // Closing a broken socket still succeeds and gives its descriptor back.
        EXPECT_EQ(link_close(as), 0);
    }
    // The descriptor from BindTo was not kept by the test, so closing the accepted one must leave
    // nothing open.
    EXPECT_EQ(LinkSocketCount(), 0u) << "no socket left behind";
}

TEST_F(WithSimPty, KeepAliveFromAnotherThreadNeverSplitsAnExchange) {
    for (const char* profile : {"os41", "os5-net"}) {
        SCOPED_TRACE(profile);
        auto run = Pty(profile);
        ASSERT_TRUE(run);
        int sd = BindTo(run->SlavePath());
        int as = Accept(sd);
        ASSERT_GE(as, 0);
        std::atomic<bool> done{false};
        std::atomic<int> tickles{0};
        // The thread uses as and done by reference and must be joined before they go out of scope.
        // Hence no ASSERT between here and join(): leaving early would destroy a joinable
        // std::thread, which terminates the program.
        std::thread keepAlive([&] {
            while (!done) {
                // A tickle may be refused while an exchange holds the socket. That is no failure
                // here; what counts is that all 100 exchanges succeed.
                if (link_tickle(as) >= 0) ++tickles;
                std::this_thread::sleep_for(1ms);
            }
        });
        std::uint8_t info[256];
        int ok = 0;
        for (int i = 0; i < 100; ++i)
            if (ReadSysInfo(as, info, sizeof info) >= 10) ++ok;
        done = true;
        keepAlive.join();
        EXPECT_EQ(ok, 100);
        // Between requests the keep-alive goes through.
        EXPECT_EQ(link_tickle(as), 0);
        EXPECT_GE(ReadSysInfo(as, info, sizeof info), 10);
        EXPECT_EQ(link_close(as), 0);
    }
}

TEST_F(WithSim, FaultsOverTcp) {
    struct Case {
        const char* name;
        sim::Faults faults;
        int error;
        bool broken;
    };
    sim::Faults abort;
    abort.errorFlagOnAnswer = 2;
    sim::Faults hangUp;
    hangUp.hangUpAtRequest = 2;
    sim::Faults silent;
    silent.stopAfterBytes = 400;
    // The last column separates the two kinds of failure: an abort packet fails one request and
    // leaves the socket whole, while a closed or silent line breaks it.
    const Case cases[] = {{"abort packet", abort, kErrHandheldFlagged, false},
                          {"hang-up", hangUp, kErrTimeout, true},
                          {"stops answering", silent, kErrTimeout, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int sd = BindTo(NetLineName("127.0.0.1", 0));
        ASSERT_GE(sd, 0);
        sim::SessionOptions o = QuickOptions();
        o.faults = c.faults;
        auto run = sim::Simulator::ConnectTcp(Device("os5"), o, "127.0.0.1",
                                              static_cast<std::uint16_t>(LinkNetPort(sd)));
        ASSERT_EQ(Accept(sd), sd);
        std::uint8_t info[256];
        int result = 0;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20 && result >= 0; ++i) {
            errno = 0;
            result = ReadSysInfo(sd, info, sizeof info);
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(LinkIsBroken(sd), c.broken);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        // Needed for all three rows: without it the close of the still working socket in the first
        // row would start another exchange.
        LinkMarkEnded(sd);
        link_close(sd);
        // Ends this simulator before the next row binds a new socket and starts its own.
        run->Stop();
    }
}

TEST_F(WithSimPty, PacedSerialLineChangesSpeedAfterTheInit) {
    // The handheld paces its bytes at the line rate, 9600 bit/s until the
    // init is acknowledged, then at the negotiated rate.
    sim::SessionOptions o = QuickOptions();
    o.baud = 9600;
    auto run = Pty("os5", o);
    ASSERT_TRUE(run);
    int sd = BindTo(run->SlavePath());
    // Without a forced speed this profile stays at 9600, as the speed test above shows, and there
    // would be no change of rate to test.
    LinkForceSpeed(sd, 115200);
    // A copy of the defaults with one field changed, given to this socket alone. It has to be set
    // before Accept, where the change of speed takes place.
    LinkTimeouts settle = LinkDefaultTimeouts();
    settle.speedSettle = 100;
    LinkSetTimeouts(sd, settle);
    int as = Accept(sd);
    ASSERT_GE(as, 0);
    EXPECT_EQ(run->NegotiatedBaud(), 115200u);
    std::uint8_t info[256];
    // Several exchanges after the change show that both sides go on understanding each other at
    // the new rate.
    for (int i = 0; i < 5; ++i) EXPECT_GE(ReadSysInfo(as, info, sizeof info), 10);
    EXPECT_EQ(link_close(as), 0);
    EXPECT_TRUE(run->WaitForSessions(1, 3s));
    EXPECT_EQ(run->LastEnd(), sim::SessionEnd::EndConnection);
}
