// The handheld's lines on POSIX: descriptors watched with poll, a pipe as
// the stop signal, socket pairs, TCP and ptys.

#include "../line.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace sim {

StopSignal::StopSignal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    watch_ = fds[0];
    raise_ = fds[1];
}

StopSignal::~StopSignal() {
    for (std::intptr_t fd : {watch_, raise_})
        if (fd >= 0) ::close(int(fd));
}

void StopSignal::Raise() {
    if (raise_ < 0) return;
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(int(raise_), &c, 1);
}

bool StopSignal::Wait(std::chrono::milliseconds timeout) const {
    pollfd pfd{int(watch_), POLLIN, 0};
    return ::poll(&pfd, 1, int(std::max<long long>(0, timeout.count()))) > 0 && (pfd.revents & POLLIN);
}

namespace {

// A connected descriptor: socket pair end, TCP socket, pty master.
class FdLine : public Line {
  public:
    FdLine(int fd, const StopSignal& stop) : fd_(fd), stopFd_(int(stop.Handle())) {}
    ~FdLine() override { FdLine::Close(); }

    int Read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) override;
    bool Write(const std::uint8_t* data, std::size_t size) override;
    void Close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool IsClosed() const override { return fd_ < 0; }

  private:
    int fd_;
    int stopFd_;
    bool notSocket_ = false;
};

int FdLine::Read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) {
    if (fd_ < 0) return kClosed;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int wait = left.count() < 0 ? 0 : int(left.count());
        const int n = ::poll(fds, stopFd_ >= 0 ? 2 : 1, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kClosed;
        }
        if (stopFd_ >= 0 && (fds[1].revents & POLLIN)) return kStopped;
        if (n == 0) return kTimeout;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(fd_, data, size);
            if (got > 0) return int(got);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // EOF, or EIO on a pty whose slave side is gone.
            return kClosed;
        }
    }
}

bool FdLine::Write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        if (fd_ < 0) return false;
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        const int n = ::poll(fds, stopFd_ >= 0 ? 2 : 1, 1000);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (stopFd_ >= 0 && (fds[1].revents & POLLIN)) return false;
        if (n == 0) continue;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        // A peer that went away must not raise SIGPIPE in the host program.
        ssize_t put = notSocket_ ? -1 : ::send(fd_, data, size, MSG_NOSIGNAL);
        if (put < 0 && (notSocket_ || errno == ENOTSOCK)) {
            notSocket_ = true;
            put = ::write(fd_, data, size);
        }
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

// A pty master. The handheld keeps its own descriptor of the slave open, so
// the master never sees a hang-up between two desktop sessions, and puts
// the slave in raw mode so nothing is echoed before the desktop configures it.
class PtyLine : public FdLine {
  public:
    PtyLine(int masterFd, int slaveFd, const StopSignal& stop, std::uint32_t baud)
        : FdLine(masterFd, stop), slaveFd_(slaveFd), baud_(baud) {}
    ~PtyLine() override {
        if (slaveFd_ >= 0) ::close(slaveFd_);
    }
    int Read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) override;
    bool Write(const std::uint8_t* data, std::size_t size) override;
    void SetBaud(std::uint32_t baud) override {
        if (baud_.load() != 0) baud_ = baud;
    }
    void DropUnread() override {
        if (slaveFd_ >= 0) ::tcflush(slaveFd_, TCIFLUSH);
    }

  private:
    void Pace(std::chrono::steady_clock::time_point& next, std::size_t bytes);

    int slaveFd_;
    std::atomic<std::uint32_t> baud_;
    std::chrono::steady_clock::time_point nextWrite_{};
    std::chrono::steady_clock::time_point nextRead_{};
};

void PtyLine::Pace(std::chrono::steady_clock::time_point& next, std::size_t bytes) {
    const std::uint32_t baud = baud_.load();
    if (baud == 0) return;
    // Ten bit times per byte (start, eight data bits, stop). A line that was
    // idle starts from now; one only a little behind (the last sleep woke up
    // late) keeps its rate, as a UART sends the next byte on time: otherwise
    // every wake-up delay would add to the transfer time.
    constexpr auto kIdleGap = std::chrono::milliseconds(2);
    const auto now = std::chrono::steady_clock::now();
    if (next + kIdleGap < now) next = now;
    next += std::chrono::microseconds(std::uint64_t(bytes) * 10'000'000ull / baud);
    std::this_thread::sleep_until(next);
}

int PtyLine::Read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) {
    // Paced reads take small bites so the pacing stays smooth.
    const std::size_t bite = baud_.load() ? std::min<std::size_t>(size, 64) : size;
    const int n = FdLine::Read(data, bite, timeout);
    if (n > 0) Pace(nextRead_, std::size_t(n));
    return n;
}

bool PtyLine::Write(const std::uint8_t* data, std::size_t size) {
    if (baud_.load() == 0) return FdLine::Write(data, size);
    while (size > 0) {
        const std::size_t bite = std::min<std::size_t>(size, 64);
        Pace(nextWrite_, bite);
        if (!FdLine::Write(data, bite)) return false;
        data += bite;
        size -= bite;
    }
    return true;
}

void MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
}

}  // namespace

std::unique_ptr<Line> SocketLine(int socket, const StopSignal& stop) {
    return std::make_unique<FdLine>(socket, stop);
}

bool MakeSocketPair(int& desktop, int& handheld) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    desktop = sv[0];
    handheld = sv[1];
    return true;
}

std::unique_ptr<Line> ConnectTcpLine(const std::string& host, std::uint16_t port, const StopSignal& stop) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int fd = -1;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return nullptr;
    for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(res);
    if (fd < 0) return nullptr;
    return std::make_unique<FdLine>(fd, stop);
}

bool PtysAvailable() {
    return true;
}

std::unique_ptr<Line> OpenPtyLine(const StopSignal& stop, std::uint32_t baud, std::string& slavePath,
                                  std::string& error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        error = std::string("cannot create a pty: ") + std::strerror(errno);
        if (master >= 0) ::close(master);
        return nullptr;
    }
    char name[256];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("cannot name the pty: ") + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    // Raw before anyone else opens it: nothing may be echoed or line-edited.
    MakeRaw(slave);
    slavePath = name;
    return std::make_unique<PtyLine>(master, slave, stop, baud);
}

}  // namespace sim
