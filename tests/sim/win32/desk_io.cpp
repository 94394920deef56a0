/*
 * Carries the desktop peer's line over a Winsock socket, with a read that waits a limited time and
 * a write that sends everything or fails.
 */
#include "../desk_io.h"

#include <winsock2.h>

#include <algorithm>

namespace simtest {

long DeskRead(int line, std::uint8_t* data, std::size_t size, int timeoutMs) {
    WSAPOLLFD p{};
    p.fd = SOCKET(line);
    p.events = POLLRDNORM;
    if (WSAPoll(&p, 1, timeoutMs) <= 0) return 0;
    const int n =
        recv(SOCKET(line), reinterpret_cast<char*>(data), int(std::min<std::size_t>(size, 1 << 20)), 0);
    // recv gives 0 once the peer has closed; that becomes -1, because 0 already means that nothing
    // came in time.
    return n > 0 ? long(n) : -1;
}

bool DeskWrite(int line, const std::uint8_t* data, std::size_t size) {
    std::size_t off = 0;
    while (off < size) {
        const int chunk = int(std::min<std::size_t>(size - off, 1 << 20));
        const int n = send(SOCKET(line), reinterpret_cast<const char*>(data + off), chunk, 0);
        if (n <= 0) return false;
        off += std::size_t(n);
    }
    return true;
}

void DeskClose(int line) {
    closesocket(SOCKET(line));
}

}  // namespace simtest
