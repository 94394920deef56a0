// The Palm Latin codec on arbitrary bytes: UTF-8 decoding never reads past
// the input, gives at most one byte per input byte, and every Palm Latin
// text comes back unchanged through UTF-8.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "palmdata/palm_text.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string palm = palm::Utf8ToPalm(input);
    Check(palm.size() <= input.size());
    Check(palm::Utf8ToPalm(palm::PalmToUtf8(input)) == input);
    return 0;
}
