#pragma once
// The layers below the socket calls: SLP and network framing, PADP, CMP.
// The socket calls use them; tests and fuzzers drive them directly.

#include <cstddef>
#include <cstdint>

#include "plink/socket_record.h"

namespace plink {

// --- SLP ---------------------------------------------------------------------
inline constexpr std::uint8_t kSlpSync0 = 0xBE, kSlpSync1 = 0xEF, kSlpSync2 = 0xED;
inline constexpr int kSlpHeaderSize = 10;
inline constexpr int kSlpOverhead = 12;  // header and CRC
inline constexpr std::uint8_t kSlpSocketDlp = 3;
inline constexpr std::uint8_t kSlpTypePadp = 2;
inline constexpr std::uint8_t kSlpTypeLoopback = 3;

// --- network framing ---------------------------------------------------------
inline constexpr int kNetHeaderSize = 6;
inline constexpr std::uint8_t kNetTypeData = 1, kNetTypeControl = 2, kNetTypeAbort = 0x28;

// --- PADP --------------------------------------------------------------------
inline constexpr std::uint8_t kPadpData = 1, kPadpAck = 2, kPadpTickle = 4;
inline constexpr std::uint8_t kPadpFirst = 0x80, kPadpLast = 0x40, kPadpError = 0x20;
inline constexpr int kPadpHeaderSize = 4;
inline constexpr std::size_t kPadpFragment = 1024;

// Queues a packet whose body (bodyLength bytes) sits at data + 10 (SLP) or at
// data (type 128 sockets). Nothing is written here.
void SlpQueue(LinkSocket* socket, PacketPtr packet, int bodyLength);
// One step of the packet receiver; 0, or -1 with errno 1025 on a network abort.
int SlpReceiveStep(LinkSocket* socket);
// Puts the receiver back to hunting after a failed read.
void ReceiverReset(LinkSocket* socket);
// Feeds bytes to the receiver as a line would (exactly what it asks for, the
// rest is returned unused). For fuzzers and benchmarks: returns the bytes
// consumed, or -1 on a network abort.
long ReceiverFeed(LinkSocket* socket, const std::uint8_t* data, std::size_t length);
// Writes out the output queue through the line's writeOne.
void LinkFlush(LinkSocket* socket);

// The generic line operations over LinkDevice::port, used by every line.
int LineWriteOne(LinkSocket* socket);
int LineReadPacket(LinkSocket* socket, int timeoutMs);
int LineSetSpeed(LinkSocket* socket);
int LineClose(LinkSocket* socket);

int NetSend(LinkSocket* socket, const std::uint8_t* data, std::size_t length);
int NetReceive(LinkSocket* socket, std::uint8_t* buffer, std::size_t maxLength);
int NetHandshake(LinkSocket* socket);

// Next PADP/network transaction id after `id`: 1..0xFE (0 counts as 0x10).
std::uint8_t NextTransactionId(std::uint8_t id);
int PadpSend(LinkSocket* socket, const std::uint8_t* data, std::size_t length, std::uint8_t padpType);
int PadpReceive(LinkSocket* socket, std::uint8_t* buffer, std::size_t maxLength);

// --- CMP ---------------------------------------------------------------------
inline constexpr std::uint8_t kCmpWakeup = 1, kCmpInit = 2, kCmpAbort = 3;
inline constexpr std::uint8_t kCmpChangeRate = 0x80;
inline constexpr std::uint8_t kCmpAbortReason = 0x80;
inline constexpr int kCmpSize = 10;

struct CmpMessage {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint16_t version = 0;  // major * 256 + minor
    std::uint16_t reserved = 0;
    std::uint32_t bitRate = 0;
};
int CmpReceive(LinkSocket* socket, CmpMessage& message);
int CmpSendInit(LinkSocket* socket, std::uint32_t bitRate, bool changeRate);
int CmpSendAbort(LinkSocket* socket, std::uint8_t reason);

}  // namespace plink
