// DLP answer decoding: an answer message of any bytes, any command.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "plink/dlp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // An exact-size copy so that any read past the end is caught.
    std::unique_ptr<std::uint8_t[]> m(new std::uint8_t[size - 2]);
    if (size > 2) std::memcpy(m.get(), data + 2, size - 2);
    std::uint8_t answer[300];
    std::size_t max = data[1] % (sizeof answer + 1);
    int n = plink::DlpDecodeAnswer(m.get(), size - 2, data[0], answer, max);
    if (n > static_cast<int>(max)) __builtin_trap();
    return 0;
}
