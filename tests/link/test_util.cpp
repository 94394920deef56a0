/*
 * Makes byte inputs for the DLP tests: whole request messages, built by the library's own builder
 * with the time zone set to UTC, and exact-size heap copies.
 */
#include "test_util.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "plink/dlp.h"

namespace {
// Dates in the expected bytes are written for UTC.
const bool kUtc = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();
}  // namespace

namespace dlptest {

std::vector<std::uint8_t> Message(const plink::dlpwire::DlpRequest& request) {
    (void)kUtc;
    std::vector<std::uint8_t> out(plink::kDlpBufferSize);
    long n = plink::DlpBuildRequest(out.data(), out.size(), request.command, request.argumentId,
                                    request.data.empty() ? nullptr : request.data.data(), request.data.size(),
                                    request.form);
    // A result of zero or less becomes an empty vector, so a failed build shows up as a size
    // mismatch.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

Exact::Exact(const std::vector<std::uint8_t>& bytes, std::size_t n)
    : block(new std::uint8_t[n > 0 ? n : 1]), length(n) {
    if (n) std::memcpy(block.get(), bytes.data(), n);
}

}  // namespace dlptest
