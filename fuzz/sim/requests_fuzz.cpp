// DLP requests from an untrusted desktop: the input is split into messages
// at each 0xFF 0xFE pair and served by a handheld with cards and the helper.
#include <sim/handheld.h>
#include <sim/testing.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<sim::Bytes> requests(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE) {
            requests.emplace_back();
            ++i;
            continue;
        }
        requests.back().push_back(data[i]);
    }
    // A fresh handheld per input, so inputs do not depend on each other.
    static const sim::Profile profile = [] {
        sim::Profile p = *sim::FindProfile("os41");
        p.romSize = 64 * 1024;  // the ROM's size does not matter here; its filling would
        return p;
    }();
    sim::Handheld hh(profile);
    hh.AddDefaultContent();
    hh.InstallHelper();
    sim::ServeRequests(hh, requests);
    return 0;
}
