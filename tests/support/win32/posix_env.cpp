#include "posix_env.h"

#include <cstdlib>

extern "C" int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    return ::_putenv_s(name, value);
}

extern "C" int unsetenv(const char* name) {
    return ::_putenv_s(name, "");  // an empty value removes the variable
}
