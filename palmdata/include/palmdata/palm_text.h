#pragma once
// Palm Latin, the handheld's 8-bit character set, and Unicode.
//
// Palm Latin is Windows-1252: ASCII, the typographic characters of
// 0x80-0x9F and Latin-1 above. The five bytes Windows-1252 leaves free
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls of the same number
// and back, so every byte survives a round trip through Unicode: a database
// name with such a byte is written back to the handheld as it was read.
//
// Handheld texts stay bytes in the core; the front ends convert at their
// edge (the GUI to QString, the command line to UTF-8).

#include <cstdint>
#include <string>
#include <string_view>

namespace palm {

// The Unicode character of one Palm Latin byte (always in the BMP).
char32_t PalmCharToUnicode(std::uint8_t byte);

// The Palm Latin byte of a Unicode character; -1 when Palm Latin has none.
int UnicodeToPalmChar(char32_t character);

// Palm Latin text as UTF-8.
std::string PalmToUtf8(std::string_view palm);

// UTF-8 text as Palm Latin. A character Palm Latin lacks becomes '?'; a
// byte that does not start a valid UTF-8 sequence is taken as it is (text
// of an 8-bit locale).
std::string Utf8ToPalm(std::string_view utf8);

}  // namespace palm
