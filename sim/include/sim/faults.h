#pragma once
// Fault injection for the virtual handheld. Every field is off by default;
// the command line sets the same fields (palmsim --help lists the flags).
//
// "Packets" are the packets the handheld writes to the line: on a serial
// (SLP) line every data fragment, acknowledgement and tickle; on the
// network framing every message. Counting starts at 1 with the first packet
// of the session (the CMP wake-up or the first network packet).

#include <chrono>
#include <cstdint>
#include <string>

namespace sim {

struct Faults {
    // Drop (never write) the Nth packet, or each packet with this probability.
    int dropPacket = 0;
    double dropRate = 0.0;
    // Corrupt the Nth packet (one byte of its body or CRC flipped, so the
    // desktop's checks reject it), or each packet with this probability.
    int corruptPacket = 0;
    double corruptRate = 0.0;
    // Treat each received packet as damaged (dropped as if its CRC had been
    // wrong) with this probability: line noise towards the handheld.
    double incomingCorruptRate = 0.0;
    // Seed of the random faults, so a failing run can be repeated.
    std::uint32_t seed = 1;

    // Send every acknowledgement twice.
    bool duplicateAcks = false;
    // Wait this long before answering each DLP request.
    std::chrono::milliseconds answerDelay{0};
    // Send a PADP tickle every interval while idle or while delaying an
    // answer (0: only the tickles of long operations).
    std::chrono::milliseconds tickleInterval{0};

    // Set the PADP error flag (0x20) on the answer to the Nth DLP request
    // (1-based; 0: never). On the network framing the answer is replaced by
    // an abort packet.
    int errorFlagOnAnswer = 0;
    // Answer every request that names this database (open, create, delete,
    // find) or uses a handle of it with DLP error `databaseError`.
    std::string errorDatabase;
    int databaseError = 0;

    // After writing this many bytes in a session, stop writing (the line
    // stays open, the handheld keeps reading and stays silent). 0: never.
    std::uint64_t stopAfterBytes = 0;
    // After writing this many bytes in a session, close the line. 0: never.
    std::uint64_t hangUpAfterBytes = 0;
    // Close the line instead of answering the Nth DLP request. 0: never.
    int hangUpAtRequest = 0;

    // Card folder listings never end: after the last entry the iterator
    // starts again at the first instead of saying stop.
    bool endlessListings = false;

    bool Any() const {
        return dropPacket || dropRate > 0 || corruptPacket || corruptRate > 0 || incomingCorruptRate > 0 ||
               duplicateAcks || answerDelay.count() || tickleInterval.count() || errorFlagOnAnswer ||
               !errorDatabase.empty() || stopAfterBytes || hangUpAfterBytes || hangUpAtRequest ||
               endlessListings;
    }
};

}  // namespace sim
