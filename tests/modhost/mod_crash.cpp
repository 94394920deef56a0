// A module that takes the program down when it imports or exports a file
// whose name contains "boom"; it accepts nothing else.
#include <modhost/module_interface.h>
#include <modhost/module_support.h>

#include <csignal>
#include <cstring>

namespace {
bool Boom(const char* path) {
    return path != nullptr && std::strstr(path, "boom") != nullptr;
}
}  // namespace

TALLOW_MODULE_EXPORT int32_t MdlInterfaceVersion(int32_t* version) {
    *version = 1;
    return 0;
}
TALLOW_MODULE_EXPORT int32_t MdlGetName(int32_t size, char* buffer) {
    modhost::CopyToBuffer(size, buffer, "crash");
    return 0;
}
TALLOW_MODULE_EXPORT int32_t MdlTestImport(const char*, const char* path, int32_t) {
    return Boom(path) ? 1 : 0;
}
TALLOW_MODULE_EXPORT int32_t MdlTestExport(const char*, const char* path, int32_t, uint32_t, int32_t) {
    return Boom(path) ? 1 : 0;
}
TALLOW_MODULE_EXPORT int32_t MdlImport(const char*, const char* path, int32_t, int32_t, char*) {
    if (Boom(path)) std::raise(SIGKILL);
    return 0;
}
TALLOW_MODULE_EXPORT int32_t MdlExport(const char*, const char* path, int32_t, int32_t, char*) {
    if (Boom(path)) std::raise(SIGKILL);
    return 0;
}
