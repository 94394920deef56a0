/*
 * Builds the 256-colour system palette as 0xRRGGBB values, once, on the first call of
 * SystemPalette; later calls return the same array.
 */
#include "palmdata/palette.h"

namespace palm {

namespace {

std::array<std::uint32_t, 256> BuildSystemPalette() {
    std::array<std::uint32_t, 256> palette{};  // entries 230-255 stay black
    // The colour cube in steps of 0x33, brightest first, with its two halves split by blue. Index
    // 108 has h = 1 and j = 0, giving 0xFFFF66. The cube's last colour, black, is left to the
    // entries from 230 on.
    for (std::uint32_t i = 0; i <= 214; ++i) {
        const std::uint32_t h = i / 108;
        const std::uint32_t j = i % 108;
        const std::uint32_t red = 0xFF - 0x33 * (j / 18);
        const std::uint32_t blue = 0xFF - 0x33 * ((j % 18) / 6 + 3 * h);
        const std::uint32_t green = 0xFF - 0x33 * (j % 6);
        palette[i] = (red << 16) | (green << 8) | blue;
    }
    static constexpr std::uint8_t kGreys[10] = {0x11, 0x22, 0x44, 0x55, 0x77, 0x88, 0xAA, 0xBB, 0xDD, 0xEE};
    for (int g = 0; g < 10; ++g) palette[215 + g] = kGreys[g] * 0x010101u;
    palette[225] = 0xC0C0C0;
    palette[226] = 0x800000;
    palette[227] = 0x800080;
    palette[228] = 0x008000;
    palette[229] = 0x008080;
    return palette;
}

}  // namespace

const std::array<std::uint32_t, 256>& SystemPalette() {
    static const std::array<std::uint32_t, 256> palette = BuildSystemPalette();
    return palette;
}

}  // namespace palm
