/*
 * Checks the 16-bit CRC of a known nine-byte text, whole and in two pieces, and of no bytes.
 */
#include "palmdata/crc16.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Crc16, CheckValueAndIncrementalUpdate) {
    const char* text = "123456789";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
    EXPECT_EQ(palm::Crc16(bytes, 9), 0x31C3);
    EXPECT_EQ(palm::Crc16Update(palm::Crc16(bytes, 4), bytes + 4, 5), 0x31C3);
    EXPECT_EQ(palm::Crc16(bytes, 0), 0);
}
