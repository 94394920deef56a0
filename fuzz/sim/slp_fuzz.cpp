// Line bytes into the handheld's SLP decoder.
#include <sim/testing.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t errors = 0;
    sim::DecodeSlpStream(data, size, &errors);
    return 0;
}
