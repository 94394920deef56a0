#pragma once
// Pieces of the request log: numbers in hex, quoted texts, four-character
// codes.

#include <palmdata/palm_types.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

inline std::string Hex(std::uint32_t v, int width = 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", width, v);
    return buf;
}

inline std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

inline std::string Code(palm::FourCharCode c) {
    return "'" + std::string(palm::FourCharToText(c)) + "'";
}

}  // namespace sim
