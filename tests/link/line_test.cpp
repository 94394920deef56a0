// The lines: accept with CMP over a real pty, the network framing over a
// pty and over TCP, and the troubles of real ports (in use, not there yet,
// vanished), plus the byte log.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "../../link/lines/serial_line.h"
#include "fixture.h"
#include "peer.h"
#include "plink/dlp.h"
#include "plink/link_testing.h"
#include "plink/protocol.h"

using peer::Bytes;
using namespace plink;
namespace fs = std::filesystem;

namespace {

// Both ends of one pseudo-terminal. A failed openpty leaves path empty, which the OnPty fixture
// checks before a test starts.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
        path = name;
        // Raw from the start, so that bytes the handheld writes before the
        // desktop opens the port are not cooked by the line discipline.
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    // Both close methods set the descriptor to -1, so a test may close an end early and the
    // destructor will not close that number a second time.
    void CloseSlave() {
        if (slave >= 0) ::close(slave);
        slave = -1;
    }
    void CloseMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    ~Pty() {
        CloseSlave();
        CloseMaster();
    }
};

// Returns a bound socket, or -1 after closing the one it made. Tests read errno and
// LinkLastErrorText() after a -1, so link_close must leave both as pi_bind set them.
int BindTo(const std::string& name) {
    int sd = pi_socket(kDomainPalm, kTypeStream, 0);
    LinkAddress a;
    int n = MakeLinkAddress(a, name);
    if (pi_bind(sd, &a, n) != 0) {
        link_close(sd);
        return -1;
    }
    return sd;
}

// What an accept on another thread gave. errno belongs to the thread that made the call, so it has
// to travel back with the result.
struct Accepted {
    int sd;
    int error;
};

// Listens and accepts on a second thread, because the test thread plays the handheld and must go
// on talking meanwhile. The destructor of a future from std::async waits for its thread, so a test
// that stops early at a failed ASSERT still waits there until the accept ends or times out.
std::future<Accepted> AcceptLater(int sd) {
    return std::async(std::launch::async, [sd] {
        errno = 0;
        if (pi_listen(sd, 1) < 0) return Accepted{-1, errno};
        int r = pi_accept(sd, nullptr, nullptr);
        return Accepted{r, errno};
    });
}

// Closes a connected socket without the end-of-connection request.
void Drop(int sd) {
    LinkMarkEnded(sd);
    link_close(sd);
}

// The order of the members matters: the time-outs are shortened first, then the pty is opened, and
// only then does the peer take its master. Destruction runs the other way, so the normal time-outs
// come back last.
class OnPty : public ::testing::Test {
  protected:
    linktest::FastTimeouts fast;
    Pty pty;
    peer::Peer hh{pty.master};
    void SetUp() override {
        ASSERT_FALSE(pty.path.empty());
        // The slave is left to the link or to the holders that a test sets up; the master stays
        // open and keeps the pty alive.
        pty.CloseSlave();
    }
};

}  // namespace

// Plays the handheld's side of the handshake once per case and checks the rate in three places: in
// the init message, on the socket and on the tty.
TEST_F(OnPty, CmpHandshakeAndSpeedRules) {
    struct Case {
        std::uint8_t major, minor;
        std::uint32_t offered;
        std::int32_t requested;  // -1: not chosen by the user
        std::uint32_t expect;
    };
    const Case cases[] = {
        {1, 2, 115200, -1, 9600},  // no user choice: stays at 9600
        {1, 1, 57600, -1, 9600},
        {1, 0, 19200, 57600, 57600},  // forced rates are requested as they are
        {1, 2, 57600, 115200, 115200},
        {1, 3, 115200, 128000, 128000},  // custom rates through termios2
        {1, 3, 115200, 256000, 256000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        int sd = BindTo(pty.path);
        ASSERT_GE(sd, 0) << LinkLastErrorText();
        LinkAssumeDlpVersion(sd, 0x0103);
        // The rate has to be set before AcceptLater starts, since the accept answers the wake-up
        // with it.
        if (c.requested > 0) LinkForceSpeed(sd, static_cast<std::uint32_t>(c.requested));
        auto accepted = AcceptLater(sd);
        ASSERT_TRUE(hh.SendMessage(0xFF, peer::Wakeup(c.major, c.minor, c.offered)));
        std::uint8_t id = 0;
        auto init = hh.ReadMessage(&id);
        ASSERT_TRUE(init);
        EXPECT_EQ(id, 1) << "the init is the next message after the wake-up's 0xFF";
        // The last four bytes are the rate, highest byte first: 9600 is 0x2580 and gives 0, 0,
        // 0x25, 0x80, while 115200 is 0x1C200 and gives 0, 1, 0xC2, 0.
        Bytes want = {2,
                      0x80,
                      0,
                      0,
                      0,
                      0,
                      static_cast<std::uint8_t>(c.expect >> 24),
                      static_cast<std::uint8_t>(c.expect >> 16),
                      static_cast<std::uint8_t>(c.expect >> 8),
                      static_cast<std::uint8_t>(c.expect)};
        EXPECT_EQ(*init, want);
        Accepted a = accepted.get();
        ASSERT_GE(a.sd, 0) << a.error;
        // A serial accept returns a new socket beside the listener, unlike the network framing,
        // where the listener itself becomes the connection.
        EXPECT_NE(a.sd, sd);
        // Major version in the high byte, minor in the low one: 1.2 reads as 258.
        EXPECT_EQ(link_version(a.sd), c.major * 256 + c.minor);
        EXPECT_EQ(LinkCurrentSpeed(a.sd), c.expect);
        EXPECT_EQ(LinkLineSpeed(a.sd), c.expect) << "the tty itself is set to the rate";
        {
            // Hardware flow control above 9600 bit/s only; raw 8N1. Read
            // through the master: the slave is exclusive while the link has
            // it, and only root may open it a second time.
            termios t{};
            ASSERT_EQ(tcgetattr(pty.master, &t), 0);
            // The limit itself counts as slow: the two cases that end at 9600 must have the flag
            // clear, the four faster ones must have it set.
            EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.expect > 9600);
            EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
            EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
            EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        }
        EXPECT_TRUE(LinkIsConnected(a.sd));
        Drop(a.sd);
        // The next turn of the loop binds the same path again, so nothing of this session may
        // still hold the port.
        EXPECT_EQ(link_find(sd), nullptr) << "closing the accepted socket retires its listener";
    }
}

TEST_F(OnPty, Version2HandheldIsRefused) {
    int sd = BindTo(pty.path);
    ASSERT_GE(sd, 0);
    auto accepted = AcceptLater(sd);
    ASSERT_TRUE(hh.SendMessage(0xFF, peer::Wakeup(2, 0, 57600)));
    auto abort = hh.ReadMessage();
    ASSERT_TRUE(abort);
    // The same ten-byte layout as the init message of an accepted handheld, but with 3 as the
    // first byte and no rate.
    EXPECT_EQ(*abort, (Bytes{3, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
    Accepted a = accepted.get();
    EXPECT_EQ(a.sd, -1);
    EXPECT_EQ(a.error, kErrVersion);
    // The refused accept made no new socket, so the listener is still open and has to be closed
    // here.
    link_close(sd);
}

// Nothing is written to the master, so the accept can only end by its own time-out. The two-second
// limit leaves room above the 800 ms waits of FastTimeouts.
TEST_F(OnPty, SilentLineFailsTheAcceptInTime) {
    int sd = BindTo(pty.path);
    ASSERT_GE(sd, 0);
    auto start = std::chrono::steady_clock::now();
    Accepted a = AcceptLater(sd).get();
    EXPECT_EQ(a.sd, -1);
    EXPECT_EQ(a.error, kErrTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The failed wait is counted on the listener, once, and the listener is still there to be
    // asked after the accept has failed.
    EXPECT_EQ(LinkGetCounters(sd).receiveErrors, 1u);
    link_close(sd);
}

TEST_F(OnPty, GarbageBeforeTheWakeupIsSkipped) {
    int sd = BindTo(pty.path);
    ASSERT_GE(sd, 0);
    auto accepted = AcceptLater(sd);
    // None of these bytes is 0xBE, the byte an SLP frame starts with, so the reader has to pass
    // over all five before it finds the wake-up.
    hh.Write({0x00, 0x55, 0xAA, 0x13, 0x00});
    ASSERT_TRUE(hh.SendMessage(0xFF, peer::Wakeup(1, 2, 9600)));
    ASSERT_TRUE(hh.ReadMessage());
    Accepted a = accepted.get();
    ASSERT_GE(a.sd, 0);
    Drop(a.sd);
}

TEST_F(OnPty, WaitingHandheldIsNoticed) {
    int sd = BindTo(pty.path);
    ASSERT_GE(sd, 0);
    EXPECT_EQ(LinkHandheldWaiting(sd), 0);
    // One byte is enough to count as a caller; no whole frame is needed.
    hh.Write({0xBE});
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The kernel may hand the byte to the slave a little after the write returns, so the test
    // polls, for two seconds at most.
    while (LinkHandheldWaiting(sd) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Asks again after the loop has already seen the byte: looking must not consume it, or the
    // accept that follows in real use would lose the start of the wake-up.
    EXPECT_EQ(LinkHandheldWaiting(sd), 1);
    link_close(sd);
}

// The network framing's handshake, played by the handheld on `hh`.
static void NetHandheldHandshake(peer::Peer& hh) {
    ASSERT_TRUE(hh.Write(peer::NetFrame(1, 0xFF, Bytes(22, 0x11))));
    auto a = hh.ReadNet();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, 1);
    EXPECT_EQ(a->id, 2);
    EXPECT_EQ(a->body.size(), 0x32u);
    EXPECT_EQ(a->body[0], 0x12);
    ASSERT_TRUE(hh.Write(peer::NetFrame(1, 2, Bytes(50, 0x22))));
    auto b = hh.ReadNet();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->id, 3);
    // The sizes mirror each other: 0x32 is 50 and 0x2E is 46, the lengths of the frames the
    // handheld sends back.
    EXPECT_EQ(b->body.size(), 0x2Eu);
    EXPECT_EQ(b->body[0], 0x13);
    ASSERT_TRUE(hh.Write(peer::NetFrame(1, 3, Bytes(46, 0x33))));
}

// One DLP exchange in the network framing, then an abort packet.
static void NetHandheldServes(peer::Peer& hh, int sd) {
    auto exchange = std::async(std::launch::async, [sd] {
        std::uint8_t buf[64];
        std::uint8_t arg[3] = {1, 2, 3};
        return DlpExchange(sd, 0x1A, 0x20, arg, 3, buf, sizeof buf, kDlpFormShort);
    });
    auto req = hh.ReadNet();
    ASSERT_TRUE(req);
    // Command, number of arguments, argument id, length of the data and then the three data bytes.
    EXPECT_EQ(req->body, (Bytes{0x1A, 1, 0x20, 3, 1, 2, 3}));
    ASSERT_TRUE(hh.Write(peer::NetFrame(1, req->id, peer::DlpAnswer(0x1A, 0, {9, 8, 7, 6}))));
    // The result is the number of data bytes in the answer, here 9, 8, 7 and 6, without the
    // headers around them.
    EXPECT_EQ(exchange.get(), 4);

    auto aborted = std::async(std::launch::async, [sd] {
        errno = 0;
        int r = DlpExchange(sd, 0x12, 0, nullptr, 0, nullptr, 0, kDlpFormShort);
        return std::make_pair(r, errno);
    });
    req = hh.ReadNet();
    ASSERT_TRUE(req);
    // An empty frame of type 0x28 in place of the type 1 used for data. It carries the id of the
    // request, and the waiting exchange must end with an error of its own, not with a time-out.
    ASSERT_TRUE(hh.Write(peer::NetFrame(0x28, req->id, {})));
    auto r = aborted.get();
    EXPECT_EQ(r.first, -1);
    EXPECT_EQ(r.second, kErrHandheldFlagged);
}

TEST_F(OnPty, NetworkFramedHandheld) {
    int sd = BindTo(pty.path);
    ASSERT_GE(sd, 0);
    auto accepted = AcceptLater(sd);
    NetHandheldHandshake(hh);
    Accepted a = accepted.get();
    EXPECT_EQ(a.sd, sd) << "the listening socket carries a network connection";
    // BindTo made this a kTypeStream socket; the accept changed its type when the first frame
    // turned out to be network framing.
    EXPECT_EQ(link_find(sd)->type, kTypeNet);
    NetHandheldServes(hh, sd);
    Drop(sd);
}

TEST(NetLine, HandshakeAndRequestsOverTcp) {
    linktest::FastTimeouts fast;
    // Port 0 lets the kernel pick a free port, which LinkNetPort then reports, so parallel test
    // runs do not collide.
    int sd = BindTo(NetLineName("127.0.0.1", 0));
    ASSERT_GE(sd, 0) << LinkLastErrorText();
    int port = LinkNetPort(sd);
    ASSERT_GT(port, 0);
    EXPECT_EQ(LinkHandheldWaiting(sd), 0);

    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This connects before pi_listen has been called, so the bind must already have put the TCP
    // socket into the listening state; otherwise the connection would be refused.
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (LinkHandheldWaiting(sd) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(LinkHandheldWaiting(sd), 1) << "a pending connection is a calling handheld";

    peer::Peer hh(c);
    auto accepted = AcceptLater(sd);
    NetHandheldHandshake(hh);
    EXPECT_EQ(accepted.get().sd, sd);
    NetHandheldServes(hh, sd);

    // The handheld hangs up: the next request fails at once with a time-out.
    ::close(c);
    errno = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DlpExchange(sd, 0x12, 0, nullptr, 0, nullptr, 0, kDlpFormShort), -1);
    EXPECT_EQ(errno, kErrTimeout);
    // The limit is below the 400 ms acknowledgement wait and the 600 ms default read of
    // FastTimeouts, so sitting out a time-out instead of noticing the closed connection would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    Drop(sd);
}

// Connections that never complete the handshake do not lock the handheld
// out: a silent one and one that stops in the middle of its first packet are
// closed once their time is up, with a notice, and the handheld that
// connected after them is served.
TEST(NetLine, PeersThatNeverGreetAreDroppedAndListeningGoesOn) {
    linktest::FastTimeouts fast;
    // FastTimeouts does not set this field, but its destructor restores the whole structure, so
    // the change ends with the test.
    LinkDefaultTimeouts().netGreeting = 250;
    int sd = BindTo(NetLineName("127.0.0.1", 0));
    ASSERT_GE(sd, 0) << LinkLastErrorText();
    const int port = LinkNetPort(sd);
    // Uses EXPECT because a failed ASSERT does a plain return, which a lambda that returns an int
    // cannot do.
    auto connectTo = [port] {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return c;
    };
    const int silent = connectTo();
    const int trickle = connectTo();
    // The start of a packet and then silence. The length is given explicitly because the data
    // contains a zero byte.
    ASSERT_EQ(::write(trickle, "\x01\xFF\x00", 3), 3);
    // Connected last on purpose: waiting connections are taken in order of arrival, so the two
    // idle ones stand in front of this one.
    const int real = connectTo();

    // The waiting loop of a desktop program: accept until a handheld is in.
    auto accepted = std::async(std::launch::async, [sd] {
        std::string notices;
        pi_listen(sd, 1);
        // An accept that gives up on an idle peer may return -1, so the loop tries again. The
        // bound makes the test fail instead of running for ever, and the notice is collected after
        // each try because a later one may replace it.
        for (int attempt = 0; attempt < 20; ++attempt) {
            int r = pi_accept(sd, nullptr, nullptr);
            notices += LinkLastErrorText() + "\n";
            if (r >= 0) return std::make_pair(r, notices);
        }
        return std::make_pair(-1, notices);
    });
    peer::Peer hh(real);
    // The handheld's first packet waits in the connection until it is taken.
    ASSERT_TRUE(hh.Write(peer::NetFrame(1, 0xFF, Bytes(22, 0x11))));
    // The longer wait covers the time that the two connections ahead are given before they are
    // dropped.
    auto a = hh.ReadNet(5000);
    ASSERT_TRUE(a) << "the handheld behind the idle connections was never answered";
    ASSERT_TRUE(hh.Write(peer::NetFrame(1, 2, Bytes(50, 0x22))));
    ASSERT_TRUE(hh.ReadNet());
    ASSERT_TRUE(hh.Write(peer::NetFrame(1, 3, Bytes(46, 0x33))));
    auto [r, notices] = accepted.get();
    EXPECT_EQ(r, sd);
    EXPECT_NE(notices.find("did not complete the HotSync handshake"), std::string::npos) << notices;
    NetHandheldServes(hh, sd);

    // Both early connections were closed by the desktop.
    char byte;
    // A result of 0 means an orderly close. For the second socket this also needs the desktop to
    // have read the three bytes, since Linux resets a TCP connection that is closed with unread
    // data. These reads block, so a connection left open would hang the test here.
    EXPECT_EQ(::read(silent, &byte, 1), 0);
    EXPECT_EQ(::read(trickle, &byte, 1), 0);
    ::close(silent);
    ::close(trickle);
    ::close(real);
    Drop(sd);
}

TEST(NetLine, PortInUseIsExplained) {
    int first = BindTo(NetLineName("127.0.0.1", 0));
    ASSERT_GE(first, 0);
    int port = LinkNetPort(first);
    errno = 0;
    // The first socket still listens on the port the kernel chose, so a second bind to the same
    // number has to fail, and the message has to contain that number.
    EXPECT_EQ(BindTo(NetLineName("127.0.0.1", static_cast<std::uint16_t>(port))), -1);
    EXPECT_EQ(errno, kErrPortOpen);
    EXPECT_NE(LinkLastErrorText().find(std::to_string(port)), std::string::npos) << LinkLastErrorText();
    link_close(first);
}

TEST_F(OnPty, VanishedDeviceEndsInATimeOut) {
    int sd = BindTo(pty.path);
    ASSERT_GE(sd, 0);
    auto accepted = AcceptLater(sd);
    ASSERT_TRUE(hh.SendMessage(0xFF, peer::Wakeup(1, 2, 9600)));
    ASSERT_TRUE(hh.ReadMessage());
    Accepted a = accepted.get();
    ASSERT_GE(a.sd, 0);
    int as = a.sd;
    auto recv = std::async(std::launch::async, [as] {
        std::uint8_t buf[64];
        errno = 0;
        int r = link_recv(as, buf, sizeof buf, 0);
        return std::make_pair(r, errno);
    });
    // Gives the other thread time to block in link_recv, so that the device vanishes under a
    // running read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    // The peer still holds this descriptor's number, so hh must not be used from here on.
    pty.CloseMaster();  // the kernel device goes away
    auto r = recv.get();
    EXPECT_EQ(r.first, -1);
    EXPECT_EQ(r.second, kErrTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The loss is remembered: a later send fails too, although it was the receive that met it.
    EXPECT_EQ(link_send(as, "x", 1, 0), -1) << "the socket is broken";
    link_close(as);
}

TEST_F(OnPty, PortInUseNamesTheProgram) {
    int holder = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    // A flock lock belongs to the open file and not to the process, so a lock taken here also
    // keeps out the link in this same process. That is why the message is expected to name the
    // test program itself.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    errno = 0;
    EXPECT_EQ(BindTo(pty.path), -1);
    EXPECT_EQ(errno, kErrPortOpen);
    const std::string& text = LinkLastErrorText();
    EXPECT_NE(text.find("in use"), std::string::npos) << text;
    EXPECT_NE(text.find("process " + std::to_string(getpid())), std::string::npos) << text;
    std::ifstream comm("/proc/self/comm");
    std::string me;
    std::getline(comm, me);
    EXPECT_NE(text.find(me), std::string::npos) << text;
    ::close(holder);
}

TEST_F(OnPty, PortHeldByAnotherProgramWithoutLock) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        // Holds the port open without any lock, as terminal programs do (and
        // is not the pty's other end: the master stays with the test).
        ::close(pty.master);
        int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        char c = fd >= 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        // The child must never return from here, or a second copy of the test run would carry on;
        // it waits until it is killed.
        for (;;) pause();
    }
    char c = 0;
    // Blocks until the child has tried to open the port, so the bind below cannot come too early.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    errno = 0;
    EXPECT_EQ(BindTo(pty.path), -1);
    EXPECT_EQ(errno, kErrPortOpen);
    EXPECT_NE(LinkLastErrorText().find("process " + std::to_string(child)), std::string::npos)
        << LinkLastErrorText();
    kill(child, SIGKILL);
    // Waits for the child to be gone, and its descriptor on the port with it, before the port is
    // tried again.
    waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Once the other program is gone the port opens.
    int sd = BindTo(pty.path);
    EXPECT_GE(sd, 0) << LinkLastErrorText();
    link_close(sd);
}

// A process that holds the pty slave open until it is killed, like the
// virtual handheld (which keeps the master too) or a terminal program.
class SlaveHolder {
  public:
    // With keepMaster the child keeps its inherited copy of the master and so counts as the pty's
    // own other end. Without it the child holds only the slave, like an unrelated program.
    SlaveHolder(const Pty& pty, bool keepMaster) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (!keepMaster) ::close(pty.master);
            int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
            char c = fd >= 0 ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            for (;;) pause();
        }
        char c = 0;
        // The tests run from left to right: after a failed fork nothing is read, as no child would
        // ever write. held_ becomes true only if the child reports that its open worked.
        held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~SlaveHolder() {
        // The check matters: kill with a pid of -1 would signal every process this user may
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and wait for the same child twice.
    SlaveHolder(const SlaveHolder&) = delete;
    SlaveHolder& operator=(const SlaveHolder&) = delete;
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST_F(OnPty, PtyWhoseOtherEndHoldsTheSlaveOpensForEverySession) {
    SlaveHolder handheld(pty, true);
    ASSERT_TRUE(handheld.held());
    {
        auto holders = lines::FindPortHolders(pty.path);
        // The test process has the master open as well, so the child is looked up by its pid and
        // not by its place in the list.
        auto it = std::find_if(holders.begin(), holders.end(),
                               [&](const lines::PortHolder& h) { return h.pid == handheld.pid(); });
        ASSERT_NE(it, holders.end());
        EXPECT_TRUE(it->ptyPeer) << "it holds this pty's master";
        // A holder that is the pty's own other end is not counted as another program, and this is
        // what lets the binds below succeed.
        EXPECT_TRUE(lines::OtherPrograms(pty.path).empty());
    }
    // State left behind by a session shows only when the port is opened again, so one round would
    // prove nothing.
    for (int session = 1; session <= 3; ++session) {
        SCOPED_TRACE(session);
        int sd = BindTo(pty.path);
        ASSERT_GE(sd, 0) << LinkLastErrorText();
        auto accepted = AcceptLater(sd);
        ASSERT_TRUE(hh.SendMessage(0xFF, peer::Wakeup(1, 2, 9600)));
        ASSERT_TRUE(hh.ReadMessage());
        Accepted a = accepted.get();
        ASSERT_GE(a.sd, 0) << a.error;
        {
            // A second desktop program is still kept out while the session runs.
            lines::SerialPort second(pty.path);
            std::string why;
            EXPECT_EQ(second.TryOpen(&why), lines::SerialPort::OpenResult::kInUse);
            EXPECT_NE(why.find("in use"), std::string::npos) << why;
        }
        Drop(a.sd);
        // The tty outlives the session (the handheld holds it): exclusive use
        // must end with the session, or the next open fails with EBUSY.
        int look = ::open(pty.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(look, 0) << std::strerror(errno);
        // Starts at -1 so that a value the call never wrote cannot pass for 0. The flag is read as
        // well as the port opened, because root may open an exclusive tty and would not notice a
        // leftover.
        int exclusive = -1;
        ASSERT_EQ(ioctl(look, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        ::close(look);
    }
}

// One holder is the pty's other end and one is not. The second alone must cause the refusal and be
// named in the message.
TEST_F(OnPty, ProgramBesideThePtysOtherEndIsStillRefused) {
    SlaveHolder handheld(pty, true);
    ASSERT_TRUE(handheld.held());
    SlaveHolder terminal(pty, false);
    ASSERT_TRUE(terminal.held());
    errno = 0;
    EXPECT_EQ(BindTo(pty.path), -1);
    EXPECT_EQ(errno, kErrPortOpen);
    const std::string& text = LinkLastErrorText();
    EXPECT_NE(text.find("process " + std::to_string(terminal.pid())), std::string::npos) << text;
    EXPECT_EQ(text.find("process " + std::to_string(handheld.pid())), std::string::npos)
        << "the other end is not the program to close: " << text;
}

TEST_F(OnPty, DevicePathThatAppearsLaterIsOpenedAtOnce) {
    fs::path dir = fs::temp_directory_path() / ("link-appear-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path dev = dir / "ttyUSB1";
    int sd = BindTo(dev.string());
    // Binding to a path that does not exist yet succeeds, with a notice that it is waiting; the
    // port is opened later, during the accept.
    ASSERT_GE(sd, 0) << LinkLastErrorText();
    EXPECT_NE(LinkLastErrorText().find("Waiting"), std::string::npos);
    // Must outlast the pause before the node appears and the handshake after it.
    LinkSetAcceptTimeout(sd, 3000);
    auto accepted = AcceptLater(sd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    // The link appears in one step and already points to a working tty, so the port can be opened
    // as soon as the name is seen.
    fs::create_symlink(pty.path, dev);  // the driver creates the node
    ASSERT_TRUE(hh.SendMessage(0xFF, peer::Wakeup(1, 2, 9600)));
    ASSERT_TRUE(hh.ReadMessage());
    Accepted a = accepted.get();
    ASSERT_GE(a.sd, 0) << a.error;
    // Well below the 3000 ms accept time-out, so the node must be noticed soon after it appears
    // and not near the end of the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    Drop(a.sd);
    fs::remove_all(dir);
}

TEST_F(OnPty, ByteLogRecordsBothDirections) {
    fs::path log = fs::temp_directory_path() / ("link-bytelog-" + std::to_string(getpid()));
    setenv("PILOTLOG", "1", 1);
    setenv("PILOTLOGFILE", log.c_str(), 1);
    int sd = BindTo(pty.path);
    // The variables are set only around the bind, so the link has to read them there, and sockets
    // of later tests in this process write no log.
    unsetenv("PILOTLOG");
    unsetenv("PILOTLOGFILE");
    ASSERT_GE(sd, 0);
    // Skips the handshake, so the log begins with the frame sent below and its acknowledgement.
    LinkTestConnect(sd);
    // The send waits for the acknowledgement, which this thread gives as the peer.
    auto sent = std::async(std::launch::async, [sd] { return link_send(sd, "AB", 2, 0); });
    auto p = hh.ReadSlp();
    ASSERT_TRUE(p);
    hh.Ack(*p);
    EXPECT_EQ(sent.get(), 2);
    Drop(sd);

    std::ifstream in(log, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A ten-byte record comes first, then two log bytes for each byte on the line. The data frame
    // has 18 bytes and its acknowledgement 16, so at least 10 + 2 * 34 = 78 are needed; the ASSERT
    // also keeps the indexing below within range.
    ASSERT_GE(bytes.size(), 10u + 2 * (18 + 16));
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10), (Bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    Bytes frame = peer::Frame(*p);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Each pair is a direction mark and the byte itself, '2' for sent and '1' for received:
        // the first sent byte is marked at index 10 and stored at 11, the next at 12 and 13.
        EXPECT_EQ(bytes[10 + 2 * i], '2');
        EXPECT_EQ(bytes[11 + 2 * i], frame[i]);
    }
    // The received bytes follow directly: with an 18-byte frame their first mark is at 10 + 36 =
    // 46.
    std::size_t ack = 10 + 2 * frame.size();
    EXPECT_EQ(bytes[ack], '1');
    EXPECT_EQ(bytes[ack + 1], 0xBE);
    fs::remove(log);
}

TEST(LineTroubles, PermissionTextNamesTheGroup) {
    // The group that owns the node is the one that grants access.
    std::string text = lines::PermissionText("/dev/null");
    // The quotation marks are part of the search, so the word must appear as the quoted group name
    // and not just somewhere in the text.
    EXPECT_NE(text.find("\"root\""), std::string::npos) << text;
    EXPECT_NE(text.find("udev"), std::string::npos) << text;
    // Unknown node: the usual serial group.
    text = lines::PermissionText("/nonexistent/ttyUSB9");
    EXPECT_NE(text.find("\"dialout\""), std::string::npos) << text;
}
