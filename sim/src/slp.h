#pragma once
// The handheld's side of the serial framing: SLP packets (10-byte header
// with a sum checksum, body, CRC-16) and the network framing (6-byte
// header, no checks).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kSlpSocketDlp = 3;
inline constexpr std::uint8_t kSlpTypePadp = 2;
inline constexpr std::uint8_t kSlpTypeLoopback = 3;
inline constexpr std::size_t kSlpHeaderSize = 10;
inline constexpr std::size_t kSlpMaxBody = 65535;

struct SlpPacket {
    std::uint8_t destination = kSlpSocketDlp;
    std::uint8_t source = kSlpSocketDlp;
    std::uint8_t type = kSlpTypePadp;
    std::uint8_t transactionId = 0;
    Bytes body;
};

// Header, body and CRC of one packet.
Bytes EncodeSlp(const SlpPacket& packet);

// Collects SLP packets from a byte stream. Bytes before a sync sequence are
// skipped; a packet with a bad header checksum or CRC is dropped and
// counted, and the search for the next 0xBE starts again right after the
// first sync byte of the bad packet.
class SlpDecoder {
  public:
    void Feed(const std::uint8_t* data, std::size_t size, std::deque<SlpPacket>& out);
    std::uint64_t Errors() const { return errors_; }
    void Reset();

  private:
    enum class State {
        Hunt,    // looking for 0xBE
        Sync2,   // 0xBE seen, expecting 0xEF
        Sync3,   // expecting 0xED
        Header,  // collecting the rest of the 10-byte header
        Body,    // collecting body and CRC
    };
    void Fail();

    State state_ = State::Hunt;
    Bytes buffer_;
    std::size_t need_ = 0;
    std::uint64_t errors_ = 0;
    Bytes rescan_;  // bytes of a rejected packet still to be scanned
    std::size_t rescanPos_ = 0;
};

// Network framing.
inline constexpr std::uint8_t kNetTypeData = 1;
inline constexpr std::uint8_t kNetTypeControl = 2;
inline constexpr std::uint8_t kNetTypeAbort = 0x28;
inline constexpr std::size_t kNetHeaderSize = 6;

Bytes EncodeNet(std::uint8_t type, std::uint8_t transactionId, const Bytes& body);

}  // namespace sim
