// The termios2 interface, kept apart: <asm/termbits.h> clashes with <termios.h>.
// termios2 with BOTHER sets any bit rate, also 128000 and 256000.

#include <asm/ioctls.h>
#include <asm/termios.h>

#include <cerrno>
#include <cstdint>

extern "C" int ioctl(int fd, unsigned long request, ...);

#include "posix_io.h"

namespace plink::lines {

int ConfigureSerial(int fd, std::uint32_t bitRate) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) < 0) return -1;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CBAUD | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
    // Hardware flow control only above 9600 bit/s: cradles that run slower
    // often leave CTS unconnected.
    if (bitRate > 9600) t.c_cflag |= CRTSCTS;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD << IBSHIFT);
    t.c_cflag |= BOTHER << IBSHIFT;
    t.c_ispeed = bitRate;
    t.c_ospeed = bitRate;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (ioctl(fd, TCSETS2, &t) < 0) return -1;
    // DTR on; RTS held on (the driver takes RTS over when CRTSCTS is set).
    // Ptys have no modem lines: ignore their refusal.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &lines);
    return 0;
}

std::uint32_t SerialRate(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) < 0) return 0;
    return t.c_ospeed;
}

int SerialOutputQueued(int fd) {
    int n = 0;
    if (ioctl(fd, TIOCOUTQ, &n) < 0) return 0;
    return n;
}

void FlushSerialInput(int fd) {
    ioctl(fd, TCFLSH, 0 /* input queue */);
}

}  // namespace plink::lines
