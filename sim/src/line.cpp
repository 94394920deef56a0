#include "line.h"

#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace sim {

Line::Line(int fd, int stopFd, bool ownsFd) : fd_(fd), stopFd_(stopFd), ownsFd_(ownsFd) {}

Line::~Line() {
    Close();
}

void Line::Close() {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    fd_ = -1;
}

int Line::Read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) {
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

bool Line::Write(const std::uint8_t* data, std::size_t size) {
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

PtyLine::PtyLine(int masterFd, int slaveFd, int stopFd, std::uint32_t baud)
    : Line(masterFd, stopFd, true), slaveFd_(slaveFd), baud_(baud) {
    termios t{};
    if (::tcgetattr(slaveFd_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slaveFd_, TCSANOW, &t);
    }
}

PtyLine::~PtyLine() {
    if (slaveFd_ >= 0) ::close(slaveFd_);
}

void PtyLine::SetBaud(std::uint32_t baud) {
    if (baud_.load() != 0) baud_ = baud;
}

void PtyLine::DropUnread() {
    if (slaveFd_ >= 0) ::tcflush(slaveFd_, TCIFLUSH);
}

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
    const int n = Line::Read(data, bite, timeout);
    if (n > 0) Pace(nextRead_, std::size_t(n));
    return n;
}

bool PtyLine::Write(const std::uint8_t* data, std::size_t size) {
    if (baud_.load() == 0) return Line::Write(data, size);
    while (size > 0) {
        const std::size_t bite = std::min<std::size_t>(size, 64);
        Pace(nextWrite_, bite);
        if (!Line::Write(data, bite)) return false;
        data += bite;
        size -= bite;
    }
    return true;
}

}  // namespace sim
