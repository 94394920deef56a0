// A well-behaved module taking *.alpha and *.both, with a version text.
namespace {
constexpr const char* kName = "alpha";
constexpr const char* kEndings[] = {".alpha", ".both"};
constexpr int kInterfaceVersion = 1;
}  // namespace
#include "test_module.h"
TALLOW_MODULE_EXPORT int32_t MdlGetVersion(int32_t size, char* buffer) {
    modhost::CopyToBuffer(size, buffer, "2.5");
    return 0;
}
TALLOW_MODULE_EXPORT int32_t MdlConfigure(void) {
    return 3;
}
