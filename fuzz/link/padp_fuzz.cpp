// PADP reassembly and CMP decoding over a line that delivers the fuzz bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plink/link_testing.h"
#include "plink/protocol.h"

namespace {

// Serves the input in pieces no larger than the caller's buffer, then reports failure. It borrows
// the bytes without copying them, so they must outlive the port.
class BytesPort : public plink::LinePort {
  public:
    BytesPort(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
    long Read(std::uint8_t* buffer, std::size_t length, std::int64_t) override {
        if (pos_ >= n_) return -1;  // the line is gone: the receive ends at once
        std::size_t k = length < n_ - pos_ ? length : n_ - pos_;
        std::memcpy(buffer, d_ + pos_, k);
        pos_ += k;
        return static_cast<long>(k);
    }
    // Claims success and drops the data, so whatever the receiver sends back cannot fail.
    bool Write(const std::uint8_t*, std::size_t) override { return true; }

  private:
    const std::uint8_t* d_;
    std::size_t n_, pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    plink::LinkTimeouts& t = plink::LinkDefaultTimeouts();
    t.padpReceive = t.padpRead = t.padpAck = t.defaultRead = 50;
    int sd = plink::pi_socket(plink::kDomainPalm, plink::kTypeStream, 0);
    plink::LinkBindPort(sd, std::make_unique<BytesPort>(data + 2, size - 2), "fuzz");
    plink::LinkTestConnect(sd);
    plink::LinkMarkEnded(sd);  // no end-of-connection request at close
    plink::LinkTestSetTransactionId(sd, data[0]);
    plink::LinkSocket* s = plink::link_find(sd);
    static std::uint8_t buffer[70000];
    // Bit 0 picks a roomy or a 10-byte limit, bit 1 the CMP path, which ignores the limit: 0 runs
    // PADP with 10 bytes, 1 with 70000.
    std::size_t max = (data[1] & 1) ? sizeof buffer : 10;
    if (data[1] & 2) {
        plink::CmpMessage m;
        plink::CmpReceive(s, m);
    } else {
        int n = plink::PadpReceive(s, buffer, max);
        // The cast keeps the comparison signed, so a negative error result passes instead of
        // turning into a huge unsigned number.
        if (n > static_cast<int>(max)) __builtin_trap();
    }
    plink::link_close(sd);
    return 0;
}
