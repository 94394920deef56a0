// Walks arbitrary bytes as a Palm bitmap family (both with and without
// 16-bit decoding), as the icons of a query application's info block, and
// through the icon cache's selection. Every image must stay within what
// its header allows and what the bytes can describe.

#include <cstdint>
#include <cstdlib>

#include "palmdata/bitmap.h"
#include "palmdata/icon_cache.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void Walk(const std::uint8_t* data, std::size_t size, bool sixteen) {
    const std::uint8_t* p = data;
    std::size_t remaining = size;
    std::size_t steps = 0;
    while (remaining != 0) {
        const std::uint8_t* before = p;
        int depth = 0;
        int density = 0;
        palm::PalmBitmapInfo info;
        auto image = palm::DecodePalmBitmap(p, remaining, depth, density, sixteen, &info);
        // The position only moves forward and stays inside the family.
        Check(remaining == 0 || p > before);
        Check(p >= data && p <= data + size);
        Check(remaining == static_cast<std::size_t>(data + size - p) || remaining == 0);
        Check(++steps <= size);
        if (image) {
            Check(image->Width() == info.width && image->Height() <= info.height && image->Height() > 0);
            Check(image->DataSize() == static_cast<std::size_t>(image->Width()) * image->Height() * 3);
            Check(image->DataSize() <= size * 8 * 3 * 128);
            Check(sixteen || depth < 16);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Walk(data, size, false);
    Walk(data, size, true);
    const palm::PqaIcons icons = palm::ExtractPqaIcons(data, size);
    Check(icons.large.empty() ||
          (icons.large.data() >= data && icons.large.data() + icons.large.size() <= data + size));
    Check(icons.small.empty() ||
          (icons.small.data() >= data && icons.small.data() + icons.small.size() <= data + size));
    const auto images = palm::IconImagesOfFamily({data, size});
    if (const palm::RgbImage* large = palm::PreferredIcon(images)) {
        const palm::CachedIcons pair = palm::BuildListIcons(*large, nullptr);
        Check(pair.large.width == 32 && pair.small.width == 16);
    }
    return 0;
}
