// Which line a port name selects on Windows: COM ports and the network
// line; USB and infrared are the Linux build's.

#include <cerrno>
#include <memory>
#include <string>

#include "../../src/link_internal.h"
#include "../port_names.h"
#include "palmdata/strings.h"
#include "platform/wide_text.h"
#include "serial_line.h"
#include "tcp_line.h"

namespace plink {

int LineOpenByName(LinkSocket* socket, const std::string& name) {
    if (lines::PortNameIs(name, "IRDA")) {
        SetLinkErrorText(palm::FormatString(palm::str::kNoInfraredStack, {}));
        errno = kErrPortOpen;
        return -1;
    }
    if (lines::PortNameIs(name, "USB")) {
        SetLinkErrorText(palm::FormatString(palm::str::kUsbNotOnWindows, {}));
        errno = kErrPortOpen;
        return -1;
    }
    if (lines::IsNetName(name)) return lines::OpenTcpLine(socket, name);
    if (int n = lines::ComNumber(name)) return lines::OpenSerialLine(socket, lines::ComDevicePath(n), name);
    // A device path as it is ("\\.\CNCA0", a virtual port's name).
    if (name.size() > 4 && name.compare(0, 4, "\\\\.\\") == 0)
        return lines::OpenSerialLine(socket, platform::Widen(name), name);
    SetLinkErrorText(palm::FormatString(palm::str::kUnknownPort, {name}));
    errno = kErrPortOpen;
    return -1;
}

int LinkNetPort(int descriptor) {
    LinkSocket* s = link_find(descriptor);
    if (!s || !s->device) return -1;
    auto* tcp = dynamic_cast<lines::TcpPort*>(s->device->port.get());
    return tcp ? tcp->LocalPort() : -1;
}

// No socket is ever bound to "USB" here.
int UsbWaitForDevice(int descriptor, int timeoutMs) {
    (void)descriptor;
    (void)timeoutMs;
    return -1;
}

// A connected socket, such as the desktop's end of a loopback pair, taken
// over by the line.
int LinkBindFd(int descriptor, int fd, const std::string& name) {
    if (!lines::StartWinsock()) {
        errno = ENOTSUP;
        return -1;
    }
    return LinkBindPort(descriptor, std::make_unique<lines::SocketPort>(lines::WinSocket(SOCKET(fd))), name);
}

}  // namespace plink
