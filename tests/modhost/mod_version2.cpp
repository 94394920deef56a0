// A module of another interface version: the host must not keep it.
namespace {
constexpr const char* kName = "version2";
constexpr const char* kEndings[] = {".alpha", ".beta", ".both"};
constexpr int kInterfaceVersion = 2;
}  // namespace
#include "test_module.h"
