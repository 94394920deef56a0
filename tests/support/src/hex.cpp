/*
 * Turns bytes into spaced hex pairs and hex digits back into bytes, so FromHex reads what HexDump
 * writes.
 */
#include "testsupport/hex.h"

namespace testsupport {

std::string HexDump(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ' ';
        // 0x1B gives '1' from the high four bits and 'B' from the low four.
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::vector<std::uint8_t> FromHex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // The first digit of a pair, -1 while none is pending. Skipped characters leave it alone, so
    // "1 B" is still one byte, 27.
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

}  // namespace testsupport
