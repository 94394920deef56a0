// The "USB" records of the settings: a subkey name and a NAME value, split
// at the first line break, and the pipe names of the value resolved against
// an interface with a few bulk endpoints.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plink/usb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t cut = text.find('\n');
    std::string_view name = text.substr(0, cut);
    std::string_view value = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    plink::ParseUsbRecordName(name);
    plink::UsbPipeNames pipes = plink::SplitUsbPipeValue(value);
    plink::UsbInterface interface;
    for (std::uint8_t ep : {0x81, 0x02, 0x83, 0x04}) interface.endpoints.push_back({ep, 2, 64});
    plink::UsbPipeEndpoint(pipes.read, interface, false);
    plink::UsbPipeEndpoint(pipes.write, interface, true);
    return 0;
}
