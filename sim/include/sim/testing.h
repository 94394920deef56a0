#pragma once
// Entry points for fuzzers and unit tests that skip the line.

#include <sim/faults.h>
#include <sim/handheld.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// Serves whole DLP request messages one after the other as one session
// would (open handles persist; a card file write takes the next message as
// its raw data) and returns every message the handheld sent back, in order.
std::vector<Bytes> ServeRequests(Handheld& handheld, const std::vector<Bytes>& requests);

// Runs bytes through the handheld's SLP packet decoder; returns the bodies
// of the packets found and adds the rejected ones to *errors.
std::vector<Bytes> DecodeSlpStream(const std::uint8_t* data, std::size_t size, std::uint64_t* errors);

}  // namespace sim
