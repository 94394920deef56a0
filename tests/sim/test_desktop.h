/*
 * Plays the desktop's side of a sync over one open line, blocking in the caller's thread, so
 * acknowledgements go out only while a call is reading. Incoming bytes collect in buf_; from there
 * ParseOne cuts SLP packets for the serial path, or ReadBytes takes exact lengths for the network
 * path. Exchange picks the path by network_ and hands the reply to Decode. SendMessage and
 * ReceiveMessage share pending_ and the tid of the last complete message, because either may meet
 * packets that belong to the other. On a serial line Accept comes before the first Request, as it
 * restarts the tid count.
 */
#pragma once
// A small desktop peer for the virtual handheld's tests, written from the
// wire layouts alone: SLP packets, PADP fragments with acknowledgements,
// the CMP init, the network framing and DLP request wrapping. It records
// every packet it receives so tests can look at the exact bytes.

#include <palmdata/crc16.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "desk_io.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes U16(unsigned v) {
    return {std::uint8_t(v >> 8), std::uint8_t(v)};
}
inline Bytes U32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
inline Bytes Str(const std::string& s, bool nul = true) {
    Bytes b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return b;
}
// at() throws std::out_of_range when fewer than four bytes remain, so a short answer raises an
// exception instead of reading past the end.
inline std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return (std::uint32_t(b.at(at)) << 24) | (std::uint32_t(b.at(at + 1)) << 16) |
           (std::uint32_t(b.at(at + 2)) << 8) | b.at(at + 3);
}
inline unsigned Get16(const Bytes& b, std::size_t at) {
    return (unsigned(b.at(at)) << 8) | b.at(at + 1);
}

// Ten header bytes, the body, then a CRC over both. The header's last byte is the sum of the nine
// before it, modulo 256, so a receiver can check the length before relying on it. With type 2, tid
// 1 and a 4-byte body the sum is 0xA7 and the packet has 16 bytes.
inline Bytes SlpPacket(std::uint8_t type, std::uint8_t tid, const Bytes& body) {
    Bytes p = {0xBE, 0xEF, 0xED, 3, 3, type, std::uint8_t(body.size() >> 8), std::uint8_t(body.size()), tid};
    std::uint8_t sum = 0;
    for (auto b : p) sum = std::uint8_t(sum + b);
    p.push_back(sum);
    p.insert(p.end(), body.begin(), body.end());
    const std::uint16_t crc = palm::Crc16(p.data(), p.size());
    p.push_back(std::uint8_t(crc >> 8));
    p.push_back(std::uint8_t(crc));
    return p;
}

struct Packet {
    std::uint8_t type = 0, tid = 0;
    Bytes body;  // SLP body (PADP header first)
    Bytes raw;   // the whole packet as received
};

// DLP answer, unwrapped.
struct Answer {
    bool ok = false;  // a well-formed answer arrived
    std::uint8_t command = 0;
    // Stays 0 when no answer came, so only ok tells success from silence.
    unsigned error = 0;
    std::vector<std::pair<std::uint8_t, Bytes>> args;
    Bytes raw;
    // The reference points into this Answer, or to a shared empty value when there are no
    // arguments.
    const Bytes& Arg0() const {
        static const Bytes none;
        return args.empty() ? none : args[0].second;
    }
};

class TestDesktop {
  public:
    explicit TestDesktop(int fd, bool network = false) : fd_(fd), network_(network) {}
    // The object owns the descriptor it was given, so callers must not close it themselves.
    ~TestDesktop() {
        if (fd_ >= 0) DeskClose(fd_);
    }

    milliseconds ackTimeout{400};
    // Tries per fragment, the first included: with 400 ms each, a silent line fails after about 8
    // seconds.
    int attempts = 20;
    std::deque<Packet> received;  // every good SLP packet seen, in order
    // Counts checksum and CRC failures; stray bytes skipped between packets are not counted.
    int badPackets = 0;
    double corruptOutgoing = 0;  // probability to damage each packet we send
    // A fixed start value makes the damage repeat from run to run for the same sequence of
    // packets.
    unsigned seed = 7;

    int Fd() const { return fd_; }
    void CloseLine() {
        if (fd_ >= 0) DeskClose(fd_);
        fd_ = -1;
    }

    void WriteRaw(const Bytes& b) { DeskWrite(fd_, b.data(), b.size()); }

    void WritePacket(std::uint8_t type, std::uint8_t tid, const Bytes& body) {
        Bytes p = SlpPacket(type, tid, body);
        // Index 10 onward spares the header, so its checksum and length stay valid and the flipped
        // bit lands in the body or the CRC. The receiver then finds the packet's end but fails its
        // CRC check.
        if (corruptOutgoing > 0 && Random() < corruptOutgoing) p[10 + Random32() % (p.size() - 10)] ^= 0x10;
        WriteRaw(p);
    }

    // Reads bytes until one good SLP packet is parsed.
    bool ReadPacket(Packet& out, milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Packets put back by SendMessage come first. They were added to received when parsed,
            // so they are not recorded again.
            if (!pending_.empty()) {
                out = pending_.front();
                pending_.pop_front();
                return true;
            }
            // Parsing comes before reading because one read can bring several packets, and waiting
            // for more would stall on data already here.
            if (ParseOne(out)) {
                received.push_back(out);
                return true;
            }
            if (!Fill(deadline)) return false;
        }
    }

    bool ReadBytes(std::size_t n, Bytes& out, milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        // On a timeout the bytes that did arrive stay in buf_ for the next call.
        while (buf_.size() < n)
            if (!Fill(deadline)) return false;
        out.assign(buf_.begin(), buf_.begin() + std::ptrdiff_t(n));
        buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(n));
        return true;
    }

    // Echoes the flags and size of the fragment, so the body must have at least 4 bytes; both
    // callers check that first.
    void Ack(const Packet& p) { WritePacket(2, p.tid, {2, p.body[1], p.body[2], p.body[3]}); }

    // One PADP message from the handheld; tickles are skipped, every data
    // fragment is acknowledged.
    bool ReceiveMessage(Bytes& message, std::uint8_t* tidOut, milliseconds timeout, bool* errorFlag = nullptr,
                        bool sameTidAllowed = false) {
        message.clear();
        bool started = false;
        std::size_t total = 0;
        auto deadline = Clock::now() + timeout;
        for (;;) {
            Packet p;
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !ReadPacket(p, left)) return false;
            if (p.type != 2 || p.body.size() < 4) continue;
            if (p.body[0] == 4) {
                // A tickle does not move the deadline, so a handheld that sends nothing else still
                // runs into the timeout.
                ++tickles;
                continue;
            }
            if (p.body[0] != 1) continue;
            const std::uint8_t flags = p.body[1];
            const unsigned size = Get16(p.body, 2);
            if (flags & 0x20) {
                // Ends the wait without an acknowledgement and with message as far as it got. The
                // flag is only ever set here, so the caller has to clear it beforehand.
                if (errorFlag) *errorFlag = true;
                return true;
            }
            // Between messages, the tid of the last complete one marks a resend whose
            // acknowledgement got lost. It must be acknowledged again, or the handheld would go on
            // repeating it, but it must not be returned as a new message.
            if (lastReceivedValid_ && p.tid == lastReceivedTid_ && !started && !sameTidAllowed) {
                Ack(p);  // a repeat of a message we already have
                ++repeatsSeen;
                continue;
            }
            Ack(p);
            if (flags & 0x80) {
                // A repeated first fragment is acknowledged but not stored; a first fragment with
                // another tid starts the message afresh.
                if (started && p.tid == tid_) continue;
                started = true;
                tid_ = p.tid;
                total = size;
                message.assign(p.body.begin() + 4, p.body.end());
            } else {
                if (!started || p.tid != tid_) continue;
                // After the first fragment, size is an offset and must equal what is already
                // collected. If the fragment at 1024 comes again when 2048 bytes are held, it is
                // dropped and not appended twice.
                if (size != message.size()) continue;
                message.insert(message.end(), p.body.begin() + 4, p.body.end());
            }
            if (flags & 0x40) {
                if (tidOut) *tidOut = p.tid;
                lastReceivedValid_ = true;
                lastReceivedTid_ = p.tid;
                (void)total;
                return true;
            }
            // The timeout limits the gap between fragments, not the whole message.
            deadline = Clock::now() + timeout;
        }
    }

    // Sends a PADP message, fragment by fragment, each until acknowledged.
    bool SendMessage(const Bytes& message, std::uint8_t tid) {
        std::size_t off = 0;
        // The first fragment carries the total length, later ones their offset. 2500 bytes go out
        // as 1024 with flags 0x80 and size 2500, 1024 with flags 0 and size 1024, and 452 with
        // flags 0x40 and size 2048. The loop tests at the end so that an empty message still sends
        // one fragment, with flags 0xC0.
        do {
            const std::size_t n = std::min<std::size_t>(1024, message.size() - off);
            std::uint8_t flags = (off == 0 ? 0x80 : 0) | (off + n == message.size() ? 0x40 : 0);
            const unsigned size = off == 0 ? unsigned(message.size()) : unsigned(off);
            Bytes body = {1, flags, std::uint8_t(size >> 8), std::uint8_t(size)};
            body.insert(body.end(), message.begin() + std::ptrdiff_t(off),
                        message.begin() + std::ptrdiff_t(off + n));
            bool acked = false;
            for (int a = 0; a < attempts && !acked; ++a) {
                WritePacket(2, tid, body);
                const auto deadline = Clock::now() + ackTimeout;
                for (;;) {
                    Packet p;
                    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
                    if (left.count() <= 0 || !ReadPacket(p, left)) break;
                    if (p.type == 2 && p.body.size() >= 4 && p.body[0] == 2 && p.tid == tid) {
                        acked = true;
                        break;
                    }
                    // Tested before the next case, so that an old answer is never queued as the
                    // answer to this message.
                    if (p.type == 2 && p.body.size() >= 4 && p.body[0] == 1 && p.tid == lastReceivedTid_ &&
                        lastReceivedValid_) {
                        Ack(p);  // the handheld repeats its last answer: our ack was lost
                        ++repeatsSeen;
                        continue;
                    }
                    // The packet goes to pending_ unacknowledged; ReceiveMessage then takes and
                    // acknowledges it as if it had just arrived.
                    if (p.type == 2 && p.body.size() >= 4 && p.body[0] == 1 && p.tid == tid) {
                        // The answer already: the handheld got everything.
                        pending_.push_back(p);
                        acked = true;
                        break;
                    }
                }
                if (!acked) ++resends;
            }
            if (!acked) return false;
            off += n;
        } while (off < message.size());
        return true;
    }

    // CMP: takes the wake-up, answers with an init naming `rate`.
    bool Accept(std::uint32_t rate, Bytes* wakeup = nullptr, milliseconds timeout = milliseconds(3000)) {
        Bytes w;
        std::uint8_t tid = 0;
        if (!ReceiveMessage(w, &tid, timeout)) return false;
        if (wakeup) *wakeup = w;
        // The init is sent only after a wake-up of exactly 10 bytes starting with 1. The rate is
        // just named in the init; the speed of the descriptor is not touched here.
        if (w.size() != 10 || w[0] != 1) return false;
        sendTid_ = 1;
        return SendMessage(Concat({{2, 0x80, 0, 0, 0, 0}, U32(rate)}), 1);
    }

    std::uint8_t NextTid() {
        // Runs from 1 to 0xFE and back to 1, skipping 0 and 0xFF. The answer carries the request's
        // tid, so a new one each time keeps ReceiveMessage from taking it for a repeat.
        sendTid_ = std::uint8_t(sendTid_ >= 0xFE ? 1 : sendTid_ + 1);
        return sendTid_;
    }

    // One DLP request with arguments (id, data) in the short/medium form,
    // and its answer.
    Answer Request(std::uint8_t command, const std::vector<std::pair<std::uint8_t, Bytes>>& args,
                   milliseconds timeout = milliseconds(5000)) {
        Bytes req = {command, std::uint8_t(args.size())};
        for (const auto& [id, data] : args) {
            if (data.size() < 256) {
                req.push_back(id);
                req.push_back(std::uint8_t(data.size()));
            } else {
                // 300 bytes under id 0x20 become A0 00 01 2C and the data. Ids must stay below
                // 0x40, because Decode reads the top two bits as the length form.
                req.push_back(id | 0x80);
                req.push_back(0);
                req.push_back(std::uint8_t(data.size() >> 8));
                req.push_back(std::uint8_t(data.size()));
            }
            req.insert(req.end(), data.begin(), data.end());
        }
        return Exchange(req, timeout);
    }

    Answer Exchange(const Bytes& request, milliseconds timeout = milliseconds(5000)) {
        Answer a;
        Bytes raw;
        if (network_) {
            if (!NetSend(request)) return a;
            if (!NetReceive(raw, timeout)) return a;
        } else {
            const std::uint8_t tid = NextTid();
            if (!SendMessage(request, tid)) return a;
            if (!ReceiveMessage(raw, nullptr, timeout)) return a;
        }
        return Decode(raw);
    }

    static Answer Decode(const Bytes& raw) {
        Answer a;
        a.raw = raw;
        // An early return leaves ok false but keeps raw and whatever was decoded up to that point.
        if (raw.size() < 4) return a;
        a.command = raw[0];
        a.error = Get16(raw, 2);
        std::size_t at = 4;
        for (unsigned i = 0; i < raw[1]; ++i) {
            if (at + 2 > raw.size()) return a;
            const std::uint8_t id = raw[at];
            std::size_t len, head;
            // The top bits of the id choose the header: 6 bytes with a 32-bit length, 4 with a
            // 16-bit one, or 2 with a single byte. A0 00 01 2C gives id 0x20, length 300 and head
            // 4.
            if (id >= 0xC0) {
                if (at + 6 > raw.size()) return a;
                len = Get32(raw, at + 2);
                head = 6;
            } else if (id >= 0x80) {
                if (at + 4 > raw.size()) return a;
                len = Get16(raw, at + 2);
                head = 4;
            } else {
                len = raw[at + 1];
                head = 2;
            }
            if (at + head + len > raw.size()) return a;
            a.args.push_back({std::uint8_t(id & 0x3F), Bytes(raw.begin() + std::ptrdiff_t(at + head),
                                                             raw.begin() + std::ptrdiff_t(at + head + len))});
            at += head + len;
        }
        a.ok = true;
        return a;
    }

    // Network framing.
    bool NetSend(const Bytes& body, bool rawMarker = false) {
        // The first message gets 2, and after 0xFE the count returns to 2.
        netTid_ = std::uint8_t(netTid_ >= 0xFE ? 2 : netTid_ + 1);
        Bytes h = {1, netTid_, 0, 0, std::uint8_t(body.size() >> 8), std::uint8_t(body.size())};
        // Puts a fixed value where the length belongs; the body follows unchanged.
        if (rawMarker) h = {1, netTid_, 0, 0x72, 0xE6, 0xDC};
        WriteRaw(Concat({h, body}));
        return true;
    }
    bool NetReceive(Bytes& body, milliseconds timeout, Bytes* header = nullptr) {
        Bytes h;
        if (!ReadBytes(6, h, timeout)) return false;
        if (header) *header = h;
        const std::size_t len = Get32(h, 2);
        // This kind of frame is reported with an empty body and nothing more is read; header lets
        // the caller tell it apart.
        if (h[0] == 0x28) {
            body.clear();
            return true;
        }
        return ReadBytes(len, body, timeout);
    }

    int tickles = 0;
    int resends = 0;
    int repeatsSeen = 0;

  private:
    double Random() { return (Random32() % 1000000) / 1e6; }
    std::uint32_t Random32() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    }

    bool Fill(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || fd_ < 0) return false;
        std::uint8_t tmp[4096];
        const long n = DeskRead(fd_, tmp, sizeof tmp, int(left.count()));
        // A timeout (0) and a closed line (negative) both end the wait.
        if (n <= 0) return false;
        buf_.insert(buf_.end(), tmp, tmp + n);
        return true;
    }

    bool ParseOne(Packet& out) {
        for (;;) {
            std::size_t start = 0;
            while (start + 2 < buf_.size() &&
                   !(buf_[start] == 0xBE && buf_[start + 1] == 0xEF && buf_[start + 2] == 0xED))
                ++start;
            if (start + 2 >= buf_.size()) {
                // Keeps the last two bytes, as a signature may be split between reads: 00 00 BE EF
                // shrinks to BE EF.
                if (start > 0 && buf_.size() > 2)
                    buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(start));
                return false;
            }
            buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(start));
            if (buf_.size() < 10) return false;
            std::uint8_t sum = 0;
            for (int i = 0; i < 9; ++i) sum = std::uint8_t(sum + buf_[std::size_t(i)]);
            // Checked before the length is used, since a damaged length could mean waiting for
            // bytes that never come. Only one byte is dropped, so a real packet starting inside
            // the false one is still found.
            if (sum != buf_[9]) {
                ++badPackets;
                buf_.erase(buf_.begin());
                continue;
            }
            const std::size_t size = Get16(buf_, 6);
            // 10 header bytes, the body and 2 CRC bytes; an incomplete packet stays in the buffer
            // until more arrives.
            if (buf_.size() < 12 + size) return false;
            const std::uint16_t crc = palm::Crc16(buf_.data(), 10 + size);
            if (crc != Get16(buf_, 10 + size)) {
                ++badPackets;
                buf_.erase(buf_.begin());
                continue;
            }
            out.type = buf_[5];
            out.tid = buf_[8];
            out.body.assign(buf_.begin() + 10, buf_.begin() + std::ptrdiff_t(10 + size));
            out.raw.assign(buf_.begin(), buf_.begin() + std::ptrdiff_t(12 + size));
            buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(12 + size));
            return true;
        }
    }

    int fd_;
    bool network_;
    Bytes buf_;
    std::uint8_t tid_ = 0;
    std::uint8_t sendTid_ = 1;  // the init is 1; the first request 2
    std::uint8_t netTid_ = 1;
    // Needed because 0, the initial tid below, could also be a real one.
    bool lastReceivedValid_ = false;
    std::uint8_t lastReceivedTid_ = 0;
    std::deque<Packet> pending_;
};

}  // namespace simtest
