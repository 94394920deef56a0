// DeviceConnection: opening the port, waiting for the handheld, keeping the
// link alive and closing it.

#include "device/device_connection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "device/settings_keys.h"
#include "device/shared_state.h"
#include "device/worker_host.h"
#include "plink/dlp_requests.h"
#include "plink/socket.h"

namespace device {

// Setting values 0 to 11 are zero-based COM numbers, so 0 gives "COM1" and 11 gives "COM12"; 12 to
// 14 name the other transports. A negative or larger value falls back to "COM1" rather than
// failing.
std::string PortNameFromSetting(int portValue) {
    if (portValue >= 0 && portValue <= 11) return "COM" + std::to_string(portValue + 1);
    switch (portValue) {
        case 12:
            return "USB";
        case 13:
            return "IRDA";
        case 14:
            return "NET";
        default:
            return "COM1";
    }
}

// Maps a list position to a line speed. Position 3 has no case of its own: it shares the default
// of 57600 with out-of-range values. The result is therefore never 0, which Open takes to mean
// that no speed is forced.
std::int32_t SpeedFromSetting(int speedValue) {
    switch (speedValue) {
        case 0:
            return 9600;
        case 1:
            return 19200;
        case 2:
            return 38400;
        case 4:
            return 115200;
        case 5:
            return 128000;
        case 6:
            return 256000;
        default:
            return 57600;
    }
}

std::string ConfiguredPortName(WorkerServices& host) {
    // A device path in the settings wins over the port list and is returned unchanged.
    std::string devicePath = ReadSetting(host, setting::kConnectionDevice);
    if (!devicePath.empty()) return devicePath;
    std::string name = PortNameFromSetting(ReadSetting(host, setting::kConnectionPort));
    if (name == "NET") {
        std::string address = ReadSetting(host, setting::kConnectionNetAddress);
        int port = ReadSetting(host, setting::kConnectionNetPort);
        // An out-of-range port becomes the default before the narrowing cast below, where 70000
        // would otherwise wrap to 4464.
        if (port < 0 || port > 65535) port = plink::kDefaultNetPort;
        // With no address and the default port there is nothing to add, so the plain "NET" name is
        // kept.
        if (!address.empty() || port != plink::kDefaultNetPort)
            return plink::NetLineName(address, static_cast<std::uint16_t>(port));
    }
    return name;
}

std::int32_t ConfiguredSpeed(WorkerServices& host) {
    return SpeedFromSetting(ReadSetting(host, setting::kConnectionSpeed));
}

std::string BindNameForPort(const std::string& portName) {
    return portName;
}

// Returns an object even on failure, so the caller must check for an open socket and can read the
// cause from LastError. With deferAccept the socket is bound but not yet listening, and
// AcceptConnection has to follow, as WaitForHandheld does.
std::unique_ptr<DeviceConnection> DeviceConnection::Open(const std::string& portName, bool announce,
                                                         bool deferAccept, std::int32_t speed) {
    std::unique_ptr<DeviceConnection> c(new DeviceConnection());
    c->portName_ = BindNameForPort(portName);

    int sd = plink::pi_socket(plink::kDomainPalm, plink::kTypeStream, plink::kProtoPadp);
    if (sd < 0) {
        c->Fail("pi_socket");
        return c;
    }
    plink::LinkAddress address;
    int length = plink::MakeLinkAddress(address, c->portName_);
    if (plink::pi_bind(sd, &address, length) < 0) {
        // The error is recorded before link_close, which could overwrite errno.
        c->Fail("pi_bind");
        plink::link_close(sd);
        return c;
    }
    c->socket_ = sd;
    // Requests made before the handshake assume a current handheld.
    plink::LinkAssumeDlpVersion(sd, 0x0103);
    if (speed != 0) {
        c->speed_ = speed;
        plink::LinkForceSpeed(sd, static_cast<std::uint32_t>(speed));
    }
    if (!deferAccept) {
        if (announce) {
            std::fputs("Waiting for connection (press the HotSync button)...\n", stdout);
            std::fflush(stdout);
        }
        if (!c->AcceptConnection()) {
            plink::link_close(c->socket_);
            c->socket_ = -1;
        }
    }
    return c;
}

DeviceConnection::~DeviceConnection() {
    Close();
}

// errno is saved first because the calls after it may change it. The library's own text is
// preferred and strerror is the fallback. Both strings change under one lock, which the getters
// also take before copying them out.
void DeviceConnection::Fail(const char* call) {
    int error = errno;
    std::string reason = plink::LinkLastErrorText();
    if (reason.empty()) reason = std::strerror(error);
    std::lock_guard<std::mutex> lock(errorLock_);
    lastReason_ = reason;
    lastError_ = std::string(call) + ": " + reason;
    std::fprintf(stderr, "%s\n", lastError_.c_str());
}

std::string DeviceConnection::LastError() const {
    std::lock_guard<std::mutex> lock(errorLock_);
    return lastError_;
}

std::string DeviceConnection::LastReason() const {
    std::lock_guard<std::mutex> lock(errorLock_);
    return lastReason_;
}

// The two queries signal success differently: the USB wait returns 0, the general one returns 1.
// Any other result, errors included, counts as nobody calling.
bool DeviceConnection::IsHandheldCalling() {
    if (socket_ == -1) return false;
    if (portName_ == "USB") return plink::UsbWaitForDevice(socket_, 1) == 0;
    return plink::LinkHandheldWaiting(socket_) == 1;
}

// Swaps the bound socket for the accepted one. A failure leaves socket_ as it was, so a later call
// can try again. If pi_accept returns the same descriptor, listening_ is not set, and Close does
// not handle that descriptor twice.
bool DeviceConnection::AcceptConnection() {
    if (socket_ == -1) return false;
    if (plink::pi_listen(socket_, 1) < 0) {
        Fail("pi_listen");
        return false;
    }
    int accepted = plink::pi_accept(socket_, nullptr, nullptr);
    if (accepted < 0) {
        Fail("pi_accept");
        return false;
    }
    // The listening socket stays bound (the accepted one shares its line)
    // and is closed after the accepted one.
    if (accepted != socket_) listening_ = socket_;
    socket_ = accepted;
    connected_ = true;
    return true;
}

// A missing socket and one the library can no longer find both count as broken, so callers need no
// separate check for a closed connection.
bool DeviceConnection::IsLinkBroken() const {
    if (socket_ == -1) return true;
    return !plink::link_find(socket_) || plink::LinkIsBroken(socket_);
}

int DeviceConnection::KeepAlive() {
    if (socket_ == -1) return -1;
    return plink::link_tickle(socket_);
}

// May be called repeatedly, and the destructor relies on that: each descriptor is set to -1 once
// handled, so a second call skips both. The item lists are emptied too, since they belong to the
// session that ends here.
void DeviceConnection::Close() {
    if (socket_ != -1) {
        // The handheld ends its side itself; no end-of-connection request.
        if (plink::LinkMarkEnded(socket_) == 0) {
            // link_close is retried until it returns 0, at most 25 times; after that the
            // descriptor is given up.
            for (int attempt = 0; attempt < 25; ++attempt)
                if (plink::link_close(socket_) == 0) break;
        }
        socket_ = -1;
    }
    if (listening_ != -1) {
        if (plink::LinkMarkEnded(listening_) == 0) plink::link_close(listening_);
        listening_ = -1;
    }
    connected_ = false;
    cardItems.Clear();
    items.Clear();
}

int DeviceConnection::RemoteCall(plink::RemoteCallParams& call, std::uint32_t* result) {
    // Refuses the call with -1 when there is no socket or the ROM is OS 5 or later. The version
    // tested is the one IdentifyHandheld stores in romVersion.
    if (socket_ == -1 || palm::IsOs5OrLater(romVersion.load())) return -1;
    return plink::DlpRemoteCall(socket_, call, result);
}

void DeviceConnection::ShowTextOnHandheld(const std::string& text, int x, int y) {
    // WinDrawChars (chars, length, x, y). The text goes by reference; the
    // trap call carries at most 255 bytes per parameter.
    constexpr std::uint16_t kTrapWinDrawChars = 0xA220;
    std::string bytes = text.substr(0, 255);
    std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    // Parameters of 1, 2 or 4 bytes travel as integers: give those the
    // value whose big-endian form is the text.
    std::uint32_t small = 0;
    // For "Hi" the bytes 0x48 and 0x69 build up 0x4869. Longer texts push their first bytes out of
    // the 32 bits, which does no harm because they are sent from raw instead.
    for (std::uint8_t b : raw) small = (small << 8) | b;
    std::uint8_t small8 = static_cast<std::uint8_t>(small);
    std::uint16_t small16 = static_cast<std::uint16_t>(small);
    void* reference = raw.data();
    if (raw.size() == 1) reference = &small8;
    if (raw.size() == 2) reference = &small16;
    if (raw.size() == 4) reference = &small;
    if (raw.empty()) return;
    plink::RemoteCallParams call;
    call.trap = kTrapWinDrawChars;
    // The answer is read (and ignored) so that it cannot be taken for the
    // answer of the next request.
    call.resultRegister = 1;
    call.params.push_back(
        plink::RemoteCallParam::Reference(static_cast<std::uint8_t>(raw.size()), reference));
    call.params.push_back(plink::RemoteCallParam::Value(2, static_cast<std::uint32_t>(raw.size())));
    // The cast keeps a negative coordinate as its 16-bit pattern, so -1 travels as 0xFFFF.
    call.params.push_back(plink::RemoteCallParam::Value(2, static_cast<std::uint16_t>(x)));
    call.params.push_back(plink::RemoteCallParam::Value(2, static_cast<std::uint16_t>(y)));
    std::uint32_t ignored = 0;
    RemoteCall(call, &ignored);
}

std::uint64_t DeviceConnection::BytesSent() const {
    return socket_ == -1 ? 0 : plink::LinkGetCounters(socket_).bytesSent;
}

std::uint64_t DeviceConnection::BytesReceived() const {
    return socket_ == -1 ? 0 : plink::LinkGetCounters(socket_).bytesReceived;
}

// Polls until a handheld is accepted, then posts the event and returns 1; a stop request returns 0
// without a post. The connection is loaded anew on each round, so it may be set after the wait has
// begun.
int WaitForHandheld(SharedState& state, WorkerHost& host, std::chrono::milliseconds poll) {
    for (;;) {
        DeviceConnection* c = state.connection.load();
        if (c && c->IsOpen()) {
            // Asking first keeps this thread out of pi_accept while nobody is calling, so it can
            // still notice a stop request. A failed accept just leads to another round.
            if (c->IsHandheldCalling() && c->AcceptConnection()) break;
        }
        // This wait is both the pause between polls and the stop check, so a stop request ends the
        // pause early.
        if (state.stopWaiting.Wait(poll)) return 0;
    }
    host.PostHandheldConnected();
    return 1;
}

}  // namespace device
