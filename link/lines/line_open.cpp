// Which line a port name selects.

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "../src/link_internal.h"
#include "palmdata/strings.h"
#include "port_names.h"
#include "serial_line.h"
#include "tcp_line.h"
#include "usb_line.h"

namespace plink {

// Turns a port name into a line on a link socket, and binds or queries ports by descriptor.
// LineOpenByName tries the fixed names first, then COM numbers, then absolute paths. A refused
// name leaves an error text and errno behind.
int LineOpenByName(LinkSocket* socket, const std::string& name) {
    if (lines::PortNameIs(name, "IRDA")) {
        SetLinkErrorText(palm::LoadString(palm::str::kNoInfraredStack));
        errno = kErrPortOpen;
        return -1;
    }
    if (lines::PortNameIs(name, "USB")) return lines::OpenUsbLine(socket);
    if (lines::IsNetName(name)) return lines::OpenTcpLine(socket, name);
    // ComNumber gives 0 for anything else, so the test fails; COM1 becomes /dev/ttyS0 because tty
    // numbers start at 0.
    if (int n = lines::ComNumber(name))
        return lines::OpenSerialLine(socket, "/dev/ttyS" + std::to_string(n - 1));
    if (!name.empty() && name[0] == '/') return lines::OpenSerialLine(socket, name);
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

int LinkBindFd(int descriptor, int fd, const std::string& name) {
    struct stat st {};
    // FdPort needs this to pick send or write; a descriptor that fstat refuses counts as no
    // socket.
    bool isSocket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    return LinkBindPort(descriptor, std::make_unique<lines::FdPort>(fd, isSocket), name);
}

}  // namespace plink
