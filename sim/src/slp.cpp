/*
 * Frames outgoing data and recovers SLP packets from a raw byte stream. The decoder is a state
 * machine that keeps its place between calls, so a packet may be split across reads at any point.
 * When a check fails, the collected bytes are queued to be scanned again, and that queue is read
 * before any new input.
 */
#include "slp.h"

#include <palmdata/crc16.h>

#include "wire.h"

namespace sim {

// The size is written to a 16-bit field, so the caller must keep the body within kSlpMaxBody.
Bytes EncodeSlp(const SlpPacket& packet) {
    Bytes out;
    out.reserve(kSlpHeaderSize + packet.body.size() + 2);
    Writer w(out);
    w.U8(0xBE).U8(0xEF).U8(0xED);
    w.U8(packet.destination).U8(packet.source).U8(packet.type);
    w.U16(std::uint32_t(packet.body.size()));
    w.U8(packet.transactionId);
    std::uint8_t sum = 0;
    // Sum of the first nine bytes modulo 256. With default fields and an empty body they add up to
    // 674, which gives 0xA2.
    for (std::size_t i = 0; i < 9; ++i) sum = std::uint8_t(sum + out[i]);
    w.U8(sum);
    w.Bytes(packet.body);
    // Covers the header, its checksum and the body, and is computed before its own two bytes are
    // appended.
    w.U16(palm::Crc16(out.data(), out.size()));
    return out;
}

// Leaves rescan_ alone on purpose: Feed calls this after a good packet, when queued bytes may
// still be unread. The error count is kept too.
void SlpDecoder::Reset() {
    state_ = State::Hunt;
    buffer_.clear();
    need_ = 0;
}

void SlpDecoder::Fail() {
    ++errors_;
    // Hunt again from the byte after the bad packet's first sync byte, so a
    // good packet that starts inside a damaged one is still found.
    Bytes rest;
    // Must run before Reset, which empties buffer_. Collected bytes precede the unread queue to
    // keep stream order: 12 collected and 3 unread leave 14. Each failure drops one byte, so
    // rescanning comes to an end.
    if (buffer_.size() > 1) rest.assign(buffer_.begin() + 1, buffer_.end());
    rest.insert(rest.end(), rescan_.begin() + std::ptrdiff_t(rescanPos_), rescan_.end());
    Reset();
    rescan_ = std::move(rest);
    rescanPos_ = 0;
}

void SlpDecoder::Feed(const std::uint8_t* data, std::size_t size, std::deque<SlpPacket>& out) {
    std::size_t i = 0;
    for (;;) {
        std::uint8_t d;
        if (rescanPos_ < rescan_.size()) {
            d = rescan_[rescanPos_++];
        } else {
            rescan_.clear();
            rescanPos_ = 0;
            // Reached once the queue is empty, so no rescan bytes are left over when Feed returns.
            if (i >= size) break;
            d = data[i++];
        }
        switch (state_) {
            case State::Hunt:
                if (d == 0xBE) {
                    buffer_.assign(1, d);
                    state_ = State::Sync2;
                }
                break;
            case State::Sync2:
            case State::Sync3: {
                const std::uint8_t want = state_ == State::Sync2 ? 0xEF : 0xED;
                if (d == want) {
                    buffer_.push_back(d);
                    if (state_ == State::Sync2) {
                        state_ = State::Sync3;
                    } else {
                        state_ = State::Header;
                        need_ = kSlpHeaderSize - 3;
                    }
                } else {
                    // Not a packet start after all: keep hunting without an error
                    // (this byte may itself be a 0xBE).
                    state_ = State::Hunt;
                    if (d == 0xBE) {
                        buffer_.assign(1, d);
                        state_ = State::Sync2;
                    }
                }
                break;
            }
            case State::Header:
                buffer_.push_back(d);
                if (--need_ == 0) {
                    std::uint8_t sum = 0;
                    for (std::size_t k = 0; k < 9; ++k) sum = std::uint8_t(sum + buffer_[k]);
                    if (sum != buffer_[9]) {
                        Fail();
                        break;
                    }
                    // Big-endian body length plus two CRC bytes: 01 04 gives 260 + 2 = 262. The
                    // result is at least 2, so the countdown in Body cannot wrap even for an empty
                    // body.
                    need_ = ((std::size_t(buffer_[6]) << 8) | buffer_[7]) + 2;
                    state_ = State::Body;
                }
                break;
            case State::Body:
                buffer_.push_back(d);
                if (--need_ == 0) {
                    const std::size_t total = buffer_.size();
                    const std::uint16_t crc = palm::Crc16(buffer_.data(), total - 2);
                    const std::uint16_t got = std::uint16_t((buffer_[total - 2] << 8) | buffer_[total - 1]);
                    if (crc != got) {
                        Fail();
                        break;
                    }
                    SlpPacket p;
                    p.destination = buffer_[3];
                    p.source = buffer_[4];
                    p.type = buffer_[5];
                    p.transactionId = buffer_[8];
                    // Strips the 10-byte header and the 2-byte CRC: a 22-byte buffer holds a
                    // 10-byte body.
                    p.body.assign(buffer_.begin() + kSlpHeaderSize, buffer_.end() - 2);
                    out.push_back(std::move(p));
                    Reset();
                }
                break;
        }
    }
}

// One byte each for type and transaction and four for the length fill the 6-byte header. Unlike
// SLP, no checksum is added.
Bytes EncodeNet(std::uint8_t type, std::uint8_t transactionId, const Bytes& body) {
    Bytes out;
    out.reserve(kNetHeaderSize + body.size());
    Writer w(out);
    w.U8(type).U8(transactionId).U32(std::uint32_t(body.size()));
    w.Bytes(body);
    return out;
}

}  // namespace sim
