// SLP framing, the network framing's receiver, and the generic line
// operations that move bytes between a LinePort and the receiver.

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link_internal.h"
#include "palmdata/crc16.h"
#include "platform/atomic_file.h"
#include "plink/protocol.h"

namespace plink {

// Frames outgoing packets and turns incoming bytes back into packets on inputQueue. SlpQueue
// frames and queues a body, and LinkFlush drains the queue through writeOne. Incoming bytes pass
// from LineReadPacket or ReceiverFeed through FeedOnePacket and Arrived into the packet being
// assembled, and SlpReceiveStep runs once the bytes it asked for are there. The steps share
// receiveState, writePosition and bytesExpected in LinkDevice, and each sets how many bytes the
// next one needs. After a step, kIdle marks a finished packet; the step that follows allocates a
// new one.
PacketPtr NewPacket() {
    // The data area is deliberately not cleared: it is 64 KB per packet.
    return PacketPtr(new LinkPacket);
}

// --- byte log ----------------------------------------------------------------

std::shared_ptr<ByteLog> ByteLog::Open(const std::string& fileName) {
    // The log holds everything the handheld sent: its owner's alone.
    std::FILE* file = platform::OpenFileForWriting(fileName, platform::NewFileAccess::kPrivate);
    if (!file) return nullptr;
    static const std::uint8_t kHeader[10] = {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    std::fwrite(kHeader, 1, sizeof kHeader, file);
    return std::shared_ptr<ByteLog>(new ByteLog(file));
}

ByteLog::~ByteLog() {
    if (file_) std::fclose(file_);
}

void ByteLog::Add(char direction, const std::uint8_t* data, std::size_t length) {
    // Held for the whole call, so the pairs of one write or read stay together in the file.
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint8_t pairs[512];
    while (length > 0) {
        // Each byte becomes two, so the 512-byte buffer takes 256 at a time: 600 bytes go out as
        // 256, 256 and 88.
        std::size_t n = std::min<std::size_t>(length, sizeof pairs / 2);
        for (std::size_t i = 0; i < n; ++i) {
            pairs[2 * i] = static_cast<std::uint8_t>(direction);
            pairs[2 * i + 1] = data[i];
        }
        std::fwrite(pairs, 1, 2 * n, file_);
        data += n;
        length -= n;
    }
}

// --- sending -----------------------------------------------------------------

void SlpQueue(LinkSocket* socket, PacketPtr packet, int bodyLength) {
    ++socket->busy;
    if (socket->type == kTypeNet) {
        packet->length = bodyLength;
    } else {
        std::uint8_t* d = packet->data;
        d[0] = kSlpSync0;
        d[1] = kSlpSync1;
        d[2] = kSlpSync2;
        d[3] = packet->destination;
        d[4] = packet->source;
        d[5] = packet->type;
        d[6] = static_cast<std::uint8_t>(bodyLength >> 8);
        d[7] = static_cast<std::uint8_t>(bodyLength);
        d[8] = packet->transactionId;
        // The header checksum is the low byte of the sum of the nine bytes before it: 0x1A3 is
        // stored as 0xA3.
        unsigned sum = 0;
        for (int i = 0; i < 9; ++i) sum += d[i];
        d[9] = static_cast<std::uint8_t>(sum);
        // Computed last because it covers the finished header, checksum included, as well as the
        // body.
        std::uint16_t crc =
            palm::Crc16(d, static_cast<std::size_t>(kSlpHeaderSize) + static_cast<std::size_t>(bodyLength));
        d[kSlpHeaderSize + bodyLength] = static_cast<std::uint8_t>(crc >> 8);
        d[kSlpHeaderSize + bodyLength + 1] = static_cast<std::uint8_t>(crc);
        packet->length = bodyLength + kSlpOverhead;
    }
    socket->outputQueue.push_back(std::move(packet));
    ++socket->packetsSent;
    --socket->busy;
}

void LinkFlush(LinkSocket* socket) {
    if (!socket->line.writeOne) {
        socket->outputQueue.clear();
        return;
    }
    while (socket->line.writeOne(socket) != 0) {
    }
}

// --- the receiver ------------------------------------------------------------

namespace {

// The line is read in pieces of this size: a whole packet of the largest
// kind, or many small ones, per read.
constexpr std::size_t kReadAheadSize = 65536;

using RS = ReceiveState;

// Gives up the partial packet but keeps its buffer, so the next bytes are written from its start
// again.
void FramingError(LinkSocket* socket) {
    LinkDevice& d = *socket->device;
    d.writePosition = 0;
    d.receiveState = RS::kSync1;
    // The network framing has no sync bytes to hunt for: read a header again.
    d.bytesExpected = socket->type == kTypeNet ? kNetHeaderSize : 1;
    ++socket->receiveErrors;
}

// Here kSync1 means that a header is complete and kSync2 that a body is; SLP uses the same states
// for single sync bytes. Only an abort returns -1.
int NetStep(LinkSocket* socket) {
    LinkDevice& d = *socket->device;
    switch (d.receiveState) {
        case RS::kIdle:
            d.packet = NewPacket();
            d.writePosition = 0;
            d.bytesExpected = kNetHeaderSize;
            d.receiveState = RS::kSync1;
            return 0;
        case RS::kSync1: {  // header complete
            LinkPacket& p = *d.packet;
            std::uint8_t type = p.data[0];
            std::uint8_t id = p.data[1];
            if (type == kNetTypeData) {
                // Only the low 16 bits of the length count.
                int length = (p.data[4] << 8) | p.data[5];
                p.source = p.destination = kSlpSocketDlp;
                p.type = kNetTypeData;
                p.transactionId = id;
                p.length = length;
                ++socket->packetsReceived;
                d.writePosition = 0;  // the body overwrites the header
                // A length of 0 asks for no bytes; Advance then runs the body step at once and an
                // empty packet is queued.
                d.bytesExpected = length;
                d.receiveState = RS::kSync2;
                return 0;
            }
            if (type == kNetTypeControl && id == 0xFF) {
                d.writePosition = 0;
                d.bytesExpected = kNetHeaderSize;
                return 0;
            }
            if (type == kNetTypeAbort) {
                // Idle without a packet makes the next step start a fresh header. The -1 travels
                // up through Advance to the reader.
                d.bytesExpected = 0;
                d.receiveState = RS::kIdle;
                d.packet.reset();
                errno = kErrHandheldFlagged;
                return -1;
            }
            FramingError(socket);
            return 0;
        }
        case RS::kSync2:  // body complete
            socket->inputQueue.push_back(std::move(d.packet));
            d.receiveState = RS::kIdle;
            d.bytesExpected = 0;
            return 0;
        default:
            FramingError(socket);
            return 0;
    }
}

}  // namespace

int SlpReceiveStep(LinkSocket* socket) {
    if (socket->type == kTypeNet) return NetStep(socket);
    LinkDevice& d = *socket->device;
    if (d.receiveState == RS::kIdle || !d.packet) {
        d.packet = NewPacket();
        d.writePosition = 0;
        d.bytesExpected = 1;
        d.receiveState = RS::kSync1;
        return 0;
    }
    std::uint8_t* data = d.packet->data;
    // Each state looks back at the bytes it asked for; a caller that runs a
    // step without them gets a framing error, never a read outside the packet.
    static constexpr int kNeededSlp[] = {0, 1, 2, 3, 10, 12};
    // Both tables are indexed by the numeric value of the state, so the order of ReceiveState
    // matters. In kHeader, SLP looks at byte 9 and needs 10 bytes, while detection looks at bytes
    // 4 and 5 and needs 6.
    static constexpr int kNeededDetect[] = {0, 1, 2, 3, 6, 6};
    int state = static_cast<int>(d.receiveState);
    if (state < 1 || state > 5 ||
        d.writePosition < (socket->detectNetwork && state >= 4 ? kNeededDetect : kNeededSlp)[state] ||
        d.writePosition > static_cast<int>(kPacketCapacity)) {
        FramingError(socket);
        return 0;
    }
    switch (d.receiveState) {
        case RS::kSync1: {
            std::uint8_t b = data[d.writePosition - 1];
            d.bytesExpected = 1;
            // While detectNetwork is set, either framing may arrive. A first SLP sync byte settles
            // the question and clears the flag; kNetTypeData must still be confirmed by the next
            // two bytes.
            if (socket->detectNetwork && b == kNetTypeData) {
                d.receiveState = RS::kSync2;
            } else if (b == kSlpSync0) {
                socket->detectNetwork = 0;
                d.receiveState = RS::kSync2;
            } else {
                d.writePosition -= 1;  // dropped: the next byte lands at the same place
            }
            return 0;
        }
        case RS::kSync2: {
            std::uint8_t b = data[d.writePosition - 1];
            if ((socket->detectNetwork && b == 0xFF) || b == kSlpSync1) {
                d.receiveState = RS::kSync3;
                d.bytesExpected = 1;
            } else {
                FramingError(socket);
            }
            return 0;
        }
        case RS::kSync3: {
            std::uint8_t b = data[d.writePosition - 1];
            if (socket->detectNetwork && b == 0x00) {
                d.receiveState = RS::kHeader;
                // Three bytes are here already: three more make the six that detection needs,
                // while SLP asks for seven to complete its ten-byte header.
                d.bytesExpected = 3;
            } else if (b == kSlpSync2) {
                d.receiveState = RS::kHeader;
                d.bytesExpected = 7;
            } else {
                FramingError(socket);
            }
            return 0;
        }
        case RS::kHeader: {
            if (socket->detectNetwork) {
                // A network-framed packet: bytes 3 to 5 hold the length's low part.
                d.bytesExpected = (data[4] << 8) | data[5];
                d.receiveState = RS::kBody;
                return 0;
            }
            unsigned sum = 0;
            for (int i = 0; i < 9; ++i) sum += data[i];
            // A damaged header is rejected here, before its size field decides how many bytes to
            // wait for.
            if (static_cast<std::uint8_t>(sum) != data[9]) {
                FramingError(socket);
                return 0;
            }
            int size = (data[6] << 8) | data[7];
            d.packet->length = size + kSlpOverhead;
            // The two extra bytes are the CRC: a 4-byte body asks for 6 more, which makes 16 in
            // all.
            d.bytesExpected = size + 2;
            d.receiveState = RS::kBody;
            return 0;
        }
        case RS::kBody: {
            if (socket->detectNetwork) {
                // The handheld speaks the network framing: switch and drop this packet.
                socket->type = kTypeNet;
                // Arrived reports this as a complete packet although nothing was queued, so a
                // caller must look at inputQueue and not just at the result.
                d.receiveState = RS::kIdle;
                d.bytesExpected = 0;
                d.packet.reset();
                return 0;
            }
            LinkPacket& p = *d.packet;
            int size = p.length - kSlpOverhead;
            std::uint16_t crc =
                palm::Crc16(data, static_cast<std::size_t>(kSlpHeaderSize) + static_cast<std::size_t>(size));
            std::uint16_t got = static_cast<std::uint16_t>((data[kSlpHeaderSize + size] << 8) |
                                                           data[kSlpHeaderSize + size + 1]);
            // A packet that fails is dropped without a word to the sender; PADP makes up for the
            // loss by resending.
            if (crc != got) {
                FramingError(socket);
                return 0;
            }
            p.destination = data[3];
            p.source = data[4];
            p.type = data[5];
            p.transactionId = data[8];
            ++socket->packetsReceived;
            if (p.type == kSlpTypeLoopback) {
                // Counted but not queued. The packet is reused, and kSync1 instead of kIdle keeps
                // Arrived from reporting it as complete.
                d.writePosition = 0;
                d.bytesExpected = 1;
                d.receiveState = RS::kSync1;
                return 0;
            }
            socket->inputQueue.push_back(std::move(d.packet));
            d.receiveState = RS::kIdle;
            d.bytesExpected = 0;
            return 0;
        }
        default:
            FramingError(socket);
            return 0;
    }
}

// Forgets a half-received packet after a read that timed out or failed, so that later bytes are
// not appended to it. An existing buffer is reused.
void ReceiverReset(LinkSocket* socket) {
    LinkDevice& d = *socket->device;
    if (!d.packet) {
        d.receiveState = RS::kIdle;
        d.bytesExpected = 0;
        d.writePosition = 0;
        return;
    }
    d.writePosition = 0;
    d.receiveState = RS::kSync1;
    d.bytesExpected = socket->type == kTypeNet ? kNetHeaderSize : 1;
}

namespace {

// Runs receiver steps while the receiver asks for nothing, stopping once a
// packet is complete. 0, or -1 on a network abort.
int Advance(LinkSocket* socket) {
    LinkDevice& d = *socket->device;
    // A step may ask for nothing while the packet is unfinished, as with an empty body. No
    // arriving byte would then trigger the next step, so it runs here.
    do {
        if (SlpReceiveStep(socket) < 0) return -1;
    } while (d.bytesExpected == 0 && d.receiveState != RS::kIdle);
    return 0;
}

// Books `n` bytes that arrived at the write position. 1 when a packet is
// complete, 0 when more bytes are needed, -1 on a network abort.
int Arrived(LinkSocket* socket, int n) {
    LinkDevice& d = *socket->device;
    // Logged before writePosition moves on, while it still points at the new bytes.
    if (socket->log) socket->log->Read(d.packet->data + d.writePosition, static_cast<std::size_t>(n));
    socket->bytesReceived += static_cast<std::uint64_t>(n);
    d.bytesExpected -= n;
    d.writePosition += n;
    if (d.bytesExpected > 0) return 0;
    if (Advance(socket) < 0) return -1;
    return d.receiveState == RS::kIdle ? 1 : 0;
}

// Feeds bytes until one packet is complete (*complete) or the bytes run out.
// Returns the bytes taken; *aborted on a network abort.
std::size_t FeedOnePacket(LinkSocket* socket, const std::uint8_t* data, std::size_t length, bool* complete,
                          bool* aborted) {
    LinkDevice& d = *socket->device;
    *complete = *aborted = false;
    std::size_t used = 0;
    while (used < length) {
        // After a finished packet d.packet is null; this allocates the next one before the copy
        // below.
        if (d.bytesExpected == 0 && Advance(socket) < 0) {
            *aborted = true;
            break;
        }
        // Takes no more than the current step asked for, so bytes of a following packet stay with
        // the caller. An SLP packet with a 4-byte body is taken as 1, 1, 1, 7 and 6 bytes.
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(d.bytesExpected), length - used);
        std::memcpy(d.packet->data + d.writePosition, data + used, n);
        used += n;
        int r = Arrived(socket, static_cast<int>(n));
        if (r != 0) {
            *complete = r > 0;
            *aborted = r < 0;
            break;
        }
    }
    return used;
}

}  // namespace

// The block may hold several packets or end inside one; the unfinished part waits in the device
// for the next call. After an abort the remaining bytes are not fed.
long ReceiverFeed(LinkSocket* socket, const std::uint8_t* data, std::size_t length) {
    std::size_t used = 0;
    while (used < length) {
        bool complete = false, aborted = false;
        used += FeedOnePacket(socket, data + used, length - used, &complete, &aborted);
        if (aborted) return -1;
    }
    return static_cast<long>(used);
}

// --- generic line operations -------------------------------------------------

int LineWriteOne(LinkSocket* socket) {
    // Only an empty queue returns 0, which ends the loop in LinkFlush. A dropped packet returns 1,
    // so flushing a closed line still empties the queue.
    if (socket->outputQueue.empty()) return 0;
    PacketPtr packet = std::move(socket->outputQueue.front());
    socket->outputQueue.pop_front();
    LinkDevice* d = socket->device.get();
    if (!d || !d->port) return 1;  // line closed: the packet is dropped
    ++socket->busy;
    if (packet->length > 0) {
        auto n = static_cast<std::size_t>(packet->length);
        d->port->Write(packet->data, n);
        if (socket->log) socket->log->Written(packet->data, n);
        socket->bytesSent += n;
    }
    --socket->busy;
    return 1;
}

int LineReadPacket(LinkSocket* socket, int timeoutMs) {
    // Queued packets must go out before the wait for an answer. PadpSend depends on this: it
    // queues a fragment and then only reads.
    LinkFlush(socket);
    LinkDevice* d = socket->device.get();
    if (!d || !d->port) {
        ++socket->receiveErrors;
        return 0;
    }
    int limit = timeoutMs > 0 ? timeoutMs : socket->timeouts.defaultRead;
    // One deadline covers all reads of this call, so a trickle of bytes does not extend the wait.
    std::int64_t deadline = LinkNowMs() + limit;
    if (d->bytesExpected == 0 && Advance(socket) < 0) return -1;
    if (d->bytesExpected == 0) return 1;
    if (d->readAhead.empty()) d->readAhead.resize(kReadAheadSize);
    for (;;) {
        // Bytes left from an earlier read are used up before the port is asked for more, so a
        // packet already here is returned without waiting.
        if (d->ReadAheadBytes() == 0) {
            long n = d->port->Read(d->readAhead.data(), d->readAhead.size(), deadline);
            if (n <= 0) {
                // A timeout and a lost line both return 0; callers tell them apart by lineLost.
                if (n < 0) d->lineLost = true;
                ReceiverReset(socket);
                ++socket->receiveErrors;
                return 0;
            }
            d->lineLost = false;
            d->readAheadStart = 0;
            d->readAheadEnd = static_cast<std::size_t>(n);
        }
        bool complete = false, aborted = false;
        // Stops after one packet. If a read brings 48 bytes with three 16-byte packets, this call
        // uses 16 and the next two calls find theirs in the buffer.
        d->readAheadStart += FeedOnePacket(socket, d->readAhead.data() + d->readAheadStart,
                                           d->ReadAheadBytes(), &complete, &aborted);
        if (aborted) return -1;
        if (complete) return 1;
    }
}

int LineSetSpeed(LinkSocket* socket) {
    LinkDevice* d = socket->device.get();
    if (!d || !d->port) return -1;
    return d->port->SetSpeed(socket->currentSpeed);
}

// Can be called again, since a port already closed is skipped. Read-ahead bytes are dropped so
// that leftovers of this line are not parsed as data from the next.
int LineClose(LinkSocket* socket) {
    socket->log.reset();
    LinkDevice* d = socket->device.get();
    if (d && d->port) {
        d->port->Close();
        d->port.reset();
    }
    if (d) {
        d->open = false;
        d->DropReadAhead();
    }
    return 0;
}

}  // namespace plink
