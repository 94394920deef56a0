// Line bytes into the handheld's SLP decoder.
#include <cstddef>
#include <cstdint>

#include <sim/testing.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t errors = 0;
    sim::DecodeSlpStream(data, size, &errors);
    return 0;
}
