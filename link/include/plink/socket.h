#pragma once
// The socket layer of the Palm link: a table of link sockets named by small
// integer descriptors. A socket is bound to one line (serial tty, TCP, USB),
// frames packets with SLP or the network framing, carries messages with PADP
// and is opened by the CMP handshake.
//
// Results follow the C convention of the stack: -1 for failure with `errno`
// (thread-local) saying why, see the kErr* values below. A readable text for
// line troubles (port in use, permission, missing device) is kept per thread
// and returned by LinkLastErrorText().

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace plink {

// --- errno values left by the stack -----------------------------------------
inline constexpr int kErrPortOpen = 2;            // the line cannot be opened
inline constexpr int kErrNoSocket = 3;            // no socket with this descriptor
inline constexpr int kErrInvalid = 22;            // pi_socket: unsupported combination
inline constexpr int kErrNoOperation = 40;        // the socket has no such operation
inline constexpr int kErrHandheldFlagged = 1025;  // error flag 0x20, or a network abort
inline constexpr int kErrTimeout = 1026;          // no answer in time; socket now broken
inline constexpr int kErrVersion = 1027;          // unsupported CMP version
inline constexpr int kErrNoTickle = 1028;         // tickle on a socket type without tickle
inline constexpr int kErrDlpAnswer = -5;          // the handheld answered a DLP request with an error
inline constexpr int kErrWrongAnswer = -1024;     // the answer did not belong to the request

// --- pi_socket arguments -----------------------------------------------------
inline constexpr int kDomainPalm = 81;
inline constexpr int kDomainInet = 2;
inline constexpr int kTypeStream = 16;  // messages over PADP
inline constexpr int kTypeRaw = 48;     // raw packets (accepted, unused)
inline constexpr int kTypeNet = 128;    // network framing (set by the receiver)
inline constexpr int kProtoPadp = 82;
inline constexpr int kProtoSlp = 81;

// Port name of the TCP line. "NET" listens on all interfaces, port 14238;
// "NET:port", "NET:address:port" choose another one (port 0: ephemeral, see
// LinkNetPort()). Build such names with NetLineName().
inline constexpr std::uint16_t kDefaultNetPort = 14238;

// --- records -----------------------------------------------------------------
inline constexpr std::size_t kPacketCapacity = 65548;

struct LinkPacket {
    int length = 0;  // bytes of the raw packet (SLP: size + 12; network: body length)
    std::uint8_t source = 0;
    std::uint8_t destination = 0;
    std::uint8_t type = 0;
    std::uint8_t transactionId = 0;
    std::uint8_t data[kPacketCapacity];  // raw bytes; left uninitialised on purpose
};
using PacketPtr = std::unique_ptr<LinkPacket>;
PacketPtr NewPacket();

struct LinkSocket;

// States of the packet receiver (the same numbers serve both framings).
enum class ReceiveState : int {
    kIdle = 0,    // no packet started
    kSync1 = 1,   // SLP: hunting for 0xBE (or 0x01); network: header complete
    kSync2 = 2,   // SLP: second sync byte; network: body complete
    kSync3 = 3,   // third sync byte
    kHeader = 4,  // rest of the header (or the network length bytes)
    kBody = 5,    // body and CRC
};

// A byte transport behind a line: serial tty, TCP connection, or an
// in-process peer for tests. Every wait is bounded by the deadline.
class LinePort {
  public:
    virtual ~LinePort() = default;
    // Reads up to `length` bytes before `deadlineMs` (steady clock, see
    // LinkNowMs()). Returns bytes read (> 0), 0 on time-out, -1 when the line
    // failed (device vanished, peer closed).
    virtual long Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) = 0;
    // Writes all bytes or fails: true on success.
    virtual bool Write(const std::uint8_t* data, std::size_t length) = 0;
    // Configures the bit rate; 0 on success, -1 when refused. Lines without
    // a bit rate return 1.
    virtual int SetSpeed(std::uint32_t bitRate) {
        (void)bitRate;
        return 1;
    }
    // True when a handheld seems to be calling (bytes waiting, a connection
    // pending). Must not block.
    virtual bool Calling() { return false; }
    // Bit rate the line is set to (0 when the line has none).
    virtual std::uint32_t Speed() const { return 0; }
    virtual void Close() {}
};

struct LinkDevice {
    int handle = 0;  // 1 while the line is open
    int handle2 = -1;
    ReceiveState receiveState = ReceiveState::kIdle;
    int bytesExpected = 0;
    int refCount = 1;
    PacketPtr packet;                // the packet being received
    int writePosition = 0;           // offset into packet->data
    std::unique_ptr<LinePort> port;  // the open line
    std::string name;                // the line name given to pi_bind
    bool lineLost = false;           // the last read found the line gone (peer closed, device vanished)
};

// Time-outs of the protocol layers, in milliseconds. Copied into every new
// socket from LinkDefaultTimeouts(); tests shrink them.
struct LinkTimeouts {
    int defaultRead = 3000;   // readPacket with 0
    int padpAck = 5000;       // wait for one acknowledgement
    int padpAttempts = 10;    // tries per fragment
    int padpReceive = 30000;  // wait for the next fragment (tickles extend it)
    int padpRead = 32000;     // one readPacket while receiving
    int netReceive = 4000;    // NetReceive's readPacket
    int netHandshake = 5000;  // each answer of the network handshake
    int speedSettle = 100;    // pause after the bit rate change
};
LinkTimeouts& LinkDefaultTimeouts();

// Operation slots. Socket operations: listen, accept, close, tickle, send,
// receive. Line operations: closeLine, setSpeed, writeOne, readPacket.
struct SocketOps {
    int (*listen)(LinkSocket*, int backlog);
    int (*accept)(LinkSocket*);
    int (*close)(LinkSocket*);
    int (*tickle)(LinkSocket*);
    int (*send)(LinkSocket*, const std::uint8_t* data, std::size_t length, int flags);
    int (*receive)(LinkSocket*, std::uint8_t* buffer, std::size_t length, int flags);
};
struct LineOps {
    int (*closeLine)(LinkSocket*);
    int (*setSpeed)(LinkSocket*);
    int (*writeOne)(LinkSocket*);
    int (*readPacket)(LinkSocket*, int timeoutMs);
};

struct LinkSocket {
    std::string localAddress;  // line name given to pi_bind
    std::string remoteAddress;
    int type = 0;
    int protocol = 0;
    std::uint8_t transactionId = 0xFF;
    std::uint8_t nextTransactionId = 0;
    std::uint8_t rawDataMarker = 0;
    std::uint8_t detectNetwork = 1;
    int descriptor = -1;
    std::shared_ptr<LinkDevice> device;
    std::deque<PacketPtr> outputQueue;
    std::deque<PacketPtr> inputQueue;
    std::uint32_t currentSpeed = 0;
    std::int32_t requestedSpeed = -1;
    int speedForced = 0;
    int state = 0;  // bit 0 connected, bit 1 connection ended
    int connected = 0;
    int broken = 0;  // -1 once broken
    int acceptTimeout = 0;
    std::atomic<int> busy{0};
    std::uint16_t dlpVersion = 0;
    std::uint16_t maxReadLength = 0xFFFF;
    // Counters; other threads read them for progress, hence atomic.
    std::atomic<std::uint64_t> packetsSent{0}, packetsReceived{0}, bytesSent{0}, bytesReceived{0},
        receiveErrors{0};
    SocketOps ops{};
    LineOps line{};
    std::string logFileName;  // empty: no byte log
    std::shared_ptr<class ByteLog> log;
    LinkTimeouts timeouts = LinkDefaultTimeouts();
    // The listening socket an accepted socket came from (-1: none). Closing
    // the accepted socket also retires its listener, so the line closes.
    int parentDescriptor = -1;
    // Held by each send, receive, close and whole DLP exchange: a keep-alive
    // from another thread never lands in the middle of one (link_tickle
    // gives up with -1 instead of waiting).
    std::recursive_mutex io;

    LinkSocket() = default;
    LinkSocket(const LinkSocket&) = delete;
    LinkSocket& operator=(const LinkSocket&) = delete;
};

// Address given to pi_bind: a 16-bit family and a zero-terminated line name.
struct LinkAddress {
    std::uint16_t family = kDomainPalm;
    char name[256] = {};
};
// Fills a LinkAddress; returns the length to pass to pi_bind.
int MakeLinkAddress(LinkAddress& address, const std::string& lineName);
std::string NetLineName(const std::string& address, std::uint16_t port);

// --- calls -------------------------------------------------------------------
// Descriptor, or -1 (errno 22 for an unsupported domain/type/protocol).
int pi_socket(int domain, int type, int protocol);
// 0, or -1. Names: "COM1".."COM32" (/dev/ttyS0..31), "/dev/..." device paths
// (a pty slave path works), other plain names below /dev, "NET[:addr][:port]"
// (TCP), "USB" (not available yet), "IRDA" (refused, errno 2). A device path
// that does not exist yet is watched and opened when it appears.
int pi_bind(int descriptor, const LinkAddress* address, int length);
// The line's setSpeed result: 0 or 1 success, -1 failure.
int pi_listen(int descriptor, int backlog);
// Descriptor of the connected socket, or -1 (1026 nothing in time, 1027 CMP
// version). Network-framed handhelds: the listening descriptor itself.
int pi_accept(int descriptor, LinkAddress* address, int* addressLength);
int link_send(int descriptor, const void* data, std::size_t length, int flags);
int link_recv(int descriptor, void* buffer, std::size_t length, int flags);
int link_tickle(int descriptor);
int link_close(int descriptor);
int link_version(int descriptor);
LinkSocket* link_find(int descriptor);

// --- helpers for the device connection and tests ----------------------------
// 1 when a handheld seems to be calling on the bound line (serial: bytes in
// the queues; TCP: a connection pending), 0 when not, -1 (errno 3) for an
// unknown descriptor. Never blocks.
int LinkHandheldWaiting(int descriptor);
// The USB line: not available yet, always -1.
int UsbWaitForDevice(int descriptor, int timeoutMs);
// Port the TCP line listens on (after an ephemeral bind), or -1.
int LinkNetPort(int descriptor);
// Bit rate the serial line is configured to, 0 when not a serial line.
std::uint32_t LinkLineSpeed(int descriptor);
// Binds a socket to a caller-made byte transport (an in-process peer).
int LinkBindPort(int descriptor, std::unique_ptr<LinePort> port, const std::string& name);
// Binds a socket to an open descriptor (a socket pair end, a pty master);
// the socket takes it over and closes it (also when the bind fails).
int LinkBindFd(int descriptor, int fd, const std::string& name);
// Text of the last line trouble on this thread ("" when none).
const std::string& LinkLastErrorText();
// Number of live sockets (tests check that nothing leaks).
std::size_t LinkSocketCount();
// Milliseconds of the steady clock, the time base of LinePort deadlines.
std::int64_t LinkNowMs();

}  // namespace plink
