// A careless module: ignores the buffer size for its texts (as the old Doc
// module did) and leaves the description without its NUL. It accepts
// nothing.
#include <modhost/module_interface.h>

#include <cstring>

TALLOW_MODULE_EXPORT int32_t MdlInterfaceVersion(int32_t* version) {
    *version = 1;
    return 0;
}
TALLOW_MODULE_EXPORT int32_t MdlGetName(int32_t, char* buffer) {
    std::memset(buffer, 'n', 700);
    buffer[700] = '\0';
    return 0;
}
TALLOW_MODULE_EXPORT int32_t MdlGetDescription(int32_t size, char* buffer) {
    std::memset(buffer, 'd', static_cast<std::size_t>(size));
    return 0;
}
TALLOW_MODULE_EXPORT int32_t MdlTestImport(const char*, const char*, int32_t) {
    return 0;
}
TALLOW_MODULE_EXPORT int32_t MdlTestExport(const char*, const char*, int32_t, uint32_t, int32_t) {
    return 0;
}
