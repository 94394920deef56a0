#pragma once
// CRC-16 with the CCITT polynomial 0x1021, initial value 0, most significant
// bit first, no reflection and no final XOR (the XMODEM form). The serial
// framing, the icon cache keys and the picture module's creators all use it.

#include <cstddef>
#include <cstdint>

namespace palm {

// Continues a CRC over `length` more bytes; start with crc = 0.
std::uint16_t Crc16Update(std::uint16_t crc, const std::uint8_t* data, std::size_t length);

inline std::uint16_t Crc16(const std::uint8_t* data, std::size_t length) {
    return Crc16Update(0, data, length);
}

}  // namespace palm
