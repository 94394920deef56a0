// CMP: the wake-up the handheld sends and the desktop's init or abort.

#include <cerrno>

#include "link_internal.h"
#include "plink/protocol.h"

namespace plink {

// Converts between fixed-size CMP bodies and CmpMessage, high byte first in multi-byte fields.
// Receiving asks the line for a packet only when the input queue is empty, then takes the body
// through PadpReceive; both senders fill an otherwise zero body and hand it to PadpSend.
int CmpReceive(LinkSocket* socket, CmpMessage& message) {
    if (socket->inputQueue.empty()) {
        // A line without a readPacket hook counts as a time-out. Only a zero result sets errno
        // here; a negative one leaves it untouched.
        int r = socket->line.readPacket ? socket->line.readPacket(socket, socket->acceptTimeout) : 0;
        if (r <= 0) {
            if (r == 0) errno = kErrTimeout;
            return -1;
        }
    }
    std::uint8_t b[kCmpSize] = {};
    int n = PadpReceive(socket, b, sizeof b);
    if (n < 0) return -1;
    if (n < kCmpSize) {
        // Not a CMP message this desktop understands.
        errno = kErrVersion;
        return -1;
    }
    message.type = b[0];
    message.flags = b[1];
    message.version = static_cast<std::uint16_t>((b[2] << 8) | b[3]);
    message.reserved = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    // Bytes 00 00 E1 00 give 57600.
    message.bitRate =
        (std::uint32_t{b[6]} << 24) | (std::uint32_t{b[7]} << 16) | (std::uint32_t{b[8]} << 8) | b[9];
    return 0;
}

int CmpSendInit(LinkSocket* socket, std::uint32_t bitRate, bool changeRate) {
    std::uint8_t b[kCmpSize] = {kCmpInit, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Without changeRate the bitRate argument is ignored and the rate bytes stay zero.
    if (changeRate) {
        b[1] = kCmpChangeRate;
        b[6] = static_cast<std::uint8_t>(bitRate >> 24);
        b[7] = static_cast<std::uint8_t>(bitRate >> 16);
        b[8] = static_cast<std::uint8_t>(bitRate >> 8);
        b[9] = static_cast<std::uint8_t>(bitRate);
    }
    return PadpSend(socket, b, sizeof b, kPadpData);
}

int CmpSendAbort(LinkSocket* socket, std::uint8_t reason) {
    std::uint8_t b[kCmpSize] = {kCmpAbort, reason, 0, 0, 0, 0, 0, 0, 0, 0};
    return PadpSend(socket, b, sizeof b, kPadpData);
}

}  // namespace plink
