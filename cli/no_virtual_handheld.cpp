// A build without the virtual handheld library: --sim says so when asked.

#include "virtual_handheld.h"

namespace cli {

bool KnownProfile(const std::string&, std::string*) {
    return true;  // the start says why there is none
}

std::unique_ptr<VirtualHandheld> VirtualHandheld::Start(const std::string&, DeviceOptions&,
                                                        std::string* error) {
    *error = "this build has no virtual handheld (--sim)";
    return nullptr;
}

}  // namespace cli
