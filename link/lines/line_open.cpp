// Which line a port name selects.

#include <sys/socket.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "../src/link_internal.h"
#include "palmdata/strings.h"
#include "serial_line.h"
#include "tcp_line.h"
#include "usb_line.h"

namespace plink {

namespace {

bool EqualsNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return i == a.size() && !b[i];
}

// "COM1".."COM32" (any case) -> 1..32, else 0.
int ComNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 5) return 0;
    if (!EqualsNoCase(name.substr(0, 3), "COM")) return 0;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= 32 ? n : 0;
}

}  // namespace

int LineOpenByName(LinkSocket* socket, const std::string& name) {
    if (EqualsNoCase(name, "IRDA")) {
        SetLinkErrorText(palm::LoadString(palm::str::kNoInfraredStack));
        errno = kErrPortOpen;
        return -1;
    }
    if (EqualsNoCase(name, "USB")) return lines::OpenUsbLine(socket);
    if (name.size() >= 3 && EqualsNoCase(name.substr(0, 3), "NET") && (name.size() == 3 || name[3] == ':'))
        return lines::OpenTcpLine(socket, name);
    if (int n = ComNumber(name)) return lines::OpenSerialLine(socket, "/dev/ttyS" + std::to_string(n - 1));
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
    bool isSocket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
    return LinkBindPort(descriptor, std::make_unique<lines::FdPort>(fd, isSocket), name);
}

}  // namespace plink
