// The socket table and the socket calls.

#include "plink/socket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "link_internal.h"
#include "plink/dlp.h"
#include "plink/link_testing.h"
#include "plink/protocol.h"
#include "plink/socket_record.h"

namespace plink {

namespace {

// The socket list is shared by the connection's worker and the threads that
// look sockets up (keep-alive, progress): one mutex guards it.
std::mutex gListMutex;
std::vector<std::unique_ptr<LinkSocket>> gSockets;
int gNextDescriptor = 3;
std::atomic<int> gCloseNesting{0};

thread_local std::string tErrorText;

int NewDescriptorLocked() {
    return gNextDescriptor++;
}

std::unique_ptr<LinkSocket> Unlink(int descriptor) {
    std::lock_guard<std::mutex> lock(gListMutex);
    auto it = std::find_if(gSockets.begin(), gSockets.end(),
                           [&](const auto& s) { return s->descriptor == descriptor; });
    if (it == gSockets.end()) return nullptr;
    std::unique_ptr<LinkSocket> s = std::move(*it);
    gSockets.erase(it);
    return s;
}

// --- operations of a socket that is not bound --------------------------------

int NoListen(LinkSocket*, int) {
    errno = kErrNoOperation;
    return -1;
}
int NoAccept(LinkSocket*) {
    errno = kErrNoOperation;
    return -1;
}
int NothingToClose(LinkSocket*) {
    return 0;
}
int NoTickle(LinkSocket*) {
    errno = kErrNoOperation;
    return -1;
}
int NoSend(LinkSocket*, const std::uint8_t*, std::size_t, int) {
    errno = kErrNoOperation;
    return -1;
}
int NoReceive(LinkSocket*, std::uint8_t*, std::size_t, int) {
    errno = kErrNoOperation;
    return -1;
}

const SocketOps kUnboundOps = {NoListen, NoAccept, NothingToClose, NoTickle, NoSend, NoReceive};

// --- operations of a bound socket --------------------------------------------

int BoundListen(LinkSocket* s, int) {
    return s->line.setSpeed ? s->line.setSpeed(s) : -1;
}

void CopyFields(LinkSocket& to, const LinkSocket& from) {
    to.localAddress = from.localAddress;
    to.remoteAddress = from.remoteAddress;
    to.type = from.type;
    to.protocol = from.protocol;
    to.transactionId = from.transactionId;
    to.nextTransactionId = from.nextTransactionId;
    to.rawDataMarker = from.rawDataMarker;
    to.detectNetwork = from.detectNetwork;
    to.descriptor = from.descriptor;
    to.device = from.device;
    to.currentSpeed = from.currentSpeed;
    to.requestedSpeed = from.requestedSpeed;
    to.speedForced = from.speedForced;
    to.state = from.state;
    to.acceptTimeout = from.acceptTimeout;
    to.dlpVersion = from.dlpVersion;
    to.maxReadLength = from.maxReadLength;
    to.packetsSent = from.packetsSent.load();
    to.packetsReceived = from.packetsReceived.load();
    to.bytesSent = from.bytesSent.load();
    to.bytesReceived = from.bytesReceived.load();
    to.receiveErrors = from.receiveErrors.load();
    to.ops = from.ops;
    to.line = from.line;
    to.logFileName = from.logFileName;
    to.log = from.log;
    to.timeouts = from.timeouts;
}

// The copy made during an accept counted traffic that belongs to the
// listening socket when the copy is not kept.
void TakeCounters(LinkSocket& listener, const LinkSocket& copy) {
    listener.packetsSent = copy.packetsSent.load();
    listener.packetsReceived = copy.packetsReceived.load();
    listener.bytesSent = copy.bytesSent.load();
    listener.bytesReceived = copy.bytesReceived.load();
    listener.receiveErrors = copy.receiveErrors.load();
}

void PeerAccepted(LinkSocket& socket) {
    if (socket.device && socket.device->port) socket.device->port->PeerAccepted();
}

int BoundAccept(LinkSocket* listener) {
    auto copy = std::make_unique<LinkSocket>();
    CopyFields(*copy, *listener);
    listener->acceptTimeout = 0;
    LinkSocket* c = copy.get();

    int r = c->line.readPacket ? c->line.readPacket(c, c->acceptTimeout) : 0;
    if (r <= 0) {
        TakeCounters(*listener, *c);
        if (r == 0) errno = kErrTimeout;
        return -1;
    }
    if (c->type == kTypeNet) {
        // A network-framed handheld: the listening socket itself carries the
        // connection.
        listener->type = kTypeNet;
        listener->state = LinkState::kConnected;
        listener->detectNetwork = c->detectNetwork;
        TakeCounters(*listener, *c);
        // A failure shows on the first request.
        if (NetHandshake(listener) > 0) PeerAccepted(*listener);
        return listener->descriptor;
    }
    CmpMessage wakeup;
    if (CmpReceive(c, wakeup) < 0) {
        TakeCounters(*listener, *c);
        return -1;
    }
    if ((wakeup.version & 0xFF00) != 0x0100) {
        CmpSendAbort(c, kCmpAbortReason);
        TakeCounters(*listener, *c);
        errno = kErrVersion;
        return -1;
    }
    if (static_cast<std::uint32_t>(c->requestedSpeed) > wakeup.bitRate && !c->speedForced)
        c->requestedSpeed = static_cast<std::int32_t>(wakeup.bitRate);
    c->currentSpeed = static_cast<std::uint32_t>(c->requestedSpeed);
    c->dlpVersion = wakeup.version;
    if (CmpSendInit(c, c->currentSpeed, true) < 0) {
        TakeCounters(*listener, *c);
        return -1;
    }
    LinkFlush(c);
    if (c->line.setSpeed) c->line.setSpeed(c);
    if (c->timeouts.speedSettle > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(c->timeouts.speedSettle));
    c->state = LinkState::kConnected;
    PeerAccepted(*c);
    c->parentDescriptor = listener->descriptor;
    {
        std::lock_guard<std::mutex> lock(gListMutex);
        c->descriptor = NewDescriptorLocked();
        gSockets.push_back(std::move(copy));
    }
    return c->descriptor;
}

int BoundClose(LinkSocket* s) {
    if ((s->type == kTypeStream || s->type == kTypeNet) && s->EndDue()) {
        std::uint8_t status[2] = {0, 0};
        if (DlpExchange(s->descriptor, kDlpCmdEndConnection, kDlpFirstArgId, status, 2, nullptr, 0,
                        kDlpFormMedium) == 0)
            s->MarkEnded();
    }
    LinkDevice* d = s->device.get();
    if (d) {
        if (d->open && d->port && s->IsConnected()) {
            LinkFlush(s);
            s->currentSpeed = 9600;
            if (s->line.setSpeed) s->line.setSpeed(s);
        }
        s->outputQueue.clear();
        s->Break();  // a late send on this record fails at once
        // The line closes with the last socket that uses it.
        if (s->device.use_count() == 1 && s->line.closeLine) s->line.closeLine(s);
    }
    s->log.reset();
    s->device.reset();
    s->localAddress.clear();
    s->remoteAddress.clear();
    return 0;
}

int BoundTickle(LinkSocket* s) {
    if (s->type == kTypeStream) {
        if (s->IsBroken()) {
            errno = kErrTimeout;
            return -1;
        }
        if (!s->IsConnected() || s->busy) return -1;
        int r = PadpSend(s, nullptr, 0, kPadpTickle);
        LinkFlush(s);
        return r;
    }
    if (s->type == kTypeNet)
        return DlpExchange(s->descriptor, kDlpCmdBeginOperation, 0, nullptr, 0, nullptr, 0, kDlpFormMedium);
    errno = kErrNoTickle;
    return -1;
}

int BoundSend(LinkSocket* s, const std::uint8_t* data, std::size_t length, int) {
    if (s->type == kTypeNet) return NetSend(s, data, length);
    return PadpSend(s, data, length, kPadpData);
}

int BoundReceive(LinkSocket* s, std::uint8_t* buffer, std::size_t length, int) {
    if (s->type == kTypeNet) return NetReceive(s, buffer, length);
    return PadpReceive(s, buffer, length);
}

const SocketOps kBoundOps = {BoundListen, BoundAccept, BoundClose, BoundTickle, BoundSend, BoundReceive};

}  // namespace

// --- shared helpers ----------------------------------------------------------

LinkTimeouts& LinkDefaultTimeouts() {
    static LinkTimeouts defaults;
    return defaults;
}

std::int64_t LinkNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetLinkErrorText(std::string text) {
    tErrorText = std::move(text);
}
const std::string& LinkLastErrorText() {
    return tErrorText;
}

int MakeLinkAddress(LinkAddress& address, const std::string& lineName) {
    address.family = kDomainPalm;
    std::size_t n = std::min(lineName.size(), sizeof address.name - 1);
    std::memcpy(address.name, lineName.data(), n);
    address.name[n] = 0;
    return static_cast<int>(sizeof address.family + n + 1);
}

std::string NetLineName(const std::string& address, std::uint16_t port) {
    return "NET:" + address + ":" + std::to_string(port);
}

void InstallBoundOperations(LinkSocket* s) {
    s->line.closeLine = LineClose;
    s->line.setSpeed = LineSetSpeed;
    s->line.writeOne = LineWriteOne;
    s->line.readPacket = LineReadPacket;
    s->ops = kBoundOps;
    s->device->open = true;
    if (!s->logFileName.empty()) s->log = ByteLog::Open(s->logFileName);
}

std::size_t LinkSocketCount() {
    std::lock_guard<std::mutex> lock(gListMutex);
    return gSockets.size();
}

// --- the calls ---------------------------------------------------------------

int pi_socket(int domain, int type, int protocol) {
    if (protocol == 0) protocol = type == kTypeStream ? kProtoPadp : kProtoSlp;
    if ((domain != kDomainPalm && domain != kDomainInet) || (type != kTypeStream && type != kTypeRaw) ||
        (protocol != kProtoPadp && protocol != kProtoSlp)) {
        errno = kErrInvalid;
        return -1;
    }
    auto s = std::make_unique<LinkSocket>();
    s->type = type;
    s->protocol = protocol;
    s->ops = kUnboundOps;
    s->device = std::make_shared<LinkDevice>();
    if (std::getenv("PILOTLOG")) {
        const char* name = std::getenv("PILOTLOGFILE");
        s->logFileName = name && *name ? name : "Debug.log";
    }
    std::lock_guard<std::mutex> lock(gListMutex);
    s->descriptor = NewDescriptorLocked();
    int d = s->descriptor;
    gSockets.push_back(std::move(s));
    return d;
}

LinkSocket* link_find(int descriptor) {
    std::lock_guard<std::mutex> lock(gListMutex);
    for (auto& s : gSockets)
        if (s->descriptor == descriptor) return s.get();
    return nullptr;
}

static LinkSocket* Find(int descriptor) {
    LinkSocket* s = link_find(descriptor);
    if (!s) errno = kErrNoSocket;
    return s;
}

// Runs a command on the socket: 0, or -1 (errno 3) when there is none.
template <typename Command>
static int OnSocket(int descriptor, Command command) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    command(*s);
    return 0;
}

int pi_bind(int descriptor, const LinkAddress* address, int length) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    if (!address || length < static_cast<int>(sizeof address->family) + 1) {
        errno = kErrInvalid;
        return -1;
    }
    std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(length) - sizeof address->family,
                                             sizeof address->name);
    std::string name(address->name, strnlen(address->name, room));
    if (address->family == kDomainInet) return -1;
    if (address->family == kDomainPalm && !name.empty() && name[0] == '.') return -1;
    if (s->device && s->device->open) {
        SetLinkErrorText("socket is already bound");
        errno = kErrInvalid;
        return -1;
    }
    if (s->type == kTypeStream) {
        if (s->requestedSpeed == -1) s->requestedSpeed = 9600;
        s->currentSpeed = 9600;
    } else {
        s->requestedSpeed = 57600;
        s->currentSpeed = 57600;
    }
    SetLinkErrorText("");
    if (LineOpenByName(s, name) < 0) return -1;
    s->device->name = name;
    s->localAddress = name;
    s->remoteAddress = name;
    InstallBoundOperations(s);
    // The line starts at 9600 bit/s (57600 for raw sockets).
    s->line.setSpeed(s);
    return 0;
}

int LinkBindPort(int descriptor, std::unique_ptr<LinePort> port, const std::string& name) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    if (!port || (s->device && s->device->open)) {
        errno = kErrInvalid;
        return -1;
    }
    if (s->type == kTypeStream) {
        if (s->requestedSpeed == -1) s->requestedSpeed = 9600;
        s->currentSpeed = 9600;
    } else {
        s->requestedSpeed = 57600;
        s->currentSpeed = 57600;
    }
    s->device->port = std::move(port);
    s->device->name = name;
    s->localAddress = name;
    s->remoteAddress = name;
    InstallBoundOperations(s);
    s->line.setSpeed(s);
    return 0;
}

int pi_listen(int descriptor, int backlog) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    return s->ops.listen(s, backlog);
}

int pi_accept(int descriptor, LinkAddress* address, int* addressLength) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    int r = s->ops.accept(s);
    if (r >= 0 && address && addressLength && *addressLength > 0) {
        LinkAddress a;
        int n = MakeLinkAddress(a, s->localAddress);
        int copy = std::min(n, *addressLength);
        std::memcpy(address, &a, static_cast<std::size_t>(std::min<int>(copy, sizeof a)));
        *addressLength = copy;
    }
    return r;
}

int link_send(int descriptor, const void* data, std::size_t length, int flags) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    std::lock_guard<std::recursive_mutex> lock(s->io);
    return s->ops.send(s, static_cast<const std::uint8_t*>(data), length, flags);
}

int link_recv(int descriptor, void* buffer, std::size_t length, int flags) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    std::lock_guard<std::recursive_mutex> lock(s->io);
    return s->ops.receive(s, static_cast<std::uint8_t*>(buffer), length, flags);
}

int link_tickle(int descriptor) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    std::unique_lock<std::recursive_mutex> lock(s->io, std::try_to_lock);
    if (!lock.owns_lock()) return -1;  // busy with a request of another thread
    return s->ops.tickle(s);
}

int link_close(int descriptor) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    int r;
    {
        std::lock_guard<std::recursive_mutex> lock(s->io);
        ++gCloseNesting;
        r = s->ops.close(s);
        --gCloseNesting;
    }
    if (r != 0) return r;
    int parent = s->parentDescriptor;
    Unlink(descriptor);  // frees the record
    if (parent >= 0) {
        // The listening socket this one was accepted on has no further use.
        if (LinkSocket* p = link_find(parent)) {
            {
                std::lock_guard<std::recursive_mutex> lock(p->io);
                p->ops.close(p);
            }
            Unlink(parent);
        }
    }
    return 0;
}

bool LinkIsBroken(int descriptor) {
    LinkSocket* s = Find(descriptor);
    return s && s->IsBroken();
}

bool LinkIsConnected(int descriptor) {
    LinkSocket* s = Find(descriptor);
    return s && s->IsConnected();
}

int LinkMarkEnded(int descriptor) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    std::lock_guard<std::recursive_mutex> lock(s->io);
    s->MarkEnded();
    return 0;
}

int LinkAssumeDlpVersion(int descriptor, std::uint16_t version) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    if (s->dlpVersion == 0) s->dlpVersion = version;
    return 0;
}

int LinkForceSpeed(int descriptor, std::uint32_t bitRate) {
    return OnSocket(descriptor, [&](LinkSocket& s) {
        s.requestedSpeed = static_cast<std::int32_t>(bitRate);
        s.speedForced = true;
    });
}

std::uint32_t LinkCurrentSpeed(int descriptor) {
    LinkSocket* s = Find(descriptor);
    return s ? s->currentSpeed : 0;
}

int LinkSetAcceptTimeout(int descriptor, int milliseconds) {
    return OnSocket(descriptor, [&](LinkSocket& s) { s.acceptTimeout = milliseconds; });
}

int LinkSetTimeouts(int descriptor, const LinkTimeouts& timeouts) {
    return OnSocket(descriptor, [&](LinkSocket& s) { s.timeouts = timeouts; });
}

LinkCounters LinkGetCounters(int descriptor) {
    LinkCounters c;
    if (LinkSocket* s = Find(descriptor)) {
        c.packetsSent = s->packetsSent.load(std::memory_order_relaxed);
        c.packetsReceived = s->packetsReceived.load(std::memory_order_relaxed);
        c.bytesSent = s->bytesSent.load(std::memory_order_relaxed);
        c.bytesReceived = s->bytesReceived.load(std::memory_order_relaxed);
        c.receiveErrors = s->receiveErrors.load(std::memory_order_relaxed);
    }
    return c;
}

const char* LinkErrorText(int error) {
    switch (error) {
        case kErrPortOpen:
            return "the line cannot be opened";
        case kErrNoSocket:
            return "no socket with this descriptor";
        case kErrInvalid:
            return "invalid argument";
        case kErrNoOperation:
            return "the socket has no such operation";
        case kErrHandheldFlagged:
            return "the handheld flagged an error";
        case kErrTimeout:
            return "no answer in time";
        case kErrVersion:
            return "unsupported protocol version";
        case kErrNoTickle:
            return "no keep-alive on this socket type";
        case kErrDlpAnswer:
            return "the handheld answered with an error";
        case kErrWrongAnswer:
            return "the answer did not belong to the request";
        default:
            return "";
    }
}

// --- test seam ---------------------------------------------------------------

int LinkTestConnect(int descriptor) {
    return OnSocket(descriptor, [&](LinkSocket& s) { s.state = LinkState::kConnected; });
}

int LinkTestDisconnect(int descriptor) {
    return OnSocket(descriptor, [&](LinkSocket& s) { s.state = LinkState::kIdle; });
}

int LinkTestSetDlpVersion(int descriptor, std::uint16_t version) {
    return OnSocket(descriptor, [&](LinkSocket& s) { s.dlpVersion = version; });
}

int LinkTestUseNetworkFraming(int descriptor) {
    return OnSocket(descriptor, [&](LinkSocket& s) {
        s.type = kTypeNet;
        s.detectNetwork = 0;
    });
}

int LinkTestSetTransactionId(int descriptor, std::uint8_t id) {
    return OnSocket(descriptor, [&](LinkSocket& s) { s.transactionId = id; });
}

int link_version(int descriptor) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    return s->dlpVersion;
}

int LinkHandheldWaiting(int descriptor) {
    LinkSocket* s = Find(descriptor);
    if (!s) return -1;
    LinkDevice* d = s->device.get();
    if (!d || !d->port) return 0;
    return d->ReadAheadBytes() > 0 || d->port->Calling() ? 1 : 0;
}

std::uint32_t LinkLineSpeed(int descriptor) {
    LinkSocket* s = link_find(descriptor);
    if (!s || !s->device || !s->device->port) return 0;
    return s->device->port->Speed();
}

}  // namespace plink
