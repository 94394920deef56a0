// Any bytes as one compressed Doc record: the decoder stays inside its
// input and its limit, and what it stops on is consistent.
#include <cstdlib>

#include "palmdoc/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out = {0xAA, 0xBB};  // earlier bytes are no window
    const std::size_t limit = size ? 1 + data[0] * 40u : 1;
    const auto result = palmdoc::DecompressRecord(data, size, out, limit);
    if (out.size() > 2 + limit) std::abort();
    if (out[0] != 0xAA || out[1] != 0xBB) std::abort();
    (void)palmdoc::DecodeResultText(result);
    return 0;
}
