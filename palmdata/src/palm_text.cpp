/*
 * Converts text between the single-byte Palm encoding and UTF-8, one character at a time, with
 * Unicode code points in between. Both directions share the kHigh table for 0x80-0x9F and treat
 * the other byte values as equal to their code points. Going to Palm, a well-formed character
 * without a Palm byte becomes '?', while a byte that starts no complete sequence is copied
 * unchanged.
 */
#include "palmdata/palm_text.h"

#include <array>

namespace palm {

namespace {

// 0x80-0x9F; the rest of the upper half is Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Three bytes are enough here: the code points come from PalmCharToUnicode, whose table
        // holds 16-bit values.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// An index past the end counts as "no", so callers can test i + 1 to i + 3 without checking the
// length, and a cut-off sequence is not taken for a whole one.
bool IsContinuation(std::string_view text, std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

}  // namespace

char32_t PalmCharToUnicode(std::uint8_t byte) {
    if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
    return byte;
}

// Returns the Palm byte, or -1 if there is none. 0x20AC is found at index 0 and gives 0x80; 0x0081
// stands for itself in the table, so it survives a round trip too.
int UnicodeToPalmChar(char32_t character) {
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<int>(character);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == character) return static_cast<int>(0x80 + i);
    return -1;
}

std::string PalmToUtf8(std::string_view palm) {
    std::string out;
    out.reserve(palm.size());
    for (unsigned char c : palm) AppendUtf8(out, PalmCharToUnicode(c));
    return out;
}

std::string Utf8ToPalm(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t code = c;
        std::size_t length = 1;
        // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms. C3
        // A9 gives (3 << 6) | 0x29 = 0xE9.
        if (c >= 0xC2 && c <= 0xDF && IsContinuation(utf8, i + 1)) {
            code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF && IsContinuation(utf8, i + 1) && IsContinuation(utf8, i + 2)) {
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC, which maps to 0x80.
            code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
                   (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            length = 3;
        } else if (c >= 0xF0 && c <= 0xF4 && IsContinuation(utf8, i + 1) && IsContinuation(utf8, i + 2) &&
                   IsContinuation(utf8, i + 3)) {
            // Beyond the BMP: Palm Latin has none of these, but the sequence
            // is one character and gives one '?'.
            code = 0x10000;
            length = 4;
        } else if (c >= 0x80) {
            // Only this one byte is consumed, so the next byte is judged afresh. A lone 0xE9 stays
            // 0xE9.
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        i += length;
        const int mapped = UnicodeToPalmChar(code);
        out += mapped < 0 ? '?' : static_cast<char>(mapped);
    }
    return out;
}

}  // namespace palm
