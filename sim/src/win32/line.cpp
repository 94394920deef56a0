// The handheld's lines on Windows: Winsock sockets waited on together with
// an event as the stop signal (WSAEventSelect), loopback TCP pairs in place
// of socket pairs, TCP connections. Windows has no ptys.

#include "../line.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <string>

namespace sim {
namespace {

// One wait is at most this long, so a far deadline is reached in steps.
constexpr long long kLongestWaitMs = 60000;
// Writes wait for room this long before they look at the line again.
constexpr DWORD kWriteWaitMs = 1000;

// Winsock started once for the process (and left running until it ends).
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

HANDLE EventOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

DWORD WaitMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return DWORD(std::clamp<long long>(left, 0, kLongestWaitMs));
}

// Small packets go out at once: the desktop waits for each answer.
void NoDelay(SOCKET s) {
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// A connected socket. Its events (data, room, close) set `ready_`, which is
// waited on with the stop event; WSAEventSelect makes the socket
// non-blocking, so every call either works at once or says to wait.
class SocketLineWin : public Line {
  public:
    SocketLineWin(SOCKET s, const StopSignal& stop)
        : s_(s), stop_(EventOf(stop.Handle())), ready_(WSACreateEvent()) {
        if (ready_ == WSA_INVALID_EVENT || WSAEventSelect(s_, ready_, FD_READ | FD_WRITE | FD_CLOSE) != 0)
            SocketLineWin::Close();
    }
    ~SocketLineWin() override {
        SocketLineWin::Close();
        if (ready_ != WSA_INVALID_EVENT) WSACloseEvent(ready_);
    }

    int Read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) override;
    bool Write(const std::uint8_t* data, std::size_t size) override;
    void Close() override {
        if (s_ != INVALID_SOCKET) closesocket(s_);
        s_ = INVALID_SOCKET;
    }
    bool IsClosed() const override { return s_ == INVALID_SOCKET; }

  private:
    bool Stopped() const { return stop_ && WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }
    // Waits for a socket event or the stop: kTimeout, kStopped, kClosed, or 1.
    int WaitReady(DWORD ms);

    SOCKET s_;
    HANDLE stop_;
    WSAEVENT ready_;
};

int SocketLineWin::WaitReady(DWORD ms) {
    HANDLE events[2] = {ready_, stop_};
    const DWORD r = WaitForMultipleObjects(stop_ ? 2 : 1, events, FALSE, ms);
    if (r == WAIT_TIMEOUT) return kTimeout;
    if (r == WAIT_OBJECT_0 + 1) return kStopped;
    if (r != WAIT_OBJECT_0) return kClosed;
    WSANETWORKEVENTS seen{};
    WSAEnumNetworkEvents(s_, ready_, &seen);  // resets `ready_`
    return 1;
}

int SocketLineWin::Read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) {
    if (IsClosed()) return kClosed;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (Stopped()) return kStopped;
        const int want = int(std::min<std::size_t>(size, 1 << 20));
        const int got = recv(s_, reinterpret_cast<char*>(data), want, 0);
        if (got > 0) return got;
        if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return kClosed;
        const int r = WaitReady(WaitMs(deadline));
        if (r == kTimeout && std::chrono::steady_clock::now() < deadline) continue;
        if (r <= 0) return r;
    }
}

bool SocketLineWin::Write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        if (IsClosed() || Stopped()) return false;
        const int want = int(std::min<std::size_t>(size, 1 << 20));
        const int put = send(s_, reinterpret_cast<const char*>(data), want, 0);
        if (put > 0) {
            data += put;
            size -= std::size_t(put);
            continue;
        }
        if (put < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
        const int r = WaitReady(kWriteWaitMs);
        if (r == kStopped || r == kClosed) return false;
    }
    return true;
}

// A socket that listens on a free loopback port.
SOCKET LoopbackListener(sockaddr_in& address) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

StopSignal::StopSignal() {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset: stays raised
    if (e) watch_ = reinterpret_cast<std::intptr_t>(e);
}

StopSignal::~StopSignal() {
    if (watch_ != -1) CloseHandle(EventOf(watch_));
}

void StopSignal::Raise() {
    if (watch_ != -1) SetEvent(EventOf(watch_));
}

bool StopSignal::Wait(std::chrono::milliseconds timeout) const {
    const DWORD ms = DWORD(std::clamp<long long>(timeout.count(), 0, 0x7FFFFFFF));
    if (watch_ == -1) {
        Sleep(ms);
        return false;
    }
    return WaitForSingleObject(EventOf(watch_), ms) == WAIT_OBJECT_0;
}

std::unique_ptr<Line> SocketLine(int socket, const StopSignal& stop) {
    StartWinsock();
    return std::make_unique<SocketLineWin>(SOCKET(socket), stop);
}

// Socket handles are kernel handles, which fit in 32 bits; the sim's
// interface passes them as int like POSIX descriptors.
bool MakeSocketPair(int& desktop, int& handheld) {
    if (!StartWinsock()) return false;
    sockaddr_in address{};
    SOCKET listener = LoopbackListener(address);
    if (listener == INVALID_SOCKET) return false;
    SOCKET desk = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKET hand = INVALID_SOCKET;
    if (desk != INVALID_SOCKET && connect(desk, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        sockaddr_in deskAddress{}, peer{};
        int deskLength = sizeof deskAddress, peerLength = sizeof peer;
        getsockname(desk, reinterpret_cast<sockaddr*>(&deskAddress), &deskLength);
        hand = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        // Another local program may have connected first: only our own end will do.
        if (hand != INVALID_SOCKET && !SameAddress(peer, deskAddress)) {
            closesocket(hand);
            hand = INVALID_SOCKET;
        }
    }
    closesocket(listener);
    if (hand == INVALID_SOCKET) {
        if (desk != INVALID_SOCKET) closesocket(desk);
        return false;
    }
    NoDelay(desk);
    NoDelay(hand);
    desktop = int(desk);
    handheld = int(hand);
    return true;
}

std::unique_ptr<Line> ConnectTcpLine(const std::string& host, std::uint16_t port, const StopSignal& stop) {
    if (!StartWinsock()) return nullptr;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return nullptr;
    SOCKET s = INVALID_SOCKET;
    for (addrinfo* a = res; a && s == INVALID_SOCKET; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s != INVALID_SOCKET && connect(s, a->ai_addr, int(a->ai_addrlen)) != 0) {
            closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    freeaddrinfo(res);
    if (s == INVALID_SOCKET) return nullptr;
    NoDelay(s);
    return std::make_unique<SocketLineWin>(s, stop);
}

bool PtysAvailable() {
    return false;
}

std::unique_ptr<Line> OpenPtyLine(const StopSignal&, std::uint32_t, std::string&, std::string& error) {
    error =
        "ptys are not available on Windows; the handheld connects over TCP there (palmsim --tcp HOST:PORT)";
    return nullptr;
}

}  // namespace sim
