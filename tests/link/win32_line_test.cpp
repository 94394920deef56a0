// The Windows lines: the network line on Winsock against a real loopback
// peer, and the port names that have no line on Windows.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "plink/socket.h"
#include "plink/socket_record.h"

using namespace plink;

namespace {

// Gives back a bound descriptor, or -1 once the socket of a failed bind has been closed, so a
// caller that gets -1 has nothing to close. The tests read errno and LinkLastErrorText() after
// that inner link_close, so closing must leave both as pi_bind set them.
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

// A loopback client standing in for the handheld.
struct Client {
    SOCKET s = INVALID_SOCKET;
    explicit Client(int port) {
        s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect leaves `s` at INVALID_SOCKET, which is how a test notices it, since a
        // constructor has no result to return.
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
    }
    ~Client() { Close(); }
    // May run twice: a test calls it to hang up and the destructor calls it again. Resetting `s`
    // keeps the second call from closing a handle number that Winsock may have given out anew.
    void Close() {
        if (s != INVALID_SOCKET) closesocket(s);
        s = INVALID_SOCKET;
    }
};

// The pointer is borrowed from the socket's device, so it must not be used after link_close(sd).
// Null when the descriptor is unknown or has no device or port.
LinePort* PortOf(int sd) {
    LinkSocket* s = link_find(sd);
    return s && s->device ? s->device->port.get() : nullptr;
}

// The loop ends on any nonzero answer, so an error does not use up the two seconds; the last call
// then accepts only 1 as a calling handheld.
bool WaitUntilCalling(int sd) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (LinkHandheldWaiting(sd) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return LinkHandheldWaiting(sd) == 1;
}

}  // namespace

TEST(WindowsNetLine, BytesBothWaysAndTheHangUp) {
    // Port 0 lets the system pick a free port, so parallel runs do not collide; LinkNetPort then
    // tells which one the client must dial.
    int sd = BindTo(NetLineName("127.0.0.1", 0));
    ASSERT_GE(sd, 0) << LinkLastErrorText();
    const int port = LinkNetPort(sd);
    ASSERT_GT(port, 0);
    EXPECT_EQ(LinkHandheldWaiting(sd), 0);
    LinePort* line = PortOf(sd);
    ASSERT_NE(line, nullptr);

    Client c(port);
    ASSERT_NE(c.s, INVALID_SOCKET);
    EXPECT_TRUE(WaitUntilCalling(sd)) << "a pending connection is a calling handheld";

    const std::string hello = "\x01\xFF\x00\x00\x00\x16";
    ASSERT_EQ(send(c.s, hello.data(), static_cast<int>(hello.size()), 0), static_cast<int>(hello.size()));
    std::uint8_t buffer[64];
    std::string got;
    while (got.size() < hello.size()) {
        // The last argument is a point in time on the LinkNowMs() clock, not a duration. Read
        // gives the byte count, 0 when the deadline passes and -1 when the line is lost. TCP may
        // split the message, hence the loop.
        long n = line->Read(buffer, sizeof buffer, LinkNowMs() + 2000);
        ASSERT_GT(n, 0) << "the bytes the peer sent never arrived";
        got.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, hello);
    line->PeerAccepted();

    const std::uint8_t answer[] = {0x02, 0xFE, 0x03};
    ASSERT_TRUE(line->Write(answer, sizeof answer));
    char back[8] = {};
    EXPECT_EQ(recv(c.s, back, sizeof back, 0), 3);
    // Where char is signed, 0xFE reads back as -2, so the byte is cast before the comparison.
    EXPECT_EQ(static_cast<std::uint8_t>(back[1]), 0xFE);

    // Silence ends in a time-out within the deadline, the hang-up in a lost line.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line->Read(buffer, sizeof buffer, LinkNowMs() + 100), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    c.Close();
    EXPECT_EQ(line->Read(buffer, sizeof buffer, LinkNowMs() + 2000), -1);
    LinkMarkEnded(sd);
    link_close(sd);
}

TEST(WindowsNetLine, PortInUseIsExplained) {
    int first = BindTo(NetLineName("127.0.0.1", 0));
    ASSERT_GE(first, 0) << LinkLastErrorText();
    const int port = LinkNetPort(first);
    errno = 0;
    // `first` has to stay open until here, as it is what occupies the port. The error text must
    // name the port number.
    EXPECT_EQ(BindTo(NetLineName("127.0.0.1", static_cast<std::uint16_t>(port))), -1);
    EXPECT_EQ(errno, kErrPortOpen);
    EXPECT_NE(LinkLastErrorText().find(std::to_string(port)), std::string::npos) << LinkLastErrorText();
    link_close(first);
}

TEST(WindowsLines, NamesWithoutALineSaySo) {
    struct Case {
        const char* name;
        const char* says;
    };
    // Names match in either case. COM33 is refused as an unknown name, while the device path gets
    // as far as being opened and fails there.
    const Case cases[] = {
        {"USB", "not available on Windows"},
        {"usb", "not available on Windows"},
        {"IRDA", "infrared"},
        {"COM33", "Unknown port COM33"},
        {"\\\\.\\TALLOW-NO-SUCH-PORT", "cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(BindTo(c.name), -1);
        EXPECT_EQ(errno, kErrPortOpen);
        EXPECT_NE(LinkLastErrorText().find(c.says), std::string::npos) << LinkLastErrorText();
    }
}
