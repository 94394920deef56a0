/*
 * Builds, sends, reads and checks packets of the serial and network framings over a file
 * descriptor. On the way out a PADP body goes into an Slp, Frame turns that into bytes and Peer
 * writes them; ReadSlp takes the same steps backwards. SendMessage and ReadMessage stand on top
 * and carry whole messages as fragments of up to 1024 bytes, each acknowledged before the next.
 * The only state is the descriptor, without any read-ahead, so calls must follow the order of the
 * packets on the line. Reads report a time-out, a closed line and a damaged packet alike, as an
 * empty optional.
 */
#pragma once
// A small scripted handheld for the link tests. It writes its frames byte by
// byte from the tables of the wire format (own CRC, own header code), so the
// desktop code under test is checked against an outside reading of the
// format. Tests script it step by step from a thread of their own.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peer {

using Bytes = std::vector<std::uint8_t>;

// CRC-16 with polynomial 0x1021, start value 0 and the highest bit first, over the first n bytes.
// The single byte 0x01 enters as 0x0100, is 0x8000 after seven shifts, and the eighth pushes the
// bit out and leaves 0x1021.
inline std::uint16_t Crc(const Bytes& b, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(b[i] << 8);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// One packet without its sync bytes, checksum and CRC. Tests fill it by position as {dest, src,
// type, id, body}, so the order of the members must stay.
struct Slp {
    std::uint8_t dest = 3, src = 3, type = 2, id = 0;
    Bytes body;
    // PADP view of the body
    std::uint8_t ptype() const { return body.size() >= 4 ? body[0] : 0; }
    // A body too short for the 4-byte PADP header reads as zeros and no data; its type 0 is then
    // neither data (1) nor an acknowledgement (2).
    std::uint8_t pflags() const { return body.size() >= 4 ? body[1] : 0; }
    // High byte first: 0x09 0xC4 is 2500.
    std::uint16_t psize() const {
        return body.size() >= 4 ? static_cast<std::uint16_t>(body[2] << 8 | body[3]) : 0;
    }
    Bytes pdata() const { return body.size() >= 4 ? Bytes(body.begin() + 4, body.end()) : Bytes{}; }
};

// The checksum is the sum of the first nine bytes modulo 256: for 3, 3, 2, an empty body and id 1
// it is 675, stored as 0xA3. The CRC covers the sync bytes, header, checksum and body. It is
// computed after badHeader has taken effect, so such a frame is wrong in its checksum alone.
inline Bytes Frame(const Slp& p, bool badHeader = false, bool badCrc = false) {
    Bytes b = {0xBE,
               0xEF,
               0xED,
               p.dest,
               p.src,
               p.type,
               static_cast<std::uint8_t>(p.body.size() >> 8),
               static_cast<std::uint8_t>(p.body.size()),
               p.id,
               0};
    unsigned sum = 0;
    for (int i = 0; i < 9; ++i) sum += b[i];
    b[9] = static_cast<std::uint8_t>(sum + (badHeader ? 1 : 0));
    b.insert(b.end(), p.body.begin(), p.body.end());
    std::uint16_t crc = Crc(b, b.size());
    if (badCrc) crc ^= 0x0101;
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    b.push_back(static_cast<std::uint8_t>(crc));
    return b;
}

// size is passed separately because it is not the length of data: it is the total in a first
// fragment, the offset in later ones, and a copy of either in an acknowledgement.
inline Bytes Padp(std::uint8_t type, std::uint8_t flags, std::uint16_t size, const Bytes& data = {}) {
    Bytes b = {type, flags, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// The network framing has a 6-byte header with the body length in four bytes, high byte first.
inline Bytes NetFrame(std::uint8_t type, std::uint8_t id, const Bytes& body) {
    std::uint32_t n = static_cast<std::uint32_t>(body.size());
    Bytes b = {type,
               id,
               static_cast<std::uint8_t>(n >> 24),
               static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 8),
               static_cast<std::uint8_t>(n)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Borrows the descriptor: it never closes it, so the owner must keep it open for as long as the
// Peer is used.
class Peer {
  public:
    explicit Peer(int fd) : fd_(fd) {}
    int fd() const { return fd_; }

    bool Write(const Bytes& b) {
        std::size_t done = 0;
        // write may take only a part, so the rest is offered again. After a false result some of
        // the bytes may already be on the line.
        while (done < b.size()) {
            ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool SendSlp(const Slp& p) { return Write(Frame(p)); }

    // Reads exactly n bytes within ms; false on time-out or close.
    bool ReadExact(std::uint8_t* out, std::size_t n, int ms) {
        // One fixed end for the whole read, so bytes that trickle in do not extend it.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::size_t got = 0;
        while (got < n) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            // A time-out and an interrupted poll both go back to the top, where the remaining time
            // decides.
            if (poll(&p, 1, left) <= 0) continue;
            ssize_t r = ::read(fd_, out + got, n - got);
            if (r < 0 && (errno == EIO || errno == EAGAIN)) {
                // A pty master whose slave is not open (yet): wait for it.
                ::usleep(2000);
                continue;
            }
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }

    // Next SLP packet from the desktop (checks sync, checksum and CRC).
    std::optional<Slp> ReadSlp(int ms = 2000) {
        Bytes h(10);
        // Drops bytes until a possible start of frame. Each ReadExact call gets the full ms, so
        // one packet may take longer than ms in all.
        for (;;) {
            if (!ReadExact(h.data(), 1, ms)) return std::nullopt;
            if (h[0] == 0xBE) break;
        }
        if (!ReadExact(h.data() + 1, 9, ms)) return std::nullopt;
        if (h[1] != 0xEF || h[2] != 0xED) return std::nullopt;
        unsigned sum = 0;
        for (int i = 0; i < 9; ++i) sum += h[i];
        if (static_cast<std::uint8_t>(sum) != h[9]) return std::nullopt;
        // Taken only after the checksum matched, so a damaged length does not make the next read
        // wait for bytes that never come.
        std::size_t size = static_cast<std::size_t>(h[6] << 8 | h[7]);
        Bytes rest(size + 2);
        if (!ReadExact(rest.data(), rest.size(), ms)) return std::nullopt;
        Bytes all = h;
        all.insert(all.end(), rest.begin(), rest.end() - 2);
        std::uint16_t crc = static_cast<std::uint16_t>(rest[size] << 8 | rest[size + 1]);
        if (Crc(all, all.size()) != crc) return std::nullopt;
        Slp p;
        p.dest = h[3];
        p.src = h[4];
        p.type = h[5];
        p.id = h[8];
        p.body.assign(rest.begin(), rest.end() - 2);
        return p;
    }

    // A packet of the network framing, which has no sync bytes, checksum or CRC to verify.
    struct Net {
        std::uint8_t type = 0, id = 0;
        Bytes body;
    };
    std::optional<Net> ReadNet(int ms = 2000) {
        std::uint8_t h[6];
        if (!ReadExact(h, 6, ms)) return std::nullopt;
        Net n;
        n.type = h[0];
        n.id = h[1];
        std::size_t len = static_cast<std::size_t>(h[4] << 8 | h[5]);
        n.body.resize(len);
        if (len && !ReadExact(n.body.data(), len, ms)) return std::nullopt;
        return n;
    }

    // Repeats the id, flags and size of the packet, which tell the sender which fragment was
    // taken.
    void Ack(const Slp& p) { SendSlp({3, 3, 2, p.id, Padp(2, p.pflags(), p.psize())}); }

    // Sends a PADP message as the handheld does, waiting for each acknowledgement.
    bool SendMessage(std::uint8_t id, const Bytes& data, int ackMs = 2000) {
        std::size_t sent = 0;
        bool first = true;
        // The loop body runs once even for empty data, which gives a single fragment with flags
        // 0xC0 and size 0.
        do {
            std::size_t n = std::min<std::size_t>(data.size() - sent, 1024);
            std::uint8_t flags =
                static_cast<std::uint8_t>((first ? 0x80 : 0) | (sent + n == data.size() ? 0x40 : 0));
            std::uint16_t size = static_cast<std::uint16_t>(first ? data.size() : sent);
            SendSlp({3, 3, 2, id, Padp(1, flags, size, Bytes(data.begin() + sent, data.begin() + sent + n))});
            // Other packets, such as a repeated request, are skipped, and each one starts the wait
            // of ackMs anew. A fragment is sent only once, so a missing acknowledgement ends in
            // false.
            for (;;) {
                auto a = ReadSlp(ackMs);
                if (!a) return false;
                if (a->ptype() == 2 && a->id == id) break;
            }
            sent += n;
            first = false;
        } while (sent < data.size());
        return true;
    }

    // Receives one PADP data message, acknowledging each fragment.
    std::optional<Bytes> ReadMessage(std::uint8_t* id = nullptr, int ms = 2000) {
        Bytes out;
        for (;;) {
            auto p = ReadSlp(ms);
            if (!p) return std::nullopt;
            if (p->ptype() != 1) continue;  // tickles and stray acks
            Ack(*p);
            if (id) *id = p->id;
            Bytes d = p->pdata();
            // A later fragment is added only if its offset equals the bytes held. With 2048 bytes
            // held, a repeat at offset 1024 is acknowledged but not added.
            if ((p->pflags() & 0x80) || p->psize() == out.size()) out.insert(out.end(), d.begin(), d.end());
            if (p->pflags() & 0x40) return out;
        }
    }

  private:
    int fd_;
};

// A DLP answer: command | 0x80, argument count, error, one short or medium argument.
inline Bytes DlpAnswer(std::uint8_t command, std::uint16_t error, const Bytes& arg = {}) {
    Bytes b = {static_cast<std::uint8_t>(command | 0x80), static_cast<std::uint8_t>(arg.empty() ? 0 : 1),
               static_cast<std::uint8_t>(error >> 8), static_cast<std::uint8_t>(error)};
    if (!arg.empty()) {
        // The short form has one length byte and so ends at 255. From 256 on the id 0x20 gets 0x80
        // added, followed by a zero and two length bytes: 500 becomes A0 00 01 F4.
        if (arg.size() < 256) {
            b.push_back(0x20);
            b.push_back(static_cast<std::uint8_t>(arg.size()));
        } else {
            b.push_back(0xA0);
            b.push_back(0);
            b.push_back(static_cast<std::uint8_t>(arg.size() >> 8));
            b.push_back(static_cast<std::uint8_t>(arg.size()));
        }
        b.insert(b.end(), arg.begin(), arg.end());
    }
    return b;
}

// The body of the wake-up packet, 10 bytes with the rate high byte first: 57600 ends it with 00 00
// E1 00.
inline Bytes Wakeup(std::uint8_t major, std::uint8_t minor, std::uint32_t rate) {
    return {1,
            0,
            major,
            minor,
            0,
            0,
            static_cast<std::uint8_t>(rate >> 24),
            static_cast<std::uint8_t>(rate >> 16),
            static_cast<std::uint8_t>(rate >> 8),
            static_cast<std::uint8_t>(rate)};
}

}  // namespace peer
