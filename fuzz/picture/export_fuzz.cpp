// Any bytes as a downloaded viewer database: the picture rebuilt from its
// header and tiles stays within the header's size and the limit.
#include <palmdata/palm_db_file.h>

#include <cstdlib>

#include "picture/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kLimit = 1 << 22;
    palm::PalmDbFile db;
    if (db.OpenFromMemory(data, size) != 1) return 0;
    palm::RgbImage image;
    std::string error;
    if (picture::PictureFromDatabase(db, image, &error, kLimit)) {
        if (image.Empty() || static_cast<std::uint64_t>(image.Width()) * image.Height() > kLimit)
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
