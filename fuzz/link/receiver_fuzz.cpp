// The packet receiver on any bytes from a line: SLP, the network framing and
// its detection. The first byte picks how the bytes are cut into reads.

#include <cstddef>
#include <cstdint>

#include "plink/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    plink::LinkSocket s;
    s.type = (data[0] & 0x80) ? plink::kTypeNet : plink::kTypeStream;
    s.device = std::make_shared<plink::LinkDevice>();
    std::size_t piece = (data[0] & 0x7F) + 1;
    for (std::size_t off = 1; off < size; off += piece) {
        std::size_t n = size - off < piece ? size - off : piece;
        plink::ReceiverFeed(&s, data + off, n);
        while (s.inputQueue.size() > 4) s.inputQueue.pop_front();
    }
    for (const auto& p : s.inputQueue)
        if (p->length < 0 || static_cast<std::size_t>(p->length) > plink::kPacketCapacity) __builtin_trap();
    return 0;
}
