#pragma once
// Bytes written and read as hex, for expected wire bytes in tests and for
// readable failure messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// "0A 1B FF": upper-case pairs, one space between bytes.
std::string HexDump(const std::vector<std::uint8_t>& bytes);
// The bytes of the hex digits in `text`; anything else (spaces, line
// breaks) is skipped, an odd last digit dropped.
std::vector<std::uint8_t> FromHex(std::string_view text);

}  // namespace testsupport
