#include "palmdata/palm_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CharCase {
    unsigned byte;
    char32_t unicode;
};

// The upper half where Palm Latin is not Latin-1, the bytes Windows-1252
// leaves free (each front end once mapped those differently), and the
// edges of the plain ranges.
const CharCase kCases[] = {
    {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A},
    {0x83, 0x0192}, {0x85, 0x2026}, {0x8A, 0x0160}, {0x8C, 0x0152}, {0x8D, 0x008D}, {0x8E, 0x017D},
    {0x8F, 0x008F}, {0x90, 0x0090}, {0x91, 0x2018}, {0x93, 0x201C}, {0x96, 0x2013}, {0x97, 0x2014},
    {0x99, 0x2122}, {0x9C, 0x0153}, {0x9D, 0x009D}, {0x9E, 0x017E}, {0x9F, 0x0178}, {0xA0, 0x00A0},
    {0xDC, 0x00DC}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
};

TEST(PalmText, CharacterTable) {
    for (const CharCase& c : kCases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(palm::PalmCharToUnicode(static_cast<std::uint8_t>(c.byte)), c.unicode);
        EXPECT_EQ(palm::UnicodeToPalmChar(c.unicode), static_cast<int>(c.byte));
    }
}

TEST(PalmText, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(palm::Utf8ToPalm(palm::PalmToUtf8(all)), all);
}

TEST(PalmText, CharactersWithoutAPalmByte) {
    EXPECT_EQ(palm::UnicodeToPalmChar(0x0080), -1);  // the Euro sign owns 0x80
    EXPECT_EQ(palm::UnicodeToPalmChar(0x0100), -1);
    EXPECT_EQ(palm::UnicodeToPalmChar(0x1F600), -1);
}

TEST(PalmText, Utf8Conversions) {
    EXPECT_EQ(palm::PalmToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(palm::Utf8ToPalm("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
    // Not in Palm Latin: one '?' per character, also beyond the BMP.
    EXPECT_EQ(palm::Utf8ToPalm("a\xE2\x86\x92"
                               "b\xF0\x9F\x98\x80"
                               "c"),
              "a?b?c");
    // Bytes of an 8-bit locale, and cut-off sequences, are kept as they are.
    EXPECT_EQ(palm::Utf8ToPalm("\xE9t\xE9"), "\xE9t\xE9");
    EXPECT_EQ(palm::Utf8ToPalm("x\xE2\x82"), "x\xE2\x82");
    EXPECT_EQ(palm::Utf8ToPalm(""), "");
}

}  // namespace
