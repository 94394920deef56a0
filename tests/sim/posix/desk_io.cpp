/*
 * Moves bytes over a POSIX descriptor, waiting with poll before each read and repeating short
 * writes.
 */
#include "../desk_io.h"

#include <poll.h>
#include <unistd.h>

namespace simtest {

long DeskRead(int line, std::uint8_t* data, std::size_t size, int timeoutMs) {
    pollfd p{line, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return 0;
    const ssize_t n = ::read(line, data, size);
    // A closed line wakes poll too; read then gives 0, reported as -1.
    return n > 0 ? long(n) : -1;
}

bool DeskWrite(int line, const std::uint8_t* data, std::size_t size) {
    std::size_t off = 0;
    while (off < size) {
        const ssize_t n = ::write(line, data + off, size - off);
        if (n <= 0) return false;
        off += std::size_t(n);
    }
    return true;
}

void DeskClose(int line) {
    ::close(line);
}

}  // namespace simtest
