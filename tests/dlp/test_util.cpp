/*
 * Turns hex text into bytes and back, and builds whole DLP requests, so that tests can compare
 * messages as readable text. It also switches the process to UTC during static initialization,
 * because dates are converted through the local time zone.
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

// Characters that are no hex digits are skipped, even between the two digits of a byte. A last
// single digit is dropped: "0A 1" gives one byte, 0x0A.
std::vector<std::uint8_t> Hex(std::string_view text) {
    (void)kUtc;
    std::vector<std::uint8_t> out;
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

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::vector<std::uint8_t> Message(const plink::dlpwire::DlpRequest& request) {
    std::vector<std::uint8_t> out(plink::kDlpBufferSize);
    long n = plink::DlpBuildRequest(out.data(), out.size(), request.command, request.argumentId,
                                    request.data.empty() ? nullptr : request.data.data(), request.data.size(),
                                    request.form);
    // A length of zero or less from the builder becomes an empty message.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// The block holds exactly n bytes, so reading further leaves the allocation. For n = 0 one byte is
// still allocated; bytes must hold at least n.
Exact::Exact(const std::vector<std::uint8_t>& bytes, std::size_t n)
    : block(new std::uint8_t[n > 0 ? n : 1]), length(n) {
    if (n) std::memcpy(block.get(), bytes.data(), n);
}

}  // namespace dlptest
