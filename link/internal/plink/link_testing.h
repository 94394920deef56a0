#pragma once
// Commands for tests, fuzzers and benchmarks of the stack: they put a bound
// socket where a handheld would have brought it, so a test can start in
// the middle of a session without a handshake. Each returns 0, or -1
// (errno 3) for an unknown descriptor.

#include <cstdint>

namespace plink {

// As a successful accept leaves it: connected, the end request still due.
int LinkTestConnect(int descriptor);
// Back to not connected (the keep-alive then refuses).
int LinkTestDisconnect(int descriptor);
// The protocol version the handshake would have reported.
int LinkTestSetDlpVersion(int descriptor, std::uint16_t version);
// As if the first packet had been network-framed.
int LinkTestUseNetworkFraming(int descriptor);
// The id of the last transaction, as if some had run already.
int LinkTestSetTransactionId(int descriptor, std::uint8_t id);

}  // namespace plink
