// Reads arbitrary bytes as a PNG file (icon cache files and pictures come
// from the desktop): ReadPng must fail cleanly or give a consistent image.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "palmdata/rgb_image.h"

namespace {

// The input goes through a file of this process, removed at exit.
struct InputFile {
    std::string path = "/tmp/png_read_fuzzer-" + std::to_string(::getpid()) + ".png";
    ~InputFile() { std::remove(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const InputFile input;
    const std::string& path = input.path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    palm::RgbImage image;
    if (image.ReadPng(path) == 0) {
        if (image.DataSize() != static_cast<std::size_t>(image.Width()) * image.Height() * 3) std::abort();
    }
    return 0;
}
