#pragma once
// Creators made from a database name, so that every converted database
// gets its own application on the handheld: a fixed first character
// followed by three characters from the CRC-16 of the name (crc16.h).
// With c the CRC: the second character is L((c >> 11) & 0x1F), the third
// L((c >> 6) & 0x1F), the fourth M(c & 0x3F), where L(v) is 'A' + v below
// 26, else 'a' + (v - 26); M(v) is 'A' + v below 26, 0x61 + (v - 26) from
// 26 to 53 ('a'..'z' and the two bytes 0x7B, 0x7C), '0' + (v - 54) above.
// The picture module uses 'P', the container module 'C'.

#include <string_view>

#include "palmdata/palm_types.h"

namespace palm {

FourCharCode NameCreator(char first, std::string_view name);

}  // namespace palm
