#pragma once
// The record behind a socket descriptor: the line, the queues, the receiver
// and the connection state. Only the stack itself, its tests, fuzzers and
// benchmarks see it; everybody else goes through the calls of plink/socket.h.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plink/socket.h"

namespace plink {

// States of the packet receiver (the same numbers serve both framings).
enum class ReceiveState : int {
    kIdle = 0,    // no packet started
    kSync1 = 1,   // SLP: hunting for 0xBE (or 0x01); network: header complete
    kSync2 = 2,   // SLP: second sync byte; network: body complete
    kSync3 = 3,   // third sync byte
    kHeader = 4,  // rest of the header (or the network length bytes)
    kBody = 5,    // body and CRC
};

// The line behind a socket. The listening socket and the socket accepted on
// it share one; the last of them to close closes the line.
struct LinkDevice {
    bool open = false;  // the line is open
    ReceiveState receiveState = ReceiveState::kIdle;
    int bytesExpected = 0;
    PacketPtr packet;                // the packet being received
    int writePosition = 0;           // offset into packet->data
    std::unique_ptr<LinePort> port;  // the open line
    std::string name;                // the line name given to pi_bind
    bool lineLost = false;           // the last read found the line gone (peer closed, device vanished)
    // Bytes read from the line that the receiver has not taken yet: the line
    // is read in large pieces, the receiver takes what each step asks for.
    std::vector<std::uint8_t> readAhead;
    std::size_t readAheadStart = 0, readAheadEnd = 0;
    std::size_t ReadAheadBytes() const { return readAheadEnd - readAheadStart; }
    void DropReadAhead() { readAheadStart = readAheadEnd = 0; }
};

// Where a socket is in its life. One word: a broken socket is broken
// whatever it was before, an ended connection is still counted connected
// for the keep-alive and the flush on close.
enum class LinkState : std::uint8_t {
    kIdle,       // created, bound or listening; closed
    kConnected,  // a handheld is on the line
    kEnded,      // the end-of-connection request went out (or the caller ended the session)
    kBroken,     // a time-out or a lost line: every send and receive fails at once
};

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
    // The last fragment of the last message taken by a receive, as it came
    // (PADP header and data, empty: none yet). The handheld sends the data
    // that follow some answers (card reads) under the answer's transaction
    // id, so a repeat of the answer cannot be told by its id alone.
    std::uint8_t lastTakenId = 0;
    std::vector<std::uint8_t> lastTakenFragment;
    std::uint32_t currentSpeed = 0;
    std::int32_t requestedSpeed = -1;
    bool speedForced = false;  // the caller fixed the bit rate: the handheld's offer does not lower it
    LinkState state = LinkState::kIdle;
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

    bool IsBroken() const { return state == LinkState::kBroken; }
    // Connected, also after the end-of-connection request.
    bool IsConnected() const { return state == LinkState::kConnected || state == LinkState::kEnded; }
    // Connected and the end-of-connection request still due.
    bool EndDue() const { return state == LinkState::kConnected; }
    // A time-out or a lost line: the connection cannot go on.
    void Break() { state = LinkState::kBroken; }
    void MarkEnded() {
        if (state != LinkState::kBroken) state = LinkState::kEnded;
    }
};

}  // namespace plink
