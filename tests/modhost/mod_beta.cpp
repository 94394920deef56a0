// A module taking *.beta and *.both, without MdlGetVersion and MdlConfigure.
namespace {
constexpr const char* kName = "beta";
constexpr const char* kEndings[] = {".beta", ".both"};
constexpr int kInterfaceVersion = 1;
}  // namespace
#include "test_module.h"
