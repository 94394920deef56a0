// PADP: whole messages over SLP packets, fragmented, acknowledged, resent.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link_internal.h"
#include "plink/protocol.h"

namespace plink {

std::uint8_t NextTransactionId(std::uint8_t id) {
    if (id == 0) return 0x10;
    if (id >= 0xFE) return 1;
    return static_cast<std::uint8_t>(id + 1);
}

namespace {

// A view of a received SLP packet as PADP. Packets that are not PADP (other
// SLP types, bodies shorter than the PADP header) have valid == false.
struct PadpView {
    bool valid = false;
    std::uint8_t type = 0, flags = 0, id = 0;
    std::uint16_t size = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataLength = 0;
};

PadpView View(const LinkPacket& p) {
    PadpView v;
    int body = p.length - kSlpOverhead;
    if (p.type != kSlpTypePadp || body < kPadpHeaderSize) return v;
    const std::uint8_t* b = p.data + kSlpHeaderSize;
    v.valid = true;
    v.type = b[0];
    v.flags = b[1];
    v.size = static_cast<std::uint16_t>((b[2] << 8) | b[3]);
    v.id = p.transactionId;
    v.data = b + kPadpHeaderSize;
    v.dataLength = static_cast<std::size_t>(body - kPadpHeaderSize);
    return v;
}

void QueuePadp(LinkSocket* socket, std::uint8_t id, std::uint8_t padpType, std::uint8_t flags,
               std::uint16_t size, const std::uint8_t* data, std::size_t length) {
    PacketPtr p = NewPacket();
    p->destination = kSlpSocketDlp;
    p->source = kSlpSocketDlp;
    p->type = kSlpTypePadp;
    p->transactionId = id;
    std::uint8_t* b = p->data + kSlpHeaderSize;
    b[0] = padpType;
    b[1] = flags;
    b[2] = static_cast<std::uint8_t>(size >> 8);
    b[3] = static_cast<std::uint8_t>(size);
    if (length) std::memcpy(b + kPadpHeaderSize, data, length);
    SlpQueue(socket, std::move(p), static_cast<int>(kPadpHeaderSize + length));
}

void Acknowledge(LinkSocket* socket, const PadpView& v) {
    QueuePadp(socket, v.id, kPadpAck, v.flags, v.size, nullptr, 0);
    LinkFlush(socket);
}

int Broken(LinkSocket* socket) {
    socket->Break();
    errno = kErrTimeout;
    return -1;
}

// The line went away (peer closed it, device vanished): waiting longer
// cannot bring the message back.
bool LineLost(const LinkSocket* socket) {
    return socket->device && socket->device->lineLost && socket->inputQueue.empty();
}

// The PADP header and data of a fragment, as compared for repeats.
std::vector<std::uint8_t> FragmentBytes(const PadpView& v) {
    std::vector<std::uint8_t> b{v.type, v.flags, static_cast<std::uint8_t>(v.size >> 8),
                                static_cast<std::uint8_t>(v.size)};
    b.insert(b.end(), v.data, v.data + v.dataLength);
    return b;
}

// A fragment the handheld sent again because our acknowledgement of the
// message already taken got lost: the same transaction id and the very
// bytes of that message's last fragment.
bool RepeatsLastTaken(const LinkSocket* socket, const PadpView& v) {
    const auto& last = socket->lastTakenFragment;
    return !last.empty() && v.id == socket->lastTakenId && last.size() == v.dataLength + kPadpHeaderSize &&
           last[1] == v.flags && ((last[2] << 8) | last[3]) == v.size &&
           std::equal(v.data, v.data + v.dataLength, last.begin() + kPadpHeaderSize);
}

int ReadFor(LinkSocket* socket, std::int64_t deadline, int cap) {
    std::int64_t left = deadline - LinkNowMs();
    if (left <= 0) return 0;
    int ms = static_cast<int>(std::min<std::int64_t>(left, cap));
    return socket->line.readPacket ? socket->line.readPacket(socket, ms) : 0;
}

}  // namespace

int PadpSend(LinkSocket* socket, const std::uint8_t* data, std::size_t length, std::uint8_t padpType) {
    if (socket->IsBroken()) {
        errno = kErrTimeout;
        return -1;
    }
    // The size field of the first fragment holds the whole length in 16 bits.
    if (length > 0xFFFF) {
        errno = kErrInvalid;
        return -1;
    }
    std::uint8_t next = NextTransactionId(socket->transactionId);
    socket->nextTransactionId = next;
    if (padpType != kPadpAck) socket->transactionId = next;
    const std::uint8_t id = socket->transactionId;
    const LinkTimeouts& t = socket->timeouts;

    std::size_t sent = 0;
    bool first = true;
    do {
        const std::size_t remaining = length - sent;
        const std::size_t n = std::min(remaining, kPadpFragment);
        const bool last = n == remaining;
        const std::uint8_t flags =
            static_cast<std::uint8_t>((first ? kPadpFirst : 0) | (last ? kPadpLast : 0));
        const std::uint16_t size = static_cast<std::uint16_t>(first ? length : sent);
        QueuePadp(socket, id, padpType, flags, size, data + sent, n);
        if (padpType == kPadpTickle) return 0;

        bool acknowledged = false;
        for (int attempt = 0; attempt < t.padpAttempts && !acknowledged; ++attempt) {
            if (attempt > 0) QueuePadp(socket, id, padpType, flags, size, data + sent, n);
            const std::int64_t deadline = LinkNowMs() + t.padpAck;
            ReadFor(socket, deadline, t.padpAck);
            if (LineLost(socket)) return Broken(socket);
            while (!socket->inputQueue.empty() && !acknowledged) {
                const LinkPacket& p = *socket->inputQueue.front();
                PadpView v = View(p);
                if (v.valid && (v.flags & kPadpError)) {
                    socket->inputQueue.pop_front();
                    if (v.id == id) {
                        errno = kErrHandheldFlagged;
                        return -1;
                    }
                } else if (v.valid && v.type == kPadpTickle) {
                    socket->inputQueue.pop_front();
                } else if (v.valid && v.type == kPadpAck && v.id == id) {
                    socket->inputQueue.pop_front();
                    acknowledged = true;
                    break;
                } else if (v.valid && v.type == kPadpData && v.id == id && last) {
                    // The answer came before (or instead of) the acknowledgement
                    // of the last fragment: the handheld has the whole message.
                    // The answer stays queued for the reader.
                    acknowledged = true;
                    break;
                } else {
                    socket->inputQueue.pop_front();
                    // A repeated fragment of an earlier message whose
                    // acknowledgement got lost: acknowledge it again so the
                    // handheld stops resending.
                    if (v.valid && v.type == kPadpData) Acknowledge(socket, v);
                }
                if (socket->inputQueue.empty()) ReadFor(socket, deadline, t.padpAck);
            }
        }
        if (!acknowledged) return Broken(socket);
        sent += n;
        first = false;
    } while (sent < length);
    return static_cast<int>(sent);
}

int PadpReceive(LinkSocket* socket, std::uint8_t* buffer, std::size_t maxLength) {
    if (socket->IsBroken()) {
        errno = kErrTimeout;
        return -1;
    }
    const std::uint8_t id = socket->transactionId;
    const LinkTimeouts& t = socket->timeouts;
    std::int64_t deadline = LinkNowMs() + t.padpReceive;
    std::size_t received = 0;  // bytes of the message so far (also beyond maxLength)
    std::size_t stored = 0;    // bytes placed in the buffer
    bool started = false;

    for (;;) {
        if (socket->inputQueue.empty()) {
            if (LinkNowMs() >= deadline) return Broken(socket);
            ReadFor(socket, deadline, t.padpRead);
            if (LineLost(socket)) return Broken(socket);
            continue;
        }
        PacketPtr p = std::move(socket->inputQueue.front());
        socket->inputQueue.pop_front();
        PadpView v = View(*p);
        if (!v.valid) continue;
        if (v.flags & kPadpError) {
            if (v.id == id) {
                errno = kErrHandheldFlagged;
                return -1;
            }
            continue;
        }
        if (v.type == kPadpTickle) {
            deadline = LinkNowMs() + t.padpReceive;
            continue;
        }
        if (v.type != kPadpData) continue;
        if (v.id != id) {
            // A repeat of an earlier message: acknowledge, do not keep.
            Acknowledge(socket, v);
            continue;
        }
        const bool isFirst = (v.flags & kPadpFirst) != 0;
        if (!started && (!isFirst || RepeatsLastTaken(socket, v))) {
            // The tail of the message before, sent again: acknowledged so the
            // handheld stops resending, never taken as this message.
            Acknowledge(socket, v);
            continue;
        }
        Acknowledge(socket, v);
        const std::size_t offset = isFirst ? 0 : v.size;
        if (isFirst && started) continue;  // the first fragment again: its ack was lost
        started = true;
        if (offset != received) continue;  // a repeat: acknowledged only
        std::size_t room = maxLength - stored;
        std::size_t take = std::min(room, v.dataLength);
        if (take) std::memcpy(buffer + stored, v.data, take);
        stored += take;
        received += v.dataLength;
        if (v.flags & kPadpLast) {
            socket->lastTakenId = v.id;
            socket->lastTakenFragment = FragmentBytes(v);
            return static_cast<int>(stored);
        }
        deadline = LinkNowMs() + t.padpReceive;
    }
}

}  // namespace plink
