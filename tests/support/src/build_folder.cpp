/*
 * Takes the build folder from TALLOW_BUILD_DIR, else climbs two levels from the running program's
 * own path.
 */
#include "testsupport/build_folder.h"

#include <cstdlib>
#include <system_error>

namespace testsupport {

std::filesystem::path BuildFolder() {
    const char* d = std::getenv("TALLOW_BUILD_DIR");
    if (d != nullptr && *d != '\0') return std::filesystem::path(d);
    std::error_code ec;
    // "/b/tests/x" gives "/b"; an unreadable link gives an empty path instead of an exception.
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

}  // namespace testsupport
