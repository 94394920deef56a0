// The network framing: send, receive and the two-message handshake.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link_internal.h"
#include "plink/protocol.h"

namespace plink {

namespace {

// Carries each request and answer as one message with its length in the header, without
// acknowledgement or resending. NetSend puts header and body in one packet, and NetReceive hands
// out the bodies that the receiver in slp.cpp has put on inputQueue. Both work out
// nextTransactionId from transactionId, but only a sent message or a finished handshake stores it
// there. Ids climb to 0xFE and restart at 2, so 0xFD is followed by 0xFE and then 2. Answers are
// matched by order and not by id.
std::uint8_t NextNetId(std::uint8_t id) {
    return id >= 0xFE ? 2 : static_cast<std::uint8_t>(id + 1);
}

// The bytes go out exactly as given, since SlpQueue adds no header on a kTypeNet socket; the
// caller supplies complete framing.
void QueueRaw(LinkSocket* socket, const std::uint8_t* data, std::size_t length) {
    PacketPtr p = NewPacket();
    if (length) std::memcpy(p->data, data, length);
    SlpQueue(socket, std::move(p), static_cast<int>(length));
}

// The handshake messages the desktop answers a network-framed handheld with.
const std::uint8_t kHandshakeA[56] = {0x01, 0x02, 0x00, 0x00, 0x00, 0x32, 0x12, 0x01, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x24, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0x3C, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                                      0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x3C, 0x00, 0x3C, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::uint8_t kHandshakeB[52] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x2E, 0x13, 0x01, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0x00, 0x3C, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00,
                                      0x00, 0x3C, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00};

// Success is judged by the queue and not by what readPacket returns, so a packet that was already
// waiting counts too. One packet is removed per call: each handshake message uses up one answer.
bool AwaitOne(LinkSocket* socket) {
    if (socket->line.readPacket) socket->line.readPacket(socket, socket->timeouts.netHandshake);
    if (socket->inputQueue.empty()) return false;
    socket->inputQueue.pop_front();  // its content is not needed
    return true;
}

}  // namespace

int NetSend(LinkSocket* socket, const std::uint8_t* data, std::size_t length) {
    if (socket->IsBroken()) {
        errno = kErrTimeout;
        return -1;
    }
    if (length > 0xFFFF) {  // the receiving side reads 16 bits of the length
        errno = kErrInvalid;
        return -1;
    }
    socket->nextTransactionId = NextNetId(socket->transactionId);
    // The length is stored high byte first: 300 is 0x012C and becomes 0x01, 0x2C.
    std::uint8_t header[kNetHeaderSize] = {kNetTypeData,
                                           socket->nextTransactionId,
                                           0,
                                           0,
                                           static_cast<std::uint8_t>(length >> 8),
                                           static_cast<std::uint8_t>(length)};
    // The flag works for one message: it overwrites the length in bytes 4 and 5 and is then
    // cleared, so the next message carries its real length again.
    if (socket->rawDataMarker) {
        // Marks the raw file data of a card file write.
        header[3] = 0x72;
        header[4] = 0xE6;
        header[5] = 0xDC;
        socket->rawDataMarker = 0;
    }
    // Header and body in one write: one system call and one segment per message.
    PacketPtr p = NewPacket();
    std::memcpy(p->data, header, sizeof header);
    if (length) std::memcpy(p->data + sizeof header, data, length);
    SlpQueue(socket, std::move(p), static_cast<int>(sizeof header + length));
    LinkFlush(socket);
    // Stored only here, so a message refused above leaves the id unchanged.
    socket->transactionId = socket->nextTransactionId;
    return static_cast<int>(length);
}

int NetReceive(LinkSocket* socket, std::uint8_t* buffer, std::size_t maxLength) {
    if (socket->IsBroken()) {
        errno = kErrTimeout;
        return -1;
    }
    socket->nextTransactionId = NextNetId(socket->transactionId);
    if (socket->inputQueue.empty() && socket->line.readPacket) {
        if (socket->line.readPacket(socket, socket->timeouts.netReceive) < 0) return -1;
        // The read returns 0 for a timeout and for a lost line alike; lineLost tells them apart.
        if (socket->inputQueue.empty() && socket->device && socket->device->lineLost) {
            socket->Break();  // the handheld closed the line
            errno = kErrTimeout;
            return -1;
        }
    }
    if (socket->inputQueue.empty()) {
        // No answer in time. A late answer would be taken for the answer to
        // the next request, so the connection cannot go on.
        socket->Break();
        errno = kErrTimeout;
        return 0;
    }
    PacketPtr p = std::move(socket->inputQueue.front());
    socket->inputQueue.pop_front();
    // What exceeds maxLength is dropped with the packet: a 100-byte answer read into 40 bytes
    // returns 40, and the other 60 cannot be fetched later.
    std::size_t n = std::min(static_cast<std::size_t>(p->length), maxLength);
    if (n) std::memcpy(buffer, p->data, n);
    return static_cast<int>(n);
}

int NetHandshake(LinkSocket* socket) {
    if (socket->IsBroken()) {
        errno = kErrTimeout;
        return -1;
    }
    socket->nextTransactionId = NextNetId(socket->transactionId);
    QueueRaw(socket, kHandshakeA, sizeof kHandshakeA);
    LinkFlush(socket);
    if (!AwaitOne(socket)) {
        errno = kErrTimeout;
        return -1;
    }
    socket->nextTransactionId = static_cast<std::uint8_t>(socket->nextTransactionId + 1);
    QueueRaw(socket, kHandshakeB, sizeof kHandshakeB);
    LinkFlush(socket);
    if (!AwaitOne(socket)) {
        errno = kErrTimeout;
        return -1;
    }
    // The id and the state change only after both answers; a handshake that fails halfway leaves
    // them as they were.
    socket->transactionId = socket->nextTransactionId;
    socket->state = LinkState::kConnected;
    return 1;
}

}  // namespace plink
