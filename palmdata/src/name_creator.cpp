/*
 * Derives a four-character code from a name: the given first character, then three cut from the
 * name's CRC-16. The same input gives the same code, but different names can share one.
 */
#include "palmdata/name_creator.h"

#include "palmdata/crc16.h"

namespace palm {
namespace {

std::uint8_t Letter(unsigned v) {
    return static_cast<std::uint8_t>(v < 26 ? 'A' + v : 'a' + (v - 26));
}

std::uint8_t LetterOrDigit(unsigned v) {
    if (v < 26) return static_cast<std::uint8_t>('A' + v);
    if (v < 54) return static_cast<std::uint8_t>(0x61 + (v - 26));
    return static_cast<std::uint8_t>('0' + (v - 54));
}

}  // namespace

FourCharCode NameCreator(char first, std::string_view name) {
    const unsigned c = Crc16(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    // The 16 bits are split 5, 5 and 6: a CRC of 0xFFFF gives 'f', 'f' and '9'.
    return (FourCharCode(static_cast<std::uint8_t>(first)) << 24) |
           (FourCharCode(Letter((c >> 11) & 0x1F)) << 16) | (FourCharCode(Letter((c >> 6) & 0x1F)) << 8) |
           FourCharCode(LetterOrDigit(c & 0x3F));
}

}  // namespace palm
