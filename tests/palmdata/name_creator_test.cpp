#include "palmdata/name_creator.h"

#include <gtest/gtest.h>

#include <string>

// Values worked out by hand from the CRC; they cover the letter ranges of
// both alphabets, the two bytes beyond 'z' and the digits.
TEST(NameCreator, CharactersFromTheCrc) {
    struct Case {
        char first;
        const char* name;
        const char* creator;
    };
    const Case cases[] = {
        {'C', "", "CAAA"},           {'C', "123456789", "CGHD"}, {'C', "report.pdf", "CbPT"},
        {'C', "song.mp3", "CUJ8"},   {'C', "file11", "CCX{"},    {'C', "file32", "CIP|"},
        {'P', "report.pdf", "PbPT"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(palm::FourCharToText(palm::NameCreator(c.first, c.name)), c.creator) << c.name;
}
