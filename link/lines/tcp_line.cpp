// The network line: a TCP listener that takes one handheld connection at a
// time, and a plain descriptor port (socket pairs for in-process peers).

#include "tcp_line.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "../src/link_internal.h"
#include "palmdata/strings.h"
#include "port_names.h"
#include "posix_io.h"

namespace plink::lines {

namespace {
// Carries the link over TCP or over a descriptor handed in. OpenTcpLine binds a listener and gives
// it to a TcpPort, which holds at most one accepted connection. Read drives it: it accepts a peer
// when there is none, drops one that has not greeted in time, and otherwise passes on bytes. Reads
// return a positive count for data, 0 for a timeout and -1 for a lost line. After a lost
// connection the listener stays open, so a later Read can take the next peer.
constexpr int kWriteLimitMs = 5000;
// Connections that may wait to be taken: a peer that never greets must not
// keep the handheld from even getting in line.
constexpr int kListenBacklog = 4;
}  // namespace

// --- descriptor port ---------------------------------------------------------

FdPort::FdPort(int fd, bool isSocket) : fd_(fd), isSocket_(isSocket) {}
FdPort::~FdPort() {
    Close();
}

long FdPort::Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) {
    if (fd_ < 0) return -1;
    long n = 0;
    switch (ReadUntil(fd_, buffer, length, deadlineMs, &n)) {
        case ReadResult::kData:
            return n;
        case ReadResult::kTimeout:
            return 0;
        case ReadResult::kClosed:
            break;
    }
    return -1;
}

bool FdPort::Write(const std::uint8_t* data, std::size_t length) {
    return fd_ >= 0 && WriteAll(fd_, data, length, kWriteLimitMs, isSocket_);
}

bool FdPort::Calling() {
    // The second test catches a closed peer: no bytes are waiting, yet a read would return at once
    // and report the loss.
    return fd_ >= 0 && (BytesWaiting(fd_) > 0 || ReadableNow(fd_));
}

void FdPort::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the port closed, so a second Close, such as the destructor's, does not close a reused
    // descriptor number.
    fd_ = -1;
}

// --- TCP listener ------------------------------------------------------------

// The numeric address of a connected peer, "address:port".
std::string PeerName(int fd) {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n) < 0) return "?";
    // Stays "?" with port 0 for an address family other than the two below. The size fits the
    // longer IPv6 text, and IPv4 fits as well.
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (a.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

TcpPort::TcpPort(int listenFd, int greetingMs) : listen_(listenFd), greetingMs_(greetingMs) {}
TcpPort::~TcpPort() {
    Close();
}

// Waits for a connection until the deadline and makes it the current one. An expired deadline
// still allows one look at the queue, because left is tested after the poll.
bool TcpPort::AcceptUntil(std::int64_t deadlineMs) {
    for (;;) {
        std::int64_t left = deadlineMs - LinkNowMs();
        pollfd p{listen_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left < 0 ? 0 : (left > 60000 ? 60000 : left)));
        if (r < 0 && errno == EINTR) continue;
        if (r > 0 && (p.revents & POLLIN)) {
            // The connection must not block, so that the time limits in ReadUntil and WriteAll
            // hold; accept4 sets this in the same step.
            int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                int one = 1;
                // Each message goes out as it is written: no Nagle delay.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                conn_ = fd;
                // Starts the greeting clock and clears what was noted about the previous peer, so
                // that each connection is judged by itself.
                acceptedAtMs_ = LinkNowMs();
                greeted_ = false;
                peerSpoke_ = false;
                peerName_ = PeerName(fd);
                return true;
            }
        }
        if (left <= 0) return false;
    }
}

// True once an accepted peer has used up its greeting time; a greeted peer has no such limit.
bool TcpPort::GreetingOverdue() const {
    return conn_ >= 0 && !greeted_ && LinkNowMs() - acceptedAtMs_ >= greetingMs_;
}

void TcpPort::DropPeer() {
    const std::string notice =
        palm::FormatString(palm::str::kNetPeerDropped, {peerName_, (greetingMs_ + 999) / 1000});
    SetLinkErrorText(notice);
    std::fprintf(stderr, "%s\n", notice.c_str());
    ::close(conn_);
    conn_ = -1;
}

long TcpPort::Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) {
    if (listen_ < 0) return -1;
    for (;;) {
        if (GreetingOverdue()) {
            // A peer that spoke has left a partial packet in the receiver:
            // report the line lost so it starts afresh. A silent one goes
            // without a trace and listening goes on.
            const bool spoke = peerSpoke_;
            DropPeer();
            if (spoke) return -1;
        }
        if (conn_ < 0 && !AcceptUntil(deadlineMs)) return 0;
        // Until the greeting, the wait ends at whichever limit comes first. With a peer accepted
        // at 10000, a greeting time of 2000 and a deadline of 15000, it ends at 12000.
        const std::int64_t until = greeted_ ? deadlineMs : std::min(deadlineMs, acceptedAtMs_ + greetingMs_);
        long n = 0;
        switch (ReadUntil(conn_, buffer, length, until, &n)) {
            case ReadResult::kData:
                peerSpoke_ = true;
                return n;
            case ReadResult::kTimeout:
                // If the greeting limit ended the wait, the next round drops the peer, and a
                // silent one leaves the rest of the deadline for another connection. If the
                // caller's deadline came first, the connection is kept.
                if (GreetingOverdue()) continue;
                return 0;
            case ReadResult::kClosed:
                break;
        }
        // The handheld went away; the next one may connect.
        ::close(conn_);
        conn_ = -1;
        return -1;
    }
}

bool TcpPort::Write(const std::uint8_t* data, std::size_t length) {
    return conn_ >= 0 && WriteAll(conn_, data, length, kWriteLimitMs, true);
}

bool TcpPort::Calling() {
    // Once greeted, a peer keeps the line to itself, and waiting connections are not reported.
    if (conn_ >= 0 && (BytesWaiting(conn_) > 0 || ReadableNow(conn_))) return true;
    // A connection that never greeted does not hide one waiting behind it.
    return listen_ >= 0 && (conn_ < 0 || !greeted_) && ReadableNow(listen_);
}

// Asks the system instead of remembering the requested port, so "NET:0" yields the port that was
// actually assigned. After Close the query fails and gives -1.
int TcpPort::LocalPort() const {
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) < 0) return -1;
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return -1;
}

void TcpPort::Close() {
    if (conn_ >= 0) ::close(conn_);
    if (listen_ >= 0) ::close(listen_);
    conn_ = listen_ = -1;
}

int OpenTcpLine(LinkSocket* socket, const std::string& name) {
    std::string host;
    std::uint16_t port = 0;
    // An empty host means that no address was named.
    if (!ParseNetName(name, &host, &port)) {
        SetLinkErrorText(palm::FormatString(palm::str::kUnknownPort, {name}));
        errno = kErrPortOpen;
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With a null host, AI_PASSIVE yields the wildcard address, so the listener takes connections
    // on all interfaces. AI_NUMERICSERV skips the service name lookup, as the port is already a
    // number.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string portText = std::to_string(port);
    int g = getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &list);
    if (g != 0) {
        SetLinkErrorText(palm::FormatString(palm::str::kNetListenFailed,
                                            {host.empty() ? "*" : host, port, gai_strerror(g)}));
        errno = kErrPortOpen;
        return -1;
    }
    int fd = -1;
    int lastError = 0;
    for (addrinfo* a = list; a; a = a->ai_next) {
        // Non-blocking, so that accept4 cannot hang when a connection disappears between poll and
        // accept.
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int one = 1;
        // Lets the port be bound again while old connections on it are still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The first address that can be both bound and listened on wins; the rest of the list is
        // not tried.
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, kListenBacklog) == 0) break;
        // Saved before close, which may change errno.
        lastError = errno;
        ::close(fd);
        // After the loop, -1 means that no address worked.
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0) {
        SetLinkErrorText(palm::FormatString(palm::str::kNetListenFailed,
                                            {host.empty() ? "*" : host, port, std::strerror(lastError)}));
        errno = kErrPortOpen;
        return -1;
    }
    // From here the TcpPort owns the listener and closes it.
    socket->device->port = std::make_unique<TcpPort>(fd, socket->timeouts.netGreeting);
    return 0;
}

}  // namespace plink::lines
