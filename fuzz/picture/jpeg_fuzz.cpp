// Any bytes as a JPEG file: decoding fails cleanly or gives a picture within
// the limit.
#include <cstdlib>

#include "picture/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kLimit = 1 << 20;
    palm::RgbImage image;
    const picture::ReadError e = picture::ReadJpeg({data, size}, image, kLimit);
    if (e == picture::ReadError::kNone && static_cast<std::uint64_t>(image.Width()) * image.Height() > kLimit)
        std::abort();
    if (e != picture::ReadError::kNone && !image.Empty()) std::abort();
    return 0;
}
