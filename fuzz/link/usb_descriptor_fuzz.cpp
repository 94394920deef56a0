// What a USB handheld tells about itself: the configuration descriptor and
// the two answers about its ports, and the pipe names resolved against the
// interfaces found.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plink/usb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<plink::UsbInterface> interfaces;
    if (plink::ParseUsbConfigDescriptor(data, size, &interfaces)) {
        for (const plink::UsbInterface& i : interfaces)
            for (const char* name : {"PIPE00", "PIPE05", "IN_02", "OUT_03"}) {
                plink::UsbPipeEndpoint(name, i, false);
                plink::UsbPipeEndpoint(name, i, true);
            }
    }
    std::vector<plink::UsbPortInfo> ports;
    plink::ParseUsbExtendedInfo(data, size, &ports);
    plink::ParseUsbConnectionInfo(data, size, &ports);
    return 0;
}
