// Any text as one record: the fast compressor's output decodes to the text
// and equals the plain scan's.
#include <cstdlib>

#include "palmdoc/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > palmdoc::kTextRecordSize) size = palmdoc::kTextRecordSize;
    const auto packed = palmdoc::CompressRecord(data, size);
    std::vector<std::uint8_t> back;
    if (palmdoc::DecompressRecord(packed.data(), packed.size(), back) != palmdoc::DecodeResult::kOk)
        std::abort();
    if (back != std::vector<std::uint8_t>(data, data + size)) std::abort();
    if (size <= 512 && packed != palmdoc::CompressRecordPlainScan(data, size)) std::abort();
    return 0;
}
