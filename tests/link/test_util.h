#pragma once
// Small helpers of the DLP tests: hex texts, whole request messages.

#include <testsupport/hex.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plink/dlp_requests.h"

namespace dlptest {

// "10 01 a0" -> bytes; blanks are ignored. Bytes -> "10 01 A0".
inline constexpr auto& Hex = testsupport::FromHex;
inline constexpr auto& ToHex = testsupport::HexDump;

// The whole message a request goes out as (header and argument wrapper).
std::vector<std::uint8_t> Message(const plink::dlpwire::DlpRequest& request);

// A copy of `bytes` in a heap block of exactly that size, so that the
// address sanitizer catches a read one byte past the end.
struct Exact {
    explicit Exact(const std::vector<std::uint8_t>& bytes, std::size_t length);
    explicit Exact(const std::vector<std::uint8_t>& bytes) : Exact(bytes, bytes.size()) {}
    const std::uint8_t* data() const { return block.get(); }
    std::size_t size() const { return length; }
    std::unique_ptr<std::uint8_t[]> block;
    std::size_t length;
};

}  // namespace dlptest
