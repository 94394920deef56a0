/*
 * Carries whole messages between the simulated handheld and the desktop over a Line, in two
 * framings that share one writer, WritePacket, where the outgoing packet faults are applied. On
 * the PADP side, NextPacket decodes line bytes into a queue that both Receive and WaitAck take
 * from; Receive joins fragments, and SendMessage waits for an acknowledgement after each unflagged
 * fragment. On the network side, ReadExact buffers the byte stream and ReadPacket cuts it into
 * header and body. A successful Receive stores the transaction id in tid_, and the next Send
 * answers with it, so a request has to be received before it is answered.
 */
#include "transport.h"

#include <algorithm>

#include "wire.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint8_t kPadpData = 1;
constexpr std::uint8_t kPadpAck = 2;
constexpr std::uint8_t kPadpTickle = 4;
// Flag bits, combined with or: a message that fits in one fragment carries both first and last,
// 0xC0.
constexpr std::uint8_t kPadpFirst = 0x80;
constexpr std::uint8_t kPadpLast = 0x40;
constexpr std::uint8_t kPadpError = 0x20;
constexpr std::size_t kPadpFragment = 1024;
// The largest message the handheld takes (a DLP request buffer).
constexpr std::size_t kMaxMessage = 131072 + 64;

// Clamped at zero, so a passed deadline becomes a poll and not a negative timeout. The cast rounds
// down: with 0.9 ms to go this gives 0, which is why the read loops look at the clock again after
// a timeout.
milliseconds Left(Clock::time_point deadline) {
    const auto d = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return d.count() < 0 ? milliseconds(0) : d;
}

// Any code other than the two named ones, a plain 0 included, counts as a closed line.
RecvStatus FromLine(int code) {
    return code == Line::kStopped   ? RecvStatus::Stopped
           : code == Line::kTimeout ? RecvStatus::Timeout
                                    : RecvStatus::Closed;
}

}  // namespace

// Options and counters are kept as references, so both must outlive the transport. The seed makes
// the fault draws repeatable for the same sequence of calls.
Transport::Transport(Line& line, const SessionOptions& options, Simulator::Counters& counters)
    : line_(line), options_(options), counters_(counters), rng_(options.faults.seed) {}

// A rate of zero or less returns before drawing, so a fault that is switched off does not shift
// the random sequence of the others.
bool Transport::Chance(double rate) {
    if (rate <= 0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < rate;
}

// Bytes before protectedPrefix are never corrupted; callers pass the header size. A dropped or
// silenced packet still returns true, because the sender must notice the loss only through the
// missing answer.
bool Transport::WritePacket(Bytes bytes, std::size_t protectedPrefix) {
    const Faults& f = options_.faults;
    // Numbers start at 1 and cover acknowledgements, tickles and resends too, so dropPacket = 1
    // hits the very first packet of any kind.
    ++packetNumber_;
    ++counters_.packetsSent;
    if (hungUp_) return false;
    const bool drop =
        (f.dropPacket > 0 && std::uint64_t(f.dropPacket) == packetNumber_) || Chance(f.dropRate);
    // Decided before the drop takes effect, so a packet that is dropped still uses up its
    // corruption draw.
    const bool corrupt =
        (f.corruptPacket > 0 && std::uint64_t(f.corruptPacket) == packetNumber_) || Chance(f.corruptRate);
    if (drop) return true;
    if (corrupt && bytes.size() > protectedPrefix) {
        const std::size_t span = bytes.size() - protectedPrefix;
        const std::size_t at =
            protectedPrefix + std::uniform_int_distribution<std::size_t>(0, span - 1)(rng_);
        // Flips exactly one bit: the first draw picks a byte after the prefix, the second a bit
        // from 0 to 7.
        bytes[at] ^= std::uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(rng_));
    }
    if (silent_) return true;
    std::size_t n = bytes.size();
    // The packet that reaches the limit is cut there. With a limit of 100, 90 bytes written and a
    // packet of 20, 10 bytes go out and the line closes; a packet ending exactly on the limit also
    // triggers it.
    if (f.hangUpAfterBytes && bytesWritten_ + n >= f.hangUpAfterBytes) {
        const std::size_t part = std::size_t(f.hangUpAfterBytes - bytesWritten_);
        line_.Write(bytes.data(), part);
        bytesWritten_ += part;
        counters_.bytesSent += part;
        line_.Close();
        hungUp_ = true;
        return false;
    }
    // Cuts the packet in the same way but leaves the line open: this packet and all later ones
    // report success while nothing more is written.
    if (f.stopAfterBytes && bytesWritten_ + n >= f.stopAfterBytes) {
        n = std::size_t(f.stopAfterBytes - bytesWritten_);
        silent_ = true;
    }
    if (!line_.Write(bytes.data(), n)) return false;
    bytesWritten_ += n;
    counters_.bytesSent += n;
    return true;
}

// ---------------------------------------------------------------------------
// PADP

RecvStatus PadpTransport::NextPacket(SlpPacket& packet, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The queue comes before the closed check, so packets already decoded are still delivered
        // after the line has gone.
        if (!pending_.empty()) {
            packet = std::move(pending_.front());
            pending_.pop_front();
            return RecvStatus::Ok;
        }
        if (line_.IsClosed()) return hungUp_ ? RecvStatus::HungUp : RecvStatus::Closed;
        std::uint8_t buf[4096];
        const int n = line_.Read(buf, sizeof buf, Left(deadline));
        if (n <= 0) {
            if (n == Line::kTimeout && Clock::now() < deadline) continue;
            return FromLine(n);
        }
        counters_.bytesReceived += std::uint64_t(n);
        // The decoder keeps a running total, so only the difference made by this read is added.
        const std::uint64_t before = decoder_.Errors();
        std::deque<SlpPacket> got;
        decoder_.Feed(buf, std::size_t(n), got);
        counters_.receiveErrors += decoder_.Errors() - before;
        for (auto& p : got) {
            ++counters_.packetsReceived;
            // The packet vanishes without an acknowledgement, so the desktop has to repeat it.
            if (Chance(options_.faults.incomingCorruptRate)) {
                ++counters_.receiveErrors;  // as if its CRC had been wrong
                continue;
            }
            if (p.type == kSlpTypeLoopback) continue;
            pending_.push_back(std::move(p));
        }
    }
}

// Puts the four-byte PADP header (type, flags, big-endian size) before the data. The size is the
// message length in a first fragment and the data's offset in later ones.
bool PadpTransport::SendFragmentPacket(std::uint8_t tid, std::uint8_t flags, std::uint16_t size,
                                       const std::uint8_t* data, std::size_t n) {
    SlpPacket p;
    p.transactionId = tid;
    Writer w(p.body);
    w.U8(kPadpData).U8(flags).U16(size);
    if (n) w.Bytes(data, n);
    return WritePacket(EncodeSlp(p), kSlpHeaderSize);
}

// Echoes the flags and size of the fragment under its own transaction id. The body must hold at
// least four bytes, which both callers check first.
void PadpTransport::Acknowledge(const SlpPacket& fragment) {
    SlpPacket ack;
    ack.transactionId = fragment.transactionId;
    ack.body = {kPadpAck, fragment.body[1], fragment.body[2], fragment.body[3]};
    const Bytes bytes = EncodeSlp(ack);
    WritePacket(bytes, kSlpHeaderSize);
    if (options_.faults.duplicateAcks) WritePacket(bytes, kSlpHeaderSize);
}

void PadpTransport::Tickle() {
    SlpPacket p;
    p.transactionId = tid_;
    p.body = {kPadpTickle, kPadpFirst | kPadpLast, 0, 0};
    WritePacket(EncodeSlp(p), kSlpHeaderSize);
}

// Collects fragments until one has the last flag. The timeout limits silence, not the whole
// transfer: a desktop tickle or a newly accepted fragment restarts it, while duplicates and stray
// packets do not.
RecvStatus PadpTransport::Receive(Bytes& message, milliseconds timeout) {
    const milliseconds tickleEvery = options_.faults.tickleInterval;
    auto deadline = Clock::now() + timeout;
    auto nextTickle = Clock::now() + tickleEvery;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return RecvStatus::Timeout;
        auto wait = Left(deadline);
        // Wakes early for the next tickle. An overdue one makes the wait zero, so it goes out as
        // soon as no packet is ready.
        if (tickleEvery.count() > 0) wait = std::min(wait, Left(nextTickle));
        SlpPacket p;
        const RecvStatus st = NextPacket(p, wait);
        if (st == RecvStatus::Timeout) {
            if (tickleEvery.count() > 0 && Clock::now() >= nextTickle) {
                Tickle();
                nextTickle = Clock::now() + tickleEvery;
            }
            continue;
        }
        if (st != RecvStatus::Ok) return st;
        if (p.type != kSlpTypePadp || p.body.size() < 4) continue;
        const std::uint8_t type = p.body[0];
        const std::uint8_t flags = p.body[1];
        // Big-endian: bytes 0x01 0x2C give 300.
        const std::size_t size = (std::size_t(p.body[2]) << 8) | p.body[3];
        if (type == kPadpTickle) {
            deadline = Clock::now() + timeout;  // the desktop is alive
            continue;
        }
        if (type != kPadpData) continue;  // stray acknowledgements
        const std::uint8_t* data = p.body.data() + 4;
        const std::size_t n = p.body.size() - 4;
        const bool sameAsCurrent = receiving_ && p.transactionId == receivingTid_;
        // A message is known as a repeat by its transaction id alone, so the desktop must use
        // another id for its next message.
        if (haveLast_ && p.transactionId == lastTid_ && !sameAsCurrent) {
            // A repeat of the message we already have: our acknowledgement was lost.
            Acknowledge(p);
            ++counters_.duplicatesReceived;
            continue;
        }
        if (flags & kPadpFirst) {
            // The first fragment came again before the message was complete; what has been
            // collected stays.
            if (sameAsCurrent) {
                Acknowledge(p);
                ++counters_.duplicatesReceived;
                continue;
            }
            // A first fragment with another id abandons any unfinished message.
            receiving_ = true;
            receivingTid_ = p.transactionId;
            expected_ = size;
            partial_.clear();
            Acknowledge(p);
            // Bytes beyond the announced message length are cut off.
            partial_.insert(partial_.end(), data, data + std::min(n, expected_));
        } else {
            // A continuation whose start was not seen is ignored without an acknowledgement.
            if (!sameAsCurrent) continue;
            Acknowledge(p);
            // Only data that continues exactly where partial_ ends is appended. With 2048 bytes
            // held, a repeat of the fragment at offset 1024 is acknowledged again but not stored
            // twice.
            if (size != partial_.size()) {
                ++counters_.duplicatesReceived;
                continue;
            }
            const std::size_t room = expected_ > partial_.size() ? expected_ - partial_.size() : 0;
            partial_.insert(partial_.end(), data, data + std::min(n, room));
        }
        if (flags & kPadpLast) {
            message = std::move(partial_);
            // A moved-from vector has no specified content, so it is emptied explicitly.
            partial_.clear();
            receiving_ = false;
            haveLast_ = true;
            lastTid_ = p.transactionId;
            tid_ = p.transactionId;
            return RecvStatus::Ok;
        }
        deadline = Clock::now() + timeout;
    }
}

// Waits for the acknowledgement of one fragment while still serving the desktop's data packets.
// Unlike in Receive, nothing restarts the deadline, so a chatty desktop cannot hold back a resend.
// `failure` is set only with Failed.
PadpTransport::AckWait PadpTransport::WaitAck(std::uint8_t tid, milliseconds timeout, RecvStatus* failure) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        SlpPacket p;
        const RecvStatus st = NextPacket(p, Left(deadline));
        if (st == RecvStatus::Timeout) return AckWait::TimedOut;
        if (st != RecvStatus::Ok) {
            *failure = st;
            return AckWait::Failed;
        }
        if (p.type != kSlpTypePadp || p.body.size() < 4) continue;
        const std::uint8_t type = p.body[0];
        if (type == kPadpAck && p.transactionId == tid) return AckWait::Acked;
        if (type != kPadpData) continue;
        if (haveLast_ && p.transactionId == lastTid_) {
            // The desktop repeats the request we are answering.
            Acknowledge(p);
            ++counters_.duplicatesReceived;
            continue;
        }
        if (p.body[1] & kPadpFirst) {
            // A new message: the desktop has what we sent and moved on.
            pending_.push_front(std::move(p));
            return AckWait::Moved;
        }
    }
}

// Sends fragment by fragment, each one repeated until acknowledged or out of attempts (0 means no
// limit). 2500 bytes go out as 1024, 1024 and 452, with size fields 2500, 1024 and 2048 and flags
// 0x80, 0 and 0x40. The loop tests at its end, so an empty message still sends one packet with
// both flags.
bool PadpTransport::SendMessage(const Bytes& message, std::uint8_t tid, bool errorFlag, int attempts,
                                milliseconds ackTimeout, RecvStatus* failure) {
    std::size_t offset = 0;
    const std::size_t total = message.size();
    do {
        const std::size_t n = std::min(kPadpFragment, total - offset);
        std::uint8_t flags = 0;
        if (offset == 0) flags |= kPadpFirst;
        if (offset + n == total) flags |= kPadpLast;
        if (errorFlag) flags |= kPadpError;
        const std::uint16_t size = std::uint16_t(offset == 0 ? total : offset);
        const std::uint8_t* data = message.data() + offset;
        if (errorFlag) {
            // The desktop drops flagged packets without acknowledging them.
            if (!SendFragmentPacket(tid, flags, size, data, n)) {
                *failure = hungUp_ ? RecvStatus::HungUp : RecvStatus::Closed;
                return false;
            }
            offset += n;
            continue;
        }
        bool acked = false;
        for (int a = 0; attempts == 0 || a < attempts; ++a) {
            if (a > 0) ++counters_.resends;
            if (!SendFragmentPacket(tid, flags, size, data, n)) {
                *failure = hungUp_ ? RecvStatus::HungUp : RecvStatus::Closed;
                return false;
            }
            const AckWait w = WaitAck(tid, ackTimeout, failure);
            if (w == AckWait::Acked) {
                acked = true;
                break;
            }
            // Success even when fragments remain: the desktop has begun its next message and no
            // longer waits for this one.
            if (w == AckWait::Moved) return true;
            if (w == AckWait::Failed) return false;
        }
        if (!acked) {
            *failure = RecvStatus::Timeout;
            return false;
        }
        offset += n;
    } while (offset < total);
    return true;
}

bool PadpTransport::Send(const Bytes& message, bool errorFlag) {
    RecvStatus failure = RecvStatus::Ok;
    // At least one attempt, because a configured 0 would mean endless resending in SendMessage.
    return SendMessage(message, tid_, errorFlag, std::max(1, options_.sendAttempts), options_.ackTimeout,
                       &failure);
}

// Each round is a SendMessage with a single attempt, so `interval` serves as the acknowledgement
// timeout and the repeats do not count as resends. Only a timeout leads to another round; any
// other failure ends the call.
RecvStatus PadpTransport::SendWakeup(const Bytes& message, milliseconds interval, int attempts) {
    tid_ = 0xFF;
    for (int a = 0; attempts == 0 || a < attempts; ++a) {
        line_.DropUnread();
        RecvStatus failure = RecvStatus::Timeout;
        if (SendMessage(message, 0xFF, false, 1, interval, &failure)) return RecvStatus::Ok;
        if (failure != RecvStatus::Timeout) return failure;
    }
    return RecvStatus::Timeout;
}

RecvStatus PadpTransport::ReceiveRaw(std::size_t length, Bytes& data, milliseconds timeout) {
    const RecvStatus st = Receive(data, timeout);
    // Longer data is cut to `length`; shorter data is returned as it came, still with Ok.
    if (st == RecvStatus::Ok && data.size() > length) data.resize(length);
    return st;
}

// ---------------------------------------------------------------------------
// Network framing

bool NetTransport::SendHello() {
    // What handhelds send first on this framing; the desktop drops it.
    const Bytes body = {0x90, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00,
                        0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    return WritePacket(EncodeNet(kNetTypeData, 0xFF, body), kNetHeaderSize);
}

// Fills `out` with n bytes, across several reads if needed; surplus bytes stay in buffer_ for the
// next call. With n = 0, as for an empty body, it returns Ok without touching the line.
RecvStatus NetTransport::ReadExact(std::uint8_t* out, std::size_t n, Clock::time_point deadline) {
    while (n > 0) {
        if (bufferPos_ < buffer_.size()) {
            const std::size_t k = std::min(n, buffer_.size() - bufferPos_);
            std::copy_n(buffer_.begin() + std::ptrdiff_t(bufferPos_), k, out);
            bufferPos_ += k;
            out += k;
            n -= k;
            continue;
        }
        buffer_.clear();
        bufferPos_ = 0;
        if (line_.IsClosed()) return hungUp_ ? RecvStatus::HungUp : RecvStatus::Closed;
        std::uint8_t buf[8192];
        const int got = line_.Read(buf, sizeof buf, Left(deadline));
        if (got <= 0) {
            if (got == Line::kTimeout && Clock::now() < deadline) continue;
            return FromLine(got);
        }
        counters_.bytesReceived += std::uint64_t(got);
        buffer_.assign(buf, buf + got);
    }
    return RecvStatus::Ok;
}

// Returns the next data packet. Control packets are read whole and skipped, and each one starts
// the timeout afresh.
RecvStatus NetTransport::ReadPacket(std::uint8_t* header, Bytes& body, milliseconds timeout,
                                    std::size_t rawLength) {
    for (;;) {
        auto deadline = Clock::now() + timeout;
        RecvStatus st = ReadExact(header, kNetHeaderSize, deadline);
        if (st != RecvStatus::Ok) return st;
        // Once a header has begun, the rest must follow promptly.
        deadline = Clock::now() + std::max(timeout, milliseconds(5000));
        const bool marker = header[3] == 0x72 && header[4] == 0xE6 && header[5] == 0xDC;
        std::size_t length = (std::size_t(header[2]) << 24) | (std::size_t(header[3]) << 16) |
                             (std::size_t(header[4]) << 8) | header[5];
        // The marker replaces the length only for raw reads. In an ordinary read its bytes count
        // as a length of at least 7530204, which the size check below refuses.
        if (marker && rawLength != SIZE_MAX) length = rawLength;
        if (header[0] == kNetTypeAbort) return RecvStatus::Abort;
        if (header[0] != kNetTypeData && header[0] != kNetTypeControl) return RecvStatus::Protocol;
        // Checked before the resize, so a bad header cannot cause a huge allocation.
        if (length > kMaxMessage) return RecvStatus::Protocol;
        body.resize(length);
        st = ReadExact(body.data(), length, deadline);
        // A timeout inside a body leaves the stream in the middle of a packet, where no new header
        // can be found, so it is reported as Closed and not as something to retry.
        if (st != RecvStatus::Ok) return st == RecvStatus::Timeout ? RecvStatus::Closed : st;
        ++counters_.packetsReceived;
        if (header[0] == kNetTypeControl) continue;  // nothing the handheld needs
        return RecvStatus::Ok;
    }
}

RecvStatus NetTransport::Receive(Bytes& message, milliseconds timeout) {
    std::uint8_t header[kNetHeaderSize];
    const RecvStatus st = ReadPacket(header, message, timeout, SIZE_MAX);
    // Only ordinary messages set tid_; ReceiveRaw leaves it alone, so the answer after raw data
    // still carries the id of the request.
    if (st == RecvStatus::Ok) tid_ = header[1];
    return st;
}

RecvStatus NetTransport::ReceiveRaw(std::size_t length, Bytes& data, milliseconds timeout) {
    std::uint8_t header[kNetHeaderSize];
    return ReadPacket(header, data, timeout, length);
}

bool NetTransport::Send(const Bytes& message, bool errorFlag) {
    // An error is sent as an abort packet with an empty body; the content of `message` is not
    // transmitted.
    if (errorFlag) return WritePacket(EncodeNet(kNetTypeAbort, tid_, {}), kNetHeaderSize);
    return WritePacket(EncodeNet(kNetTypeData, tid_, message), kNetHeaderSize);
}

}  // namespace sim
