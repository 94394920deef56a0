// The port names the link accepts.

#include "port_names.h"

#include <cctype>

#include "plink/socket.h"

namespace plink::lines {

// Recognizes port names and splits network names into host and port. Matching ignores case, and
// both sides must end together, so "COM" does not match "COM1". The other functions here use
// PortNameIs for their three-letter prefix.
bool PortNameIs(const std::string& name, const char* upper) {
    std::size_t i = 0;
    for (; i < name.size() && upper[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != upper[i]) return false;
    return i == name.size() && !upper[i];
}

int ComNumber(const std::string& name) {
    // Leaves room for one or two digits, so "COM100" is refused before n is built.
    if (name.size() < 4 || name.size() > 5) return 0;
    if (!PortNameIs(name.substr(0, 3), "COM")) return 0;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= 32 ? n : 0;
}

bool IsNetName(const std::string& name) {
    return name.size() >= 3 && PortNameIs(name.substr(0, 3), "NET") && (name.size() == 3 || name[3] == ':');
}

bool ParseNetName(const std::string& name, std::string* host, std::uint16_t* port) {
    *host = "";
    *port = kDefaultNetPort;
    if (name.size() == 3) return true;
    if (name[3] != ':') return false;
    std::string rest = name.substr(4);
    std::string portText;
    // The last colon splits off the port, so the colons of an IPv6 address stay in the host:
    // "[::1]:5000" gives "[::1]" and "5000", and the brackets go next.
    std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        portText = rest;
    } else {
        *host = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
        if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
            *host = host->substr(1, host->size() - 2);
    }
    // Five digits reach at most 99999, so p cannot overflow before the range check.
    if (portText.empty() || portText.size() > 5) return false;
    unsigned long p = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') return false;
        p = p * 10 + static_cast<unsigned long>(c - '0');
    }
    if (p > 65535) return false;
    *port = static_cast<std::uint16_t>(p);
    return true;
}

}  // namespace plink::lines
