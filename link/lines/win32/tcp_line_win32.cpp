// The network line on Winsock: a TCP listener that takes one handheld
// connection at a time.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "../../src/link_internal.h"
#include "../port_names.h"
#include "palmdata/strings.h"
#include "platform/wide_text.h"
#include "tcp_line.h"

namespace plink::lines {

namespace {
constexpr int kWriteLimitMs = 5000;
// Connections that may wait to be taken: a peer that never greets must not
// keep the handheld from even getting in line.
constexpr int kListenBacklog = 4;
// One wait is at most this long, so a far deadline is reached in steps.
constexpr std::int64_t kLongestWaitMs = 60000;

int WaitMs(std::int64_t deadlineMs) {
    const std::int64_t left = deadlineMs - LinkNowMs();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, kLongestWaitMs));
}

// Whether `s` shows `events` within `ms`; false on time-out or error.
bool WaitFor(SOCKET s, short events, int ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    return WSAPoll(&p, 1, ms) > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

std::string SocketErrorText() {
    return platform::WindowsErrorText(static_cast<unsigned long>(WSAGetLastError()));
}

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

// The numeric address of a connected peer, "address:port".
std::string PeerName(SOCKET s) {
    sockaddr_storage a{};
    int n = sizeof a;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) return "?";
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "0";
    getnameinfo(reinterpret_cast<sockaddr*>(&a), n, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
    return std::string(host) + ":" + port;
}

// Bytes of data waiting on a connected socket, or -1 when it was closed.
long ReceiveSome(SOCKET s, std::uint8_t* buffer, std::size_t length) {
    const int want = static_cast<int>(std::min<std::size_t>(length, 1 << 20));
    const int n = recv(s, reinterpret_cast<char*>(buffer), want, 0);
    if (n > 0) return n;
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    return -1;
}

bool ReadableNow(SOCKET s) {
    return WaitFor(s, POLLRDNORM, 0);
}

// All bytes on a non-blocking socket within the write limit.
bool SendAll(SOCKET s, const std::uint8_t* data, std::size_t length) {
    const std::int64_t deadline = LinkNowMs() + kWriteLimitMs;
    std::size_t done = 0;
    while (done < length) {
        const int chunk = static_cast<int>(std::min<std::size_t>(length - done, 1 << 20));
        const int n = send(s, reinterpret_cast<const char*>(data + done), chunk, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
        const int wait = WaitMs(deadline);
        if (wait <= 0 || !WaitFor(s, POLLWRNORM, wait)) return false;
    }
    return true;
}

}  // namespace

// --- socket handle -------------------------------------------------------------

WinSocket& WinSocket::operator=(WinSocket&& other) noexcept {
    if (this != &other) {
        Reset();
        s_ = other.Release();
    }
    return *this;
}

SOCKET WinSocket::Release() {
    SOCKET s = s_;
    s_ = INVALID_SOCKET;
    return s;
}

void WinSocket::Reset() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = INVALID_SOCKET;
}

bool StartWinsock() {
    // Started once and kept for the process's life: sockets may outlive any
    // one line.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// --- connected socket -------------------------------------------------------------

SocketPort::SocketPort(WinSocket connected) : s_(std::move(connected)) {
    if (s_.Valid()) SetNonBlocking(s_.Get());
}

long SocketPort::Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) {
    for (;;) {
        if (!s_.Valid()) return -1;
        const int wait = WaitMs(deadlineMs);
        const long n = WaitFor(s_.Get(), POLLRDNORM, wait) ? ReceiveSome(s_.Get(), buffer, length) : 0;
        if (n != 0) return n;
        if (wait <= 0) return 0;
    }
}

bool SocketPort::Write(const std::uint8_t* data, std::size_t length) {
    return s_.Valid() && SendAll(s_.Get(), data, length);
}

bool SocketPort::Calling() {
    return s_.Valid() && ReadableNow(s_.Get());
}

// --- TCP listener ----------------------------------------------------------------

TcpPort::TcpPort(WinSocket listener, int greetingMs)
    : listen_(std::move(listener)), greetingMs_(greetingMs) {}
TcpPort::~TcpPort() {
    Close();
}

bool TcpPort::AcceptUntil(std::int64_t deadlineMs) {
    for (;;) {
        const int wait = WaitMs(deadlineMs);
        if (WaitFor(listen_.Get(), POLLRDNORM, wait)) {
            WinSocket peer(accept(listen_.Get(), nullptr, nullptr));
            if (peer.Valid()) {
                SetNonBlocking(peer.Get());
                BOOL one = TRUE;
                // Each message goes out as it is written: no Nagle delay.
                setsockopt(peer.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                           sizeof one);
                peerName_ = PeerName(peer.Get());
                conn_ = std::move(peer);
                acceptedAtMs_ = LinkNowMs();
                greeted_ = false;
                peerSpoke_ = false;
                return true;
            }
        }
        if (wait <= 0) return false;
    }
}

bool TcpPort::GreetingOverdue() const {
    return conn_.Valid() && !greeted_ && LinkNowMs() - acceptedAtMs_ >= greetingMs_;
}

void TcpPort::DropPeer() {
    const std::string notice =
        palm::FormatString(palm::str::kNetPeerDropped, {peerName_, (greetingMs_ + 999) / 1000});
    SetLinkErrorText(notice);
    std::fprintf(stderr, "%s\n", notice.c_str());
    conn_.Reset();
}

long TcpPort::Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) {
    if (!listen_.Valid()) return -1;
    for (;;) {
        if (GreetingOverdue()) {
            // A peer that spoke has left a partial packet in the receiver:
            // report the line lost so it starts afresh. A silent one goes
            // without a trace and listening goes on.
            const bool spoke = peerSpoke_;
            DropPeer();
            if (spoke) return -1;
        }
        if (!conn_.Valid() && !AcceptUntil(deadlineMs)) return 0;
        const std::int64_t until = greeted_ ? deadlineMs : std::min(deadlineMs, acceptedAtMs_ + greetingMs_);
        for (;;) {
            const int wait = WaitMs(until);
            const bool ready = WaitFor(conn_.Get(), POLLRDNORM, wait);
            long n = ready ? ReceiveSome(conn_.Get(), buffer, length) : 0;
            if (n > 0) {
                peerSpoke_ = true;
                return n;
            }
            if (n < 0) {
                // The handheld went away; the next one may connect.
                conn_.Reset();
                return -1;
            }
            if (wait <= 0) break;
        }
        if (GreetingOverdue()) continue;
        return 0;
    }
}

bool TcpPort::Write(const std::uint8_t* data, std::size_t length) {
    return conn_.Valid() && SendAll(conn_.Get(), data, length);
}

bool TcpPort::Calling() {
    if (conn_.Valid() && ReadableNow(conn_.Get())) return true;
    // A connection that never greeted does not hide one waiting behind it.
    return listen_.Valid() && (!conn_.Valid() || !greeted_) && ReadableNow(listen_.Get());
}

int TcpPort::LocalPort() const {
    sockaddr_storage a{};
    int n = sizeof a;
    if (getsockname(listen_.Get(), reinterpret_cast<sockaddr*>(&a), &n) != 0) return -1;
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return -1;
}

void TcpPort::Close() {
    conn_.Reset();
    listen_.Reset();
}

int OpenTcpLine(LinkSocket* socket, const std::string& name) {
    std::string host;
    std::uint16_t port = 0;
    if (!ParseNetName(name, &host, &port)) {
        SetLinkErrorText(palm::FormatString(palm::str::kUnknownPort, {name}));
        errno = kErrPortOpen;
        return -1;
    }
    const std::string where = host.empty() ? "*" : host;
    if (!StartWinsock()) {
        SetLinkErrorText(palm::FormatString(palm::str::kNetListenFailed, {where, port, SocketErrorText()}));
        errno = kErrPortOpen;
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string portText = std::to_string(port);
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &list) != 0) {
        SetLinkErrorText(palm::FormatString(palm::str::kNetListenFailed, {where, port, SocketErrorText()}));
        errno = kErrPortOpen;
        return -1;
    }
    WinSocket listener;
    std::string failure;
    for (addrinfo* a = list; a; a = a->ai_next) {
        WinSocket s(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (!s.Valid()) {
            failure = SocketErrorText();
            continue;
        }
        // Windows' SO_REUSEADDR would let a second program take the port
        // away; exclusive use is what the POSIX build gets by default.
        BOOL one = TRUE;
        setsockopt(s.Get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
        if (bind(s.Get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 &&
            listen(s.Get(), kListenBacklog) == 0) {
            SetNonBlocking(s.Get());
            listener = std::move(s);
            break;
        }
        failure = SocketErrorText();
    }
    freeaddrinfo(list);
    if (!listener.Valid()) {
        SetLinkErrorText(palm::FormatString(palm::str::kNetListenFailed, {where, port, failure}));
        errno = kErrPortOpen;
        return -1;
    }
    socket->device->port = std::make_unique<TcpPort>(std::move(listener), socket->timeouts.netGreeting);
    return 0;
}

}  // namespace plink::lines
