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

#include <cstddef>
#include <cstdint>
#include <memory>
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
// Text for one of the values above ("" for anything else, which then is an
// errno of the system: see strerror).
const char* LinkErrorText(int error);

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

// The link socket behind a descriptor. Its record belongs to the stack:
// callers name sockets by descriptor and use the queries and commands below.
struct LinkSocket;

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
    // The link's handshake with the peer on this line has completed: a line
    // that listens keeps this peer from now on.
    virtual void PeerAccepted() {}
    // Bit rate the line is set to (0 when the line has none).
    virtual std::uint32_t Speed() const { return 0; }
    virtual void Close() {}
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
    int netGreeting = 8000;   // a network peer's whole handshake, from its connect
    int speedSettle = 100;    // pause after the bit rate change
};
LinkTimeouts& LinkDefaultTimeouts();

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
// (TCP), "USB" (the USB line, plink/usb_backend.h; errno 2 when this
// machine has no USB), "IRDA" (refused, errno 2). A device path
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
// The socket's record, opaque outside the stack; nullptr when there is none.
LinkSocket* link_find(int descriptor);

// --- queries and commands on a socket -----------------------------------------
// Each returns false, 0 or -1 (errno 3) for an unknown descriptor.

// A time-out or a lost line broke the connection: sends and receives fail.
bool LinkIsBroken(int descriptor);
// A handheld is connected (also after the end-of-connection request).
bool LinkIsConnected(int descriptor);
// The session is over without the end-of-connection request: the close
// does not send one (the handheld was told otherwise or is gone). 0 or -1.
int LinkMarkEnded(int descriptor);
// Protocol version the requests assume before the handshake tells the
// real one: set when none is known yet. 0 or -1.
int LinkAssumeDlpVersion(int descriptor, std::uint16_t version);
// Fixes the bit rate the connection asks for: the handheld's offer no
// longer lowers it. 0 or -1.
int LinkForceSpeed(int descriptor, std::uint32_t bitRate);
// Bit rate the connection runs at (negotiated), 0 for an unknown descriptor.
std::uint32_t LinkCurrentSpeed(int descriptor);
// How long the first read of the next pi_accept waits (0: the line's
// default). 0 or -1.
int LinkSetAcceptTimeout(int descriptor, int milliseconds);
// Replaces the socket's time-outs (a new socket copies LinkDefaultTimeouts()).
int LinkSetTimeouts(int descriptor, const LinkTimeouts& timeouts);

// Traffic of one socket so far; other threads may ask while it runs.
struct LinkCounters {
    std::uint64_t packetsSent = 0;
    std::uint64_t packetsReceived = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t receiveErrors = 0;  // framing errors (bad sync, checksum, CRC)
};
// All zero for an unknown descriptor.
LinkCounters LinkGetCounters(int descriptor);

// --- helpers for the device connection and tests ----------------------------
// 1 when a handheld seems to be calling on the bound line (serial: bytes in
// the queues; TCP: a connection pending), 0 when not, -1 (errno 3) for an
// unknown descriptor. Never blocks.
int LinkHandheldWaiting(int descriptor);
// The USB line: searches for a handheld until one is held (0) or the time
// is used up (-1); each failed search counts 100 ms, so 1 is one search.
// -1 also for a socket that is not bound to "USB".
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
