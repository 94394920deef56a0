// A library without MdlInterfaceVersion: not a module.
#include <modhost/module_interface.h>
TALLOW_MODULE_EXPORT int32_t MdlTestImport(const char*, const char*, int32_t) {
    return 1;
}
