// Any bytes as a PNG file, read as the import reads pictures (from a file).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "picture/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/picture_png_fuzz_" + std::to_string(::getpid()) + ".png";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    palm::RgbImage image;
    const picture::ReadError e = picture::ReadPngFile(path, image);
    if (e != picture::ReadError::kNone && !image.Empty()) std::abort();
    std::remove(path.c_str());
    return 0;
}
