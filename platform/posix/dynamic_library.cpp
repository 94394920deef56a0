#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace platform {

const char kModuleExtension[] = ".so";

bool DynamicLibrary::Load(const std::filesystem::path& file, std::string* error) {
    Unload();
    // RTLD_LOCAL keeps two modules' symbols apart; RTLD_NOW reports missing
    // symbols at load time instead of at the first call.
    handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        if (error) {
            const char* text = ::dlerror();
            *error = text ? text : "cannot load " + file.string();
        }
        return false;
    }
    file_ = file;
    return true;
}

void DynamicLibrary::Unload() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (!handle_) return nullptr;
    return ::dlsym(handle_, name);
}

}  // namespace platform
