#pragma once
// System error codes of the handheld that the system-call layer and the
// built-in helper answers give.

#include <cstdint>

namespace sim::palmos {

// System error codes the layer returns.
inline constexpr std::uint16_t kErrNone = 0;
inline constexpr std::uint16_t kMemErrNotEnoughSpace = 0x0102;
inline constexpr std::uint16_t kMemErrInvalidParam = 0x0103;
inline constexpr std::uint16_t kMemErrChunkLocked = 0x0104;
inline constexpr std::uint16_t kDmErrResourceNotFound = 0x0207;
inline constexpr std::uint16_t kSysErrParamErr = 0x0502;
inline constexpr std::uint16_t kFtrErrNoSuchFeature = 0x0C02;
inline constexpr std::uint16_t kExpErrEnumerationEmpty = 0x290D;
inline constexpr std::uint16_t kExpErrUnsupportedOperation = 0x2901;
inline constexpr std::uint16_t kVfsErrorClass = 0x2A00;

}  // namespace sim::palmos
