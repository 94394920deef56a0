#pragma once
// Message transports of the handheld: PADP over SLP packets (fragments of at
// most 1024 bytes, acknowledgements, resends, duplicate detection, tickles)
// and the network framing. Both apply the packet faults of sim::Faults.

#include <sim/faults.h>
#include <sim/simulator.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <random>

#include "line.h"
#include "slp.h"

namespace sim {

enum class RecvStatus {
    Ok,
    Timeout,   // nothing (complete) within the time
    Closed,    // the line is gone
    Stopped,   // the runner is stopping
    HungUp,    // a fault closed the line
    Abort,     // network abort packet
    Protocol,  // unusable input (network framing only)
};

class Transport {
  public:
    Transport(Line& line, const SessionOptions& options, Simulator::Counters& counters);
    virtual ~Transport() = default;

    // One whole message from the desktop. While waiting, a tickle is sent at
    // every faults.tickleInterval (when set).
    virtual RecvStatus Receive(Bytes& message, std::chrono::milliseconds timeout) = 0;
    // The answer to the last message received (same transaction id).
    virtual bool Send(const Bytes& message, bool errorFlag) = 0;
    // Raw card-file data that follows an accepted DLP file write: `length`
    // bytes (one message on PADP; on the network framing a packet whose
    // header carries the raw-data marker instead of a length).
    virtual RecvStatus ReceiveRaw(std::size_t length, Bytes& data, std::chrono::milliseconds timeout) = 0;
    virtual void Tickle() = 0;

    bool HungUp() const { return hungUp_; }
    std::uint8_t TransactionId() const { return tid_; }

  protected:
    // Writes one packet with the packet faults applied. False when the line
    // is closed or a fault hung it up.
    bool WritePacket(Bytes bytes, std::size_t protectedPrefix);
    bool Chance(double rate);

    Line& line_;
    const SessionOptions& options_;
    Simulator::Counters& counters_;
    std::mt19937 rng_;
    std::uint64_t packetNumber_ = 0;
    std::uint64_t bytesWritten_ = 0;
    bool silent_ = false;
    bool hungUp_ = false;
    std::uint8_t tid_ = 0xFF;
};

class PadpTransport : public Transport {
  public:
    using Transport::Transport;

    RecvStatus Receive(Bytes& message, std::chrono::milliseconds timeout) override;
    bool Send(const Bytes& message, bool errorFlag) override;
    RecvStatus ReceiveRaw(std::size_t length, Bytes& data, std::chrono::milliseconds timeout) override;
    void Tickle() override;

    // Sends the CMP wake-up (transaction 0xFF) until it is acknowledged:
    // attempts (0: unlimited) at `interval`. Returns Ok, Timeout (attempts
    // used up), Closed, Stopped or HungUp.
    RecvStatus SendWakeup(const Bytes& message, std::chrono::milliseconds interval, int attempts);

  private:
    enum class AckWait { Acked, Moved, TimedOut, Failed };
    // One packet from the line (or the queue of packets put back).
    RecvStatus NextPacket(SlpPacket& packet, std::chrono::milliseconds timeout);
    bool SendFragmentPacket(std::uint8_t tid, std::uint8_t flags, std::uint16_t size,
                            const std::uint8_t* data, std::size_t n);
    void Acknowledge(const SlpPacket& fragment);
    AckWait WaitAck(std::uint8_t tid, std::chrono::milliseconds timeout, RecvStatus* failure);
    bool SendMessage(const Bytes& message, std::uint8_t tid, bool errorFlag, int attempts,
                     std::chrono::milliseconds ackTimeout, RecvStatus* failure);

    SlpDecoder decoder_;
    std::deque<SlpPacket> pending_;
    // Reassembly of the message being received.
    bool receiving_ = false;
    std::uint8_t receivingTid_ = 0;
    Bytes partial_;
    std::size_t expected_ = 0;
    // The last message received completely; its repeats are acknowledged only.
    bool haveLast_ = false;
    std::uint8_t lastTid_ = 0;
};

class NetTransport : public Transport {
  public:
    using Transport::Transport;

    RecvStatus Receive(Bytes& message, std::chrono::milliseconds timeout) override;
    bool Send(const Bytes& message, bool errorFlag) override;
    RecvStatus ReceiveRaw(std::size_t length, Bytes& data, std::chrono::milliseconds timeout) override;
    void Tickle() override {}

    // The handheld's first packet: type 1, transaction id 0xFF.
    bool SendHello();

  private:
    RecvStatus ReadExact(std::uint8_t* out, std::size_t n, std::chrono::steady_clock::time_point deadline);
    RecvStatus ReadPacket(std::uint8_t* header, Bytes& body, std::chrono::milliseconds timeout,
                          std::size_t rawLength);
    Bytes buffer_;
    std::size_t bufferPos_ = 0;
};

}  // namespace sim
