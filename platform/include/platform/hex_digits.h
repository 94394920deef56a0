#pragma once
// Hexadecimal digits of the texts we write and read back (escaped settings
// values, names recorded in backups, device ids): upper case out, either
// case in.

namespace platform {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of one digit; -1 for a character that is not one.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace platform
