// Shared body of the small test modules: each .cpp sets its name and the
// file endings it takes, and includes this.
//
// Import and export write "<path>.<name>-out" holding "<name>:<input>".
// A file name containing "fail" makes the conversion return -5, "nothing"
// makes it return 0 without writing.

#include <modhost/module_interface.h>
#include <modhost/module_support.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool EndsWith(const char* path, const char* ending) {
    const std::size_t n = std::strlen(path), m = std::strlen(ending);
    return n >= m && std::strcmp(path + n - m, ending) == 0;
}

bool Takes(const char* path) {
    if (path == nullptr) return false;
    for (const char* e : kEndings)
        if (EndsWith(path, e)) return true;
    return false;
}

int32_t Convert(const char* path, int32_t size, char* buffer) {
    if (std::strstr(path, "fail") != nullptr) return -5;
    if (std::strstr(path, "nothing") != nullptr) return 0;
    const std::string out = std::string(path) + "." + kName + "-out";
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fprintf(f, "%s:%s", kName, path);
    std::fclose(f);
    return modhost::CopyToBuffer(size, buffer, out) ? 1 : -1;
}

}  // namespace

TALLOW_MODULE_EXPORT int32_t MdlInterfaceVersion(int32_t* version) {
    *version = kInterfaceVersion;
    return 0;
}
TALLOW_MODULE_EXPORT int32_t MdlGetName(int32_t size, char* buffer) {
    modhost::CopyToBuffer(size, buffer, kName);
    return 0;
}
TALLOW_MODULE_EXPORT int32_t MdlGetDescription(int32_t size, char* buffer) {
    modhost::CopyToBuffer(size, buffer, std::string("Test module ") + kName);
    return 0;
}
TALLOW_MODULE_EXPORT int32_t MdlTestExport(const char*, const char* path, int32_t, uint32_t, int32_t) {
    return Takes(path) ? 1 : 0;
}
TALLOW_MODULE_EXPORT int32_t MdlExport(const char*, const char* path, int32_t, int32_t size, char* buffer) {
    return Convert(path, size, buffer);
}
TALLOW_MODULE_EXPORT int32_t MdlTestImport(const char*, const char* path, int32_t) {
    return Takes(path) ? 1 : 0;
}
TALLOW_MODULE_EXPORT int32_t MdlImport(const char*, const char* path, int32_t, int32_t size, char* buffer) {
    return Convert(path, size, buffer);
}
