// Bounded reads and writes on POSIX descriptors.

#include "posix_io.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "plink/socket.h"

namespace plink::lines {

// Moves bytes over descriptors within a time limit by pairing poll with read or write. ReadUntil
// takes an absolute deadline, while WriteAll and DrainSerial turn a duration into one.
// BytesWaiting and ReadableNow answer at once.
ReadResult ReadUntil(int fd, std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs, long* count) {
    *count = 0;
    for (;;) {
        std::int64_t left = deadlineMs - LinkNowMs();
        pollfd p{fd, POLLIN, 0};
        // A negative timeout would make poll wait forever, hence the lower bound. An expired
        // deadline still polls once, so bytes already there are returned. Long waits go in slices:
        // 150000 ms becomes 60000, 60000 and 30000.
        int r = poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left, 0, 60000)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return ReadResult::kClosed;
        }
        if (r == 0) {
            if (left <= 0) return ReadResult::kTimeout;
            continue;
        }
        // Tested before hang-up, so bytes that arrived ahead of it are still delivered.
        if (p.revents & POLLIN) {
            ssize_t n = read(fd, buffer, length);
            if (n > 0) {
                *count = n;
                return ReadResult::kData;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            return ReadResult::kClosed;
        }
        // Hang-up or error without data: the device or the peer is gone.
        return ReadResult::kClosed;
    }
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t length, int limitMs, bool isSocket) {
    std::int64_t deadline = LinkNowMs() + limitMs;
    while (length > 0) {
        // Sockets: no SIGPIPE when the peer has gone.
        ssize_t n = isSocket ? send(fd, data, length, MSG_NOSIGNAL) : write(fd, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        // Reached when nothing could be written; the deadline covers the whole buffer and is not
        // renewed by partial writes.
        std::int64_t left = deadline - LinkNowMs();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 60000))) < 0 && errno != EINTR)
            return false;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    }
    return true;
}

void DrainSerial(int fd, int limitMs) {
    std::int64_t deadline = LinkNowMs() + limitMs;
    while (SerialOutputQueued(fd) > 0 && LinkNowMs() < deadline) poll(nullptr, 0, 2);
}

int BytesWaiting(int fd) {
    int n = 0;
    if (ioctl(fd, FIONREAD, &n) < 0) return 0;
    return n;
}

bool ReadableNow(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Also true at end of file, where FIONREAD reports 0 bytes.
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace plink::lines
