// Any bytes as a Windows bitmap file: the reader stays inside them and
// within a small pixel limit (so that lying sizes cannot exhaust memory).
#include <cstdlib>

#include "picture/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kLimit = 1 << 20;
    palm::RgbImage image;
    const picture::ReadError e = picture::ReadBmp({data, size}, image, kLimit);
    if (e == picture::ReadError::kNone &&
        (image.Empty() || static_cast<std::uint64_t>(image.Width()) * image.Height() > kLimit))
        std::abort();
    if (e != picture::ReadError::kNone && !image.Empty()) std::abort();
    (void)picture::ReadErrorText(e);
    return 0;
}
